#pragma once
// Pieces the lexers share: byte classes, the token sink, fixed word sets and
// the scans several languages do alike. Internal to the lexer folder.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "core/lexer/token.h"

namespace kelvra::lex {

// ---- byte classes ---------------------------------------------------------

enum ByteClass : std::uint8_t {
  kDigit = 1,
  kUpper = 2,
  kLower = 4,
  kUnderscore = 8,
  kHexLetter = 16,
  kMinus = 32,
};

inline constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = kDigit;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kUpper;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kLower;
  for (int c : {'a', 'b', 'c', 'd', 'e', 'f', 'A', 'B', 'C', 'D', 'E', 'F'}) t[c] |= kHexLetter;
  t['_'] = kUnderscore;
  t['-'] = kMinus;
  return t;
}();

inline std::uint8_t byte_at(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]);
}
inline bool has_class(std::uint8_t b, unsigned mask) { return (kByteClass[b] & mask) != 0; }
inline bool is_digit(std::uint8_t b) { return has_class(b, kDigit); }
inline bool is_letter(std::uint8_t b) { return has_class(b, kUpper | kLower); }
inline bool is_hex(std::uint8_t b) { return has_class(b, kDigit | kHexLetter); }
// ASCII letter, digit or underscore.
inline bool is_ident(std::uint8_t b) {
  return has_class(b, kDigit | kUpper | kLower | kUnderscore);
}
// Letters, digits, underscores and minus signs (CSS names, TOML keys, tag names).
inline bool is_name(std::uint8_t b) {
  return has_class(b, kDigit | kUpper | kLower | kUnderscore | kMinus);
}

// End of the run of bytes from `pos` that satisfy `pred`.
template <class Pred>
inline std::size_t run_while(std::string_view s, std::size_t pos, Pred pred) {
  while (pos < s.size() && pred(byte_at(s, pos))) ++pos;
  return pos;
}

inline std::size_t run_of_ident(std::string_view s, std::size_t pos) {
  return run_while(s, pos, is_ident);
}

// Tab, carriage return and space: the blanks of every line-oriented lexer.
inline bool is_blank(std::uint8_t b) { return b == ' ' || b == '\t' || b == '\r'; }
inline std::size_t run_of_blanks(std::string_view s, std::size_t pos) {
  return run_while(s, pos, is_blank);
}

// ---- single characters ----------------------------------------------------

// A character no rule claims: one well-formed UTF-8 sequence, or one byte of
// anything ill-formed, so a token never ends inside a valid sequence.
inline std::size_t char_end(std::string_view s, std::size_t pos) {
  if (byte_at(s, pos) < 0x80) return pos + 1;
  return pos + utf8_char_len(s, pos);
}

// ---- searches -------------------------------------------------------------

inline std::size_t find_byte(std::string_view s, std::size_t from, char c) {
  if (from >= s.size()) return std::string_view::npos;
  const void* hit = std::memchr(s.data() + from, c, s.size() - from);
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s.data())
             : std::string_view::npos;
}

// Position of the next line feed at or after `from`, or the text's end.
inline std::size_t line_end(std::string_view s, std::size_t from) {
  std::size_t p = find_byte(s, from, '\n');
  return p == std::string_view::npos ? s.size() : p;
}

// End of a quoted stretch whose opening quote is just before `from`: through
// the next `quote` not taken by a backslash, or the text's end.
inline std::size_t quoted_end(std::string_view s, std::size_t from, char quote) {
  const std::size_t n = s.size();
  for (std::size_t i = from; i < n; ++i) {
    const char c = s[i];
    if (c == '\\') {
      ++i;
    } else if (c == quote) {
      return i + 1;
    }
  }
  return n;
}

// End of a slash-star comment opened at `pos`: after the first star-slash whose
// star is at least two bytes after the slash, or the text's end.
inline std::size_t block_comment_end(std::string_view s, std::size_t pos) {
  std::size_t p = s.find("*/", pos + 2);
  return p == std::string_view::npos ? s.size() : p + 2;
}

// ---- numbers --------------------------------------------------------------

