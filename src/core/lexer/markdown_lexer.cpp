#include "core/lexer/markdown_lexer.h"

#include "core/lexer/lexer_scan.h"

namespace kelvra {

namespace {

using namespace lex;

constexpr std::size_t kNone = std::string_view::npos;

// Bytes that may start a rule and therefore end a run of text.
constexpr std::array<bool, 256> kStopsText = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("#*+-<[_`0123456789")) t[c] = true;
  return t;
}();

class MarkdownScan {
 public:
  explicit MarkdownScan(std::string_view s) : s_(s), n_(s.size()), out_(s.size()) {}

  std::vector<Token> run() {
    while (pos_ < n_) step();
    return out_.take();
  }

 private:
  void step() {
    switch (s_[pos_]) {
      case '\n':
        emit(pos_ + 1, TokenKind::Newline);
        return;
      case '#':
        heading();
        return;
      case '*':
      case '_':
        emphasis();
        return;
      case '+':
      case '-':
        if (pos_ + 1 < n_ && s_[pos_ + 1] == ' ') {
          emit(line_end(s_, pos_), TokenKind::Punctuation);
        } else {
          text();
        }
        return;
      case '[':
        link();
        return;
      case '`':
        code();
        return;
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8':
      case '9':
        ordered_list();
        return;
      case '<':
        angle();
        return;
      default:
        text();
        return;
    }
  }

  void emit(std::size_t end, TokenKind kind, std::uint8_t detail = 0) {
    out_.add(pos_, end, kind, detail);
    pos_ = end;
  }

  // Bytes that each start no rule become one-byte text tokens. A run of them
  // is settled at once, so long runs of markers stay linear.
  void single_bytes_as_text(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) emit(pos_ + 1, TokenKind::Text);
  }

  // Up to the next byte that may start a rule, but at least one byte.
  void text() {
    std::size_t i = pos_ + 1;
    if (!kStopsText[byte_at(s_, pos_)]) {
      while (i < n_ && !kStopsText[byte_at(s_, i)]) ++i;
    }
    emit(i, TokenKind::Text);
  }

  void heading() {
    const std::size_t run = run_while(s_, pos_, [](std::uint8_t b) { return b == '#'; });
    const std::size_t count = run - pos_;
    // Every hash of the run until six remain starts no heading.
    if (count > 6) return single_bytes_as_text(count - 6);
    if (run == n_) return emit(n_, TokenKind::Heading, static_cast<std::uint8_t>(count));
    if (s_[run] == ' ' || s_[run] == '\n') {
      return emit(line_end(s_, run), TokenKind::Heading, static_cast<std::uint8_t>(count));
    }
    single_bytes_as_text(count);
  }

  void emphasis() {
    const char m = s_[pos_];
    const auto marker = static_cast<unsigned char>(m);
    const std::size_t run = run_while(s_, pos_, [marker](std::uint8_t b) { return b == marker; });
    const std::size_t k = run - pos_;
    if (k > 3) return single_bytes_as_text(k - 3);
    if (pos_ + 1 < n_) {
      const std::size_t close = k == 1 ? single_closer(m) : run_closer(m, k);
      if (close != kNone) return emit(close, TokenKind::Emphasis, static_cast<std::uint8_t>(k));
    }
    if (m == '*' && pos_ + 1 < n_ && s_[pos_ + 1] == ' ') {
      return emit(line_end(s_, pos_), TokenKind::Punctuation);
    }
    text();
  }

  // End of `*x*`: the next marker before any line feed.
  std::size_t single_closer(char m) const {
    for (std::size_t i = pos_ + 1; i < n_; ++i) {
      if (s_[i] == m) return i + 1;
      if (s_[i] == '\n') return kNone;
    }
    return kNone;
  }

  // End of `**x**` or `***x***`: the next k markers in a row on this line.
  std::size_t run_closer(char m, std::size_t k) const {
    for (std::size_t i = pos_ + k; i + k <= n_; ++i) {
      if (s_[i] == '\n') return kNone;
      std::size_t j = 0;
      while (j < k && s_[i + j] == m) ++j;
      if (j == k) return i + k;
    }
    return kNone;
  }

  void link() {
    const std::size_t close = closing_bracket(pos_ + 1);
    if (close == kNone) return text();
    if (close + 1 < n_ && s_[close + 1] == '(') {
      const std::size_t paren = find_byte(s_, close + 2, ')');
      return emit(paren == kNone ? n_ : paren + 1, TokenKind::Link);
    }
    emit(close + 1, TokenKind::Link);
  }

  // The next closing bracket at or after `from`. Positions only grow, so one
  // answer serves until the scan passes it: a line of opening brackets with no
  // closing one stays linear.
  std::size_t closing_bracket(std::size_t from) {
    if (!bracket_known_ || (bracket_ != kNone && bracket_ < from)) {
      bracket_ = find_byte(s_, from, ']');
      bracket_known_ = true;
    }
    return bracket_;
  }

  void code() {
    if (pos_ + 2 < n_ && s_[pos_ + 1] == '`' && s_[pos_ + 2] == '`') {
      return emit(line_end(s_, pos_), TokenKind::Code);
    }
    const std::size_t close = find_byte(s_, pos_ + 1, '`');
    emit(close == kNone ? n_ : close + 1, TokenKind::Code);
  }

  void ordered_list() {
    const std::size_t run = run_while(s_, pos_, is_digit);
    if (run + 1 < n_ && s_[run] == '.' && s_[run + 1] == ' ') {
      return emit(line_end(s_, pos_), TokenKind::Punctuation);
    }
    // Every digit of the run fails the same way.
    single_bytes_as_text(run - pos_);
  }

  // An autolink or inline tag: through the next '>' outside quotes, or to the
  // end of the text. The tag name before it holds neither quotes nor '>'.
  void angle() {
    if (pos_ + 1 >= n_) return text();
    std::size_t i = pos_ + 1;
    while (i < n_) {
      const char c = s_[i];
      if (c == '>') return emit(i + 1, TokenKind::Code);
      if (c == '"' || c == '\'') {
        const std::size_t q = find_byte(s_, i + 1, c);
        if (q == kNone) break;
        i = q + 1;
      } else {
        ++i;
      }
    }
    emit(n_, TokenKind::Code);
  }

  std::string_view s_;
  std::size_t n_;
  TokenSink out_;
  std::size_t pos_ = 0;
  std::size_t bracket_ = kNone;
  bool bracket_known_ = false;
};

}  // namespace

std::vector<Token> MarkdownLexer::tokenize(std::string_view text) const {
  return MarkdownScan(lex::lexable_part(text)).run();
}

}  // namespace kelvra
