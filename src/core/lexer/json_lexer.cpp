/*
 * Splits JSON text into coloured tokens, with step choosing the rule by the first byte and
 * tokenize_steps settling the blanks between. Line feeds count as blanks here, so a line break and
 * the indent after it form one Whitespace token. A string is told apart as key or value by a look
 * ahead, without tracking nesting.
 */
#include "core/lexer/json_lexer.h"

#include "core/lexer/lexer_scan.h"

namespace kelvra {

namespace {

using namespace lex;

bool is_json_blank(std::uint8_t b) { return is_blank(b) || b == '\n'; }

// Optional minus, digits, then a fraction and an exponent where present.
std::size_t number_end(std::string_view s, std::size_t pos) {
  const std::size_t n = s.size();
  std::size_t i = pos;
  if (s[i] == '-') ++i;
  i = run_while(s, i, is_digit);
  if (i < n && s[i] == '.') i = run_while(s, i + 1, is_digit);
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    // The sign is taken only straight after the exponent letter: `1.5e-3` is one number ending at
    // 6.
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    i = run_while(s, i, is_digit);
  }
  return i;
}

Step step(std::string_view s, std::size_t pos) {
  const std::uint8_t b = byte_at(s, pos);
  switch (b) {
    case '"': {
      // A key when a colon follows past blanks; the blanks stay outside.
      const std::size_t end = quoted_end(s, pos + 1, '"');
      // In `"a" : 1` the string ends at 3 and `after` is 4, the colon, so it is a Key. An unclosed
      // string ends at the text's end, where the size check prevents a read past it.
      const std::size_t after = run_while(s, end, is_json_blank);
      return {end, after < s.size() && s[after] == ':' ? TokenKind::Key : TokenKind::String};
    }
    case ',': case ':': case '[': case ']': case '{': case '}':
      return {pos + 1, TokenKind::Punctuation};
    case '-':
      return {number_end(s, pos), TokenKind::Number};
    case 'f': case 'n': case 't': {
      const std::size_t end = run_while(s, pos, is_letter);
      const std::string_view word = s.substr(pos, end - pos);
      const bool literal = word == "true" || word == "false" || word == "null";
      return {end, literal ? TokenKind::Keyword : TokenKind::Identifier};
    }
    default:
      break;
  }
  if (is_digit(b)) return {number_end(s, pos), TokenKind::Number};
  return other_char(s, pos);
}

}  // namespace

std::vector<Token> JsonLexer::tokenize(std::string_view text) const {
  return tokenize_steps(
      text, [](std::string_view s, std::size_t pos) { return step(s, pos); }, LineFeeds::AsBlanks);
}

}  // namespace kelvra