// 0x, 0o or 0b (either case) at `pos`: the prefix, then hexadecimal digits
// (after x) or decimal digits, and underscores. None when no prefix is there.
inline std::size_t prefixed_number_end(std::string_view s, std::size_t pos) {
  if (s[pos] != '0' || pos + 1 >= s.size()) return std::string_view::npos;
  switch (s[pos + 1]) {
    case 'x':
    case 'X':
      return run_while(s, pos + 2, [](std::uint8_t b) { return is_hex(b) || b == '_'; });
    case 'b':
    case 'B':
    case 'o':
    case 'O':
      return run_while(s, pos + 2, [](std::uint8_t b) { return is_digit(b) || b == '_'; });
    default:
      return std::string_view::npos;
  }
}

// A decimal number from the digit at `pos`: digits, at most one dot (never
// one directly followed by another dot, so ranges stay apart), at most one e
// or E with a directly following sign, and whatever other byte `extra(s, i)`
// accepts (suffix letters, underscores, imaginary or big-integer markers).
template <class Extra>
std::size_t decimal_end(std::string_view s, std::size_t pos, Extra&& extra) {
  const std::size_t n = s.size();
  bool dot = false, exp = false;
  std::size_t i = pos;
  while (i < n) {
    const std::uint8_t b = byte_at(s, i);
    if (is_digit(b) || extra(s, i)) {
      ++i;
    } else if (b == '.') {
      if (dot || (i + 1 < n && s[i + 1] == '.')) break;
      dot = true;
      ++i;
    } else if (b == 'e' || b == 'E') {
      if (exp) break;
      exp = true;
      ++i;
      if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    } else {
      break;
    }
  }
  return i;
}

// A slash-star comment from `start` to `end` is a doc comment when its third
// byte is a star, except the empty comment.
inline TokenKind star_comment_kind(std::string_view s, std::size_t start, std::size_t end) {
  const bool doc = start + 2 < s.size() && s[start + 2] == '*' &&
                   s.substr(start, end - start) != "/**/";
  return doc ? TokenKind::DocComment : TokenKind::BlockComment;
}

// ---- operators ------------------------------------------------------------

// The operator rule of the C family, also used by Rust. `pos` holds one of
// % & * + - < = > ^ | ~ (or !).
inline std::size_t c_operator_end(std::string_view s, std::size_t pos) {
  const std::size_t n = s.size();
  if (pos + 1 >= n) return pos + 1;
  const char c = s[pos];
  const char d = s[pos + 1];
  switch (c) {
    case '%':
    case '*':
    case '=':
    case '^':
      return d == '=' ? pos + 2 : pos + 1;
    case '&':
      return d == '&' || d == '=' ? pos + 2 : pos + 1;
    case '+':
      return d == '+' || d == '=' ? pos + 2 : pos + 1;
    case '-':
      return d == '-' || d == '=' || d == '>' ? pos + 2 : pos + 1;
    case '|':
      return d == '|' || d == '=' ? pos + 2 : pos + 1;
    case '<':
    case '>':
      if (d == '=' || d == (c == '<' ? '<' : '>')) {
        return pos + 2 < n && s[pos + 2] == '=' ? pos + 3 : pos + 2;
      }
      return pos + 1;
    default:
      return pos + 1;
  }
}

// ---- fixed word sets ------------------------------------------------------

// A set of fixed spellings looked up without building a string: an open
// addressing table over (length, first, middle, last byte), then one compare.
template <std::size_t N>
class WordSet {
 public:
  static_assert(N > 0 && N < 256);

  consteval explicit WordSet(const std::array<std::string_view, N>& words) : words_(words) {
    for (std::size_t i = 0; i < N; ++i) {
      const std::string_view w = words[i];
      if (w.empty()) throw "empty word";
      for (std::size_t j = 0; j < i; ++j) {
        if (words[j] == w) throw "word listed twice";
      }
      min_len_ = std::min(min_len_, w.size());
      max_len_ = std::max(max_len_, w.size());
      std::size_t h = hash(w.data(), w.size());
      while (slots_[h] != 0) h = (h + 1) % kSlots;
      slots_[h] = static_cast<std::uint8_t>(i + 1);
    }
  }

