/*
 * Splits style sheet text into coloured tokens, one for each call of step. tokenize_steps settles
 * blanks and line feeds and hands the other positions to step, which switches on the first byte
 * and returns where the token ends and its kind. The brace depth, local to tokenize and passed by
 * reference, is the one thing carried from step to step: it decides whether `#`, `.` and plain
 * words are read as selectors or as properties and values. Each call starts at depth zero, so the
 * lexer object itself keeps nothing.
 */
#include "core/lexer/css_lexer.h"

#include "core/lexer/lexer_scan.h"

namespace kelvra {

namespace {

using namespace lex;

// The array size must equal the number of words: a missing one would leave an empty string, and a
// repeated one is refused, and either stops compilation in WordSet's consteval constructor.
// Matching is by exact bytes, so case counts.
constexpr WordSet kValueKeywords(std::array<std::string_view, 80>{
    "absolute", "alternate", "auto", "backwards", "baseline", "block", "bold", "both",
    "bottom", "capitalize", "center", "column", "column-reverse", "contain", "cover",
    "currentColor", "dashed", "default", "dotted", "double", "ease", "ease-in", "ease-in-out",
    "ease-out", "fixed", "flex", "flex-end", "flex-start", "forwards", "grid", "hidden",
    "important", "infinite", "inherit", "initial", "inline", "inline-block", "inline-flex",
    "inline-grid", "italic", "left", "line-through", "linear", "local", "lowercase", "middle",
    "no-repeat", "none", "normal", "nowrap", "oblique", "overline", "paused", "relative",
    "repeat", "repeat-x", "repeat-y", "revert", "right", "round", "row", "row-reverse",
    "running", "scroll", "solid", "space", "space-around", "space-between", "space-evenly",
    "static", "sticky", "stretch", "top", "transparent", "underline", "unset", "uppercase",
    "visible", "wrap", "wrap-reverse"});

// A number from `pos` (a digit, a dot before a digit, or a minus before a
// digit): digits, one fraction, then a percent sign or a unit.
std::size_t number_end(std::string_view s, std::size_t pos) {
  const std::size_t n = s.size();
  std::size_t i = pos;
  // The byte after the minus is read without a bounds check, because step calls this only when it
  // has seen a digit there.
  if (s[i] == '-') ++i;
  if (s[i] == '.') {
    i = run_while(s, i + 1, is_digit);
  } else {
    i = run_while(s, i, is_digit);
    if (i < n && s[i] == '.') i = run_while(s, i + 1, is_digit);
  }
  // A percent sign closes the number at once, so `50%` ends at 3, while a unit is a run of
  // letters: `1.5em` ends at 5. With neither, the run is empty and the number ends after its
  // digits.
  if (i < n && s[i] == '%') return i + 1;
  return run_while(s, i, is_letter);
}

bool is_at_rule_byte(std::uint8_t b) { return is_letter(b) || is_digit(b) || b == '-'; }

// `start` is the hash sign, so the length limits allow one to eight hexadecimal digits: `#fff` has
// length 4 and passes, `#header` fails on its `h`.
bool is_colour(std::string_view s, std::size_t start, std::size_t end) {
  if (end - start < 2 || end - start > 9) return false;
  for (std::size_t i = start + 1; i < end; ++i) {
    if (!is_hex(byte_at(s, i))) return false;
  }
  return true;
}

// A word inside a block: a function name before '(', a property name before
// ':' (looking past tabs and spaces, not line feeds), else a value word.
TokenKind block_word_kind(std::string_view s, std::size_t pos, std::size_t end) {
  // Only a look ahead: the token still ends at `end`, and what follows gets its own tokens in
  // later steps. At the end of the text `follow` is zero and the word set decides.
  const std::size_t after = run_while(s, end, [](std::uint8_t c) { return c == ' ' || c == '\t'; });
  const char follow = after < s.size() ? s[after] : '\0';
  if (follow == '(') return TokenKind::Function;
  if (follow == ':') return TokenKind::Attribute;
  return kValueKeywords.contains(s, pos, end) ? TokenKind::Keyword : TokenKind::Identifier;
}

// One step; `depth` counts the open braces of this call.
Step step(std::string_view s, std::size_t pos, std::size_t& depth) {
  const std::uint8_t b = byte_at(s, pos);
  const bool inside = depth > 0;
  const char next = pos + 1 < s.size() ? s[pos + 1] : '\0';
  switch (b) {
    case '{':
      ++depth;
      return {pos + 1, TokenKind::Punctuation};
    case '}':
      // A stray closing brace must not take the unsigned depth below zero, where it would wrap to
      // a huge value and make the rest of the text count as inside a block.
      if (depth > 0) --depth;
      return {pos + 1, TokenKind::Punctuation};
    case '(': case ')': case ',': case ':': case ';': case '[': case ']':
      return {pos + 1, TokenKind::Punctuation};
    case '%': case '*': case '+': case '>': case '~':
      return {pos + 1, TokenKind::Operator};
    case '"':
    case '\'':
      return {quoted_end(s, pos + 1, static_cast<char>(b)), TokenKind::String};
    case '/':
      if (next == '*') return {block_comment_end(s, pos), TokenKind::BlockComment};
      return {pos + 1, TokenKind::Text};
    case '!':
      return {run_while(s, pos + 1, is_letter), TokenKind::Keyword};
    case '@':
      return {run_while(s, pos + 1, is_at_rule_byte), TokenKind::Directive};
    case '#': {
      const std::size_t end = run_while(s, pos + 1, is_name);
      return {end, inside && is_colour(s, pos, end) ? TokenKind::Number : TokenKind::Keyword};
    }
    case '.':
      if (is_digit(static_cast<unsigned char>(next))) {
        return {number_end(s, pos), TokenKind::Number};
      }
      // A class selector outside a block, a lone dot inside one.
      if (!inside) {
        return {run_while(s, next == '-' ? pos + 2 : pos + 1, is_name), TokenKind::Keyword};
      }
      return {pos + 1, TokenKind::Text};
    case '-':
      if (is_digit(static_cast<unsigned char>(next))) {
        return {number_end(s, pos), TokenKind::Number};
      }
      // A custom property; a vendor prefix leaves the minus alone.
      if (next == '-') return {run_while(s, pos + 2, is_name), TokenKind::Identifier};
      return {pos + 1, TokenKind::Text};
    default:
      break;
  }
  if (is_digit(b)) return {number_end(s, pos), TokenKind::Number};
  if (is_letter(b) || b == '_') {
    // The minus belongs to names, so `flex-start` reaches the word set as one word.
    const std::size_t end = run_while(s, pos, is_name);
    return {end, inside ? block_word_kind(s, pos, end) : TokenKind::Keyword};
  }
  return other_char(s, pos);
}

}  // namespace

std::span<const std::string_view> css_value_keywords() { return kValueKeywords.words(); }

std::vector<Token> CssLexer::tokenize(std::string_view text) const {
  std::size_t depth = 0;
  return tokenize_steps(text, [&depth](std::string_view s, std::size_t pos) {
    return step(s, pos, depth);
  });
}

}  // namespace kelvra
