/*
 * Scans markup in one pass with a cursor, pos_, that run moves to the end of the text. run picks
 * comment, tag, character reference or text by the bytes at the cursor; tag then works through the
 * attributes and calls value after an equals sign. Tokens go out through emit, which also advances
 * the cursor, so they are ordered and never overlap. Each branch of run consumes at least one
 * byte, so the loop ends.
 */
#include "core/lexer/html_lexer.h"

#include "core/lexer/lexer_scan.h"

namespace kelvra {

namespace {

using namespace lex;

constexpr std::size_t kNone = std::string_view::npos;

bool is_tag_blank(std::uint8_t b) {
  return b == ' ' || b == '\t' || b == '\n' || b == '\r' || b == '\f';
}
bool is_tag_name(std::uint8_t b) { return is_name(b) || b == ':'; }
bool ends_attribute_name(std::uint8_t b) {
  return is_tag_blank(b) || b == '=' || b == '/' || b == '>';
}
bool ends_unquoted_value(std::uint8_t b) { return is_tag_blank(b) || b == '/' || b == '>'; }

class HtmlScan {
 public:
  explicit HtmlScan(std::string_view s) : s_(s), n_(s.size()), out_(s.size()) {}

  std::vector<Token> run() {
    while (pos_ < n_) {
      const char c = s_[pos_];
      if (c == '<' && s_.substr(pos_, 4) == "<!--") {
        const std::size_t close = s_.find("-->", pos_ + 4);
        // kNone is the largest size_t, so it is tested before 3 is added, as the sum would wrap
        // round to 2. An unclosed comment runs to the end of the text.
        emit(close == kNone ? n_ : close + 3, TokenKind::BlockComment);
      } else if (c == '<') {
        tag();
      } else if (c == '&') {
        reference();
      } else {
        text();
      }
    }
    return out_.take();
  }

 private:
  void emit(std::size_t end, TokenKind kind) {
    out_.add(pos_, end, kind);
    pos_ = end;
  }

  // Up to the next '&' or '<', at least one byte.
  void text() {
    std::size_t i = pos_ + 1;
    while (i < n_ && s_[i] != '&' && s_[i] != '<') ++i;
    emit(i, TokenKind::Text);
  }

  void reference() {
    std::size_t i = pos_ + 1;
    while (i < n_ && s_[i] != ';' && s_[i] != ' ' && s_[i] != '<') ++i;
    emit(i < n_ && s_[i] == ';' ? i + 1 : i, TokenKind::Identifier);
  }

  // The one place where the cursor moves without a token, which leaves the gaps between the parts
  // of a tag.
  void skip_blanks() { pos_ = run_while(s_, pos_, is_tag_blank); }

  void tag() {
    std::size_t name = pos_ + 1;
    if (name < n_ && s_[name] == '/') ++name;
    const std::size_t name_end = run_while(s_, name, is_tag_name);
    if (name_end == name) {
      // Not a tag: the angle bracket alone, and what follows is text.
      emit(pos_ + 1, TokenKind::Punctuation);
      if (pos_ < n_) text();
      return;
    }
    // The token starts at the angle bracket: `<a href="x">` gives `<a`, `href`, `=`, `"x"` and
    // `>`.
    emit(name_end, TokenKind::Keyword);
    while (true) {
      skip_blanks();
      if (pos_ >= n_) return;
      const char c = s_[pos_];
      if (c == '/' || c == '>') {
        if (c == '/') emit(pos_ + 1, TokenKind::Punctuation);
        if (pos_ < n_ && s_[pos_] == '>') emit(pos_ + 1, TokenKind::Punctuation);
        return;
      }
      if (c != '=') {
        emit(run_while(s_, pos_, [](std::uint8_t b) { return !ends_attribute_name(b); }),
             TokenKind::Attribute);
        skip_blanks();
        if (pos_ >= n_ || s_[pos_] != '=') continue;  // a bare attribute
      }
      emit(pos_ + 1, TokenKind::Operator);
      skip_blanks();
      value();
    }
  }

  void value() {
    if (pos_ >= n_) return;
    const char c = s_[pos_];
    std::size_t end;
    if (c == '"' || c == '\'') {
      // A backslash escapes nothing in an attribute value, so this is a plain search for the same
      // quote and not quoted_end.
      const std::size_t close = find_byte(s_, pos_ + 1, c);
      end = close == kNone ? n_ : close + 1;
    } else {
      end = run_while(s_, pos_, [](std::uint8_t b) { return !ends_unquoted_value(b); });
    }
    // The value may be empty, as in `<a b=>`; no token is added then, and tag goes on with the
    // `>`.
    if (end > pos_) emit(end, TokenKind::String);
  }

  std::string_view s_;
  std::size_t n_;
  TokenSink out_;
  std::size_t pos_ = 0;
};

}  // namespace

std::vector<Token> HtmlLexer::tokenize(std::string_view text) const {
  return HtmlScan(lex::lexable_part(text)).run();
}

}  // namespace kelvra