  bool contains(const char* p, std::size_t n) const {
    if (n < min_len_ || n > max_len_) return false;
    for (std::size_t h = hash(p, n);; h = (h + 1) % kSlots) {
      const std::uint8_t slot = slots_[h];
      if (slot == 0) return false;
      const std::string_view w = words_[slot - 1];
      if (w.size() == n && std::memcmp(w.data(), p, n) == 0) return true;
    }
  }
  bool contains(std::string_view s, std::size_t start, std::size_t end) const {
    return contains(s.data() + start, end - start);
  }

  std::span<const std::string_view> words() const { return words_; }

 private:
  static constexpr std::size_t kSlots = 256;
  static constexpr std::size_t hash(const char* p, std::size_t n) {
    const auto b = [p](std::size_t i) {
      return static_cast<std::size_t>(static_cast<unsigned char>(p[i]));
    };
    return (n * 61 + b(0) * 31 + b(n / 2) * 7 + b(n - 1)) % kSlots;
  }

  std::array<std::string_view, N> words_;
  std::array<std::uint8_t, kSlots> slots_{};
  std::size_t min_len_ = std::numeric_limits<std::size_t>::max();
  std::size_t max_len_ = 0;
};

// A word: keyword, else library or type name, else a plain name.
template <std::size_t K, std::size_t T>
TokenKind word_kind(const WordSet<K>& keywords, const WordSet<T>& types, std::string_view s,
                    std::size_t start, std::size_t end) {
  if (keywords.contains(s, start, end)) return TokenKind::Keyword;
  if (types.contains(s, start, end)) return TokenKind::Type;
  return TokenKind::Identifier;
}

// ---- output ---------------------------------------------------------------

// One token: where it ends and its kind.
struct Step {
  std::size_t end;
  TokenKind kind;
};

// A character no rule claims.
inline Step other_char(std::string_view s, std::size_t pos) {
  return {char_end(s, pos), TokenKind::Text};
}

// Offsets are 32-bit: a longer text is lexed up to its last whole character
// below 4 GiB (no document line the editor colours comes near it).
inline std::string_view lexable_part(std::string_view text) {
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (text.size() <= kMax) return text;
  return text.substr(0, utf8_char_start(text, kMax));
}

// Collects tokens with room for one per four bytes up front, doubling after.
class TokenSink {
 public:
  explicit TokenSink(std::size_t text_len) { tokens_.reserve(text_len / 4 + 1); }

  void add(std::size_t start, std::size_t end, TokenKind kind, std::uint8_t detail = 0) {
    if (tokens_.size() == tokens_.capacity()) {
      tokens_.reserve(std::max<std::size_t>(4, tokens_.capacity() * 2));
    }
    tokens_.push_back(Token{static_cast<std::uint32_t>(start),
                            static_cast<std::uint32_t>(end - start), detail, kind});
  }

  std::vector<Token> take() { return std::move(tokens_); }

 private:
  std::vector<Token> tokens_;
};

// How a lexer treats line feeds: as tokens of their own, or (JSON) as blanks.
enum class LineFeeds { Separate, AsBlanks };

// The loop of every lexer that takes one rule per step: blank runs (and line
// feeds) are settled here, every other byte by `rule(s, pos)`, which returns
// the step it takes.
template <class Rule>
std::vector<Token> tokenize_steps(std::string_view text, Rule&& rule,
                                  LineFeeds line_feeds = LineFeeds::Separate) {
  const std::string_view s = lexable_part(text);
  const std::size_t n = s.size();
  TokenSink out(n);
  std::size_t pos = 0;
  const auto json_blank = [](std::uint8_t b) { return is_blank(b) || b == '\n'; };
  while (pos < n) {
    const std::uint8_t b = byte_at(s, pos);
    Step step;
    if (line_feeds == LineFeeds::AsBlanks && json_blank(b)) {
      step = {run_while(s, pos, json_blank), TokenKind::Whitespace};
    } else if (is_blank(b)) {
      step = {run_of_blanks(s, pos), TokenKind::Whitespace};
    } else if (b == '\n') {
      step = {pos + 1, TokenKind::Newline};
    } else {
      step = rule(s, pos);
    }
    out.add(pos, step.end, step.kind);
    pos = step.end;
  }
  return out.take();
}

}  // namespace kelvra::lex
