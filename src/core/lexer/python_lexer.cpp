/*
 * Cuts Python source into tokens one step at a time: tokenize hands step to tokenize_steps, and
 * step picks a kind and an end from the byte at the position. The helpers ending in _end return
 * the position just past the token. No state is kept between steps; the one look back is in
 * string, which checks the byte before its quote because a prefix such as rf has by then been
 * taken as a word.
 */
#include "core/lexer/python_lexer.h"

#include "core/lexer/lexer_scan.h"

namespace kelvra {

namespace {

using namespace lex;

// The count in the array type must follow the list: one word too many does not compile, one too
// few leaves an empty word in the array.
constexpr WordSet kKeywords(std::array<std::string_view, 35>{
    "False", "None", "True", "and", "as", "assert", "async", "await", "break", "class",
    "continue", "def", "del", "elif", "else", "except", "finally", "for", "from", "global",
    "if", "import", "in", "is", "lambda", "nonlocal", "not", "or", "pass", "raise", "return",
    "try", "while", "with", "yield"});

constexpr WordSet kBuiltins(std::array<std::string_view, 31>{
    "BaseException", "Exception", "IndexError", "KeyError", "TypeError", "ValueError", "bool",
    "bytearray", "bytes", "dict", "enumerate", "filter", "float", "frozenset", "input", "int",
    "len", "list", "map", "memoryview", "object", "open", "print", "range", "self", "set",
    "str", "super", "tuple", "type", "zip"});

// Tries the longer operator first, so that ** is not cut into two stars: x **= 2 gives a
// three-byte **=. Apart from the star operators nothing is longer than two bytes, so >>= comes out
// as >> and =.
std::size_t operator_end(std::string_view s, std::size_t pos) {
  const std::size_t n = s.size();
  if (pos + 1 >= n) return pos + 1;
  const char c = s[pos];
  const char d = s[pos + 1];
  switch (c) {
    case '!': case '%': case '&': case '+': case '=': case '^': case '|':
      return d == '=' ? pos + 2 : pos + 1;
    case '*':
      if (d == '*' || d == '=') return pos + 2 < n && s[pos + 2] == '=' ? pos + 3 : pos + 2;
      return pos + 1;
    case '-':
    case '>':
      return d == '=' || d == '>' ? pos + 2 : pos + 1;
    case '/':
      return d == '/' || d == '=' ? pos + 2 : pos + 1;
    case '<':
      return d == '<' || d == '=' ? pos + 2 : pos + 1;
    default:
      return pos + 1;
  }
}

// Hexadecimal, octal and binary prefixes are not recognised: 0x1F is 0 and x1F.
std::size_t number_end(std::string_view s, std::size_t pos) {
  // Lives outside the callback so that it lasts for the whole number: the first j or J is accepted
  // and recorded, a second one ends the number.
  bool imaginary = false;
  return decimal_end(s, pos, [&imaginary](std::string_view t, std::size_t i) {
    if (t[i] == '_') return true;
    if ((t[i] == 'j' || t[i] == 'J') && !imaginary) return imaginary = true;
    return false;
  });
}

// A string opened by the quote at `pos`: triple-quoted (no escapes) or one line.
std::size_t string_end(std::string_view s, std::size_t pos) {
  const char q = s[pos];
  // The bounds check comes first because both later reads depend on it. An empty string "" fails
  // the test unless a third quote follows, and an unclosed triple quote runs to the end of the
  // text.
  if (pos + 2 < s.size() && s[pos + 1] == q && s[pos + 2] == q) {
    const char closer[3] = {q, q, q};
    const std::size_t p = s.find(std::string_view(closer, 3), pos + 3);
    return p == std::string_view::npos ? s.size() : p + 3;
  }
  return quoted_end(s, pos + 1, q);
}

// A string; only a triple-double-quoted one right after an f or F formats.
Step string(std::string_view s, std::size_t pos) {
  const std::size_t end = string_end(s, pos);
  // The token can be shorter than three bytes, as for "" at the end of the text, so its length is
  // tested before s[pos + 2] is read.
  const bool triple = end - pos >= 3 && s[pos + 1] == s[pos] && s[pos + 2] == s[pos];
  // For rf"""x""" step first takes rf as a word, then arrives here at the quote with f just behind
  // it.
  const bool formatted =
      s[pos] == '"' && triple && pos > 0 && (s[pos - 1] == 'f' || s[pos - 1] == 'F');
  return {end, formatted ? TokenKind::TemplateString : TokenKind::String};
}

Step step(std::string_view s, std::size_t pos) {
  const std::uint8_t b = byte_at(s, pos);
  switch (b) {
    case '!': case '%': case '&': case '*': case '+': case '-': case '/': case '<': case '=':
    case '>': case '^': case '|': case '~':
      return {operator_end(s, pos), TokenKind::Operator};
    case '"':
    case '\'':
      return string(s, pos);
    case '#':
      return {line_end(s, pos), TokenKind::LineComment};
    case '(': case ')': case ',': case '.': case ':': case ';': case '?': case '@': case '[':
    case ']': case '{': case '}':
      return {pos + 1, TokenKind::Punctuation};
    default:
      break;
  }
  if (is_digit(b)) return {number_end(s, pos), TokenKind::Number};
  // Has to come before the word branch, which would otherwise take the f as a name and leave the
  // quote to start a plain string.
  if ((b == 'f' || b == 'F') && pos + 1 < s.size() && (s[pos + 1] == '\'' || s[pos + 1] == '"')) {
    return {quoted_end(s, pos + 2, s[pos + 1]), TokenKind::TemplateString};
  }
  if (is_letter(b) || b == '_') {
    const std::size_t end = run_of_ident(s, pos);
    return {end, word_kind(kKeywords, kBuiltins, s, pos, end)};
  }
  return other_char(s, pos);
}

}  // namespace

std::span<const std::string_view> python_keywords() { return kKeywords.words(); }
std::span<const std::string_view> python_builtin_names() { return kBuiltins.words(); }

std::vector<Token> PythonLexer::tokenize(std::string_view text) const {
  return tokenize_steps(
      text, [](std::string_view s, std::size_t pos) { return step(s, pos); });
}

}  // namespace kelvra
