/*
 * Cuts TOML-like configuration text into tokens: tokenize gives step to tokenize_steps, and step
 * decides from the current byte, with one byte of look-ahead for signs. Numbers, dates and times
 * share one kind and are taken as a run of permitted bytes without checking their form.
 */
#include "core/lexer/toml_lexer.h"

#include "core/lexer/lexer_scan.h"

namespace kelvra {

namespace {

using namespace lex;

// Digits and the bytes of dates, times and signed or fractional numbers.
bool is_number_byte(std::uint8_t b) {
  switch (b) {
    case '+': case '-': case '.': case ':': case 'E': case 'T': case 'Z': case 'e':
      return true;
    default:
      return is_digit(b);
  }
}

// [table] or [[array.of.tables]]; a lone closing bracket still ends a double one.
std::size_t header_end(std::string_view s, std::size_t pos) {
  const bool twin = pos + 1 < s.size() && s[pos + 1] == '[';
  // For [[a]] at 0, close is 3 and the byte at 4 is a bracket too, so the end is 5; for [[a] it is
  // 4. An unclosed header reaches the end of the text, across line feeds.
  const std::size_t close = find_byte(s, pos + 1, ']');
  if (close == std::string_view::npos) return s.size();
  if (twin && close + 1 < s.size() && s[close + 1] == ']') return close + 2;
  return close + 1;
}

Step step(std::string_view s, std::size_t pos) {
  const std::size_t n = s.size();
  const std::uint8_t b = byte_at(s, pos);
  switch (b) {
    case '"':
      return {quoted_end(s, pos + 1, '"'), TokenKind::String};
    case '\'': {
      // Literal strings know no escapes.
      const std::size_t close = find_byte(s, pos + 1, '\'');
      return {close == std::string_view::npos ? n : close + 1, TokenKind::String};
    }
    case '#':
      return {line_end(s, pos), TokenKind::LineComment};
    case '+':
    case '-':
      // A sign counts as part of a number when a digit follows, so -5 is one Number, while -inf
      // gives Punctuation and then a word.
      if (pos + 1 < n && is_digit(byte_at(s, pos + 1))) {
        return {run_while(s, pos, is_number_byte), TokenKind::Number};
      }
      return {pos + 1, TokenKind::Punctuation};
    case '[':
      return {header_end(s, pos), TokenKind::TableHeader};
    case 'f':
    case 't': {
      // The whole run of letters is compared, so trueish stays an Identifier.
      const std::size_t end = run_while(s, pos, is_letter);
      const std::string_view word = s.substr(pos, end - pos);
      return {end, word == "true" || word == "false" ? TokenKind::Keyword : TokenKind::Identifier};
    }
    case ',': case '.': case '=': case '{': case '}':
      return {pos + 1, TokenKind::Punctuation};
    default:
      break;
  }
  if (is_digit(b)) return {run_while(s, pos, is_number_byte), TokenKind::Number};
  if (is_letter(b) || b == '_') return {run_while(s, pos, is_name), TokenKind::Identifier};
  return other_char(s, pos);
}

}  // namespace

std::vector<Token> TomlLexer::tokenize(std::string_view text) const {
  return tokenize_steps(
      text, [](std::string_view s, std::size_t pos) { return step(s, pos); });
}

}  // namespace kelvra
