/*
 * Splits C source into tokens, choosing the kind of each from its first byte. tokenize passes step
 * to the shared tokenize_steps, and step returns where the token ends and what it is, leaving
 * longer forms to the helpers above it. A step depends only on the text and the position, with no
 * state carried from one token to the next.
 */
#include "core/lexer/c_lexer.h"

#include "core/lexer/lexer_scan.h"

namespace kelvra {

namespace {

using namespace lex;

// The array size must follow the list: too small does not compile, too large leaves empty words at
// the end.
constexpr WordSet kKeywords(std::array<std::string_view, 44>{
    "auto", "break", "case", "char", "const", "continue", "default", "do", "double", "else",
    "enum", "extern", "float", "for", "goto", "if", "inline", "int", "long", "register",
    "restrict", "return", "short", "signed", "sizeof", "static", "struct", "switch",
    "typedef", "union", "unsigned", "void", "volatile", "while", "_Alignas", "_Alignof",
    "_Atomic", "_Bool", "_Complex", "_Generic", "_Imaginary", "_Noreturn", "_Static_assert",
    "_Thread_local"});

// Through the next line feed that no backslash directly precedes.
std::size_t directive_end(std::string_view s, std::size_t pos) {
  std::size_t i = pos + 1;
  while (true) {
    const std::size_t lf = find_byte(s, i, '\n');
    if (lf == std::string_view::npos) return s.size();
    // The search starts after the '#', so lf - 1 never falls before the directive. In "#if A \",
    // line feed, "B", line feed, the break at 7 follows a backslash, the search resumes at 8, and
    // the break at 9 ends the token at 10.
    if (s[lf - 1] != '\\') return lf + 1;
    i = lf + 1;
  }
}

bool is_int_suffix(std::uint8_t b) { return b == 'u' || b == 'U' || b == 'l' || b == 'L'; }

std::size_t number_end(std::string_view s, std::size_t pos) {
  const std::size_t n = s.size();
  if (s[pos] == '0' && pos + 1 < n) {
    const char p = s[pos + 1];
    // Binary digits are not told apart from hexadecimal ones.
    if (p == 'x' || p == 'X' || p == 'b' || p == 'B') {
      // The inner run takes the digits, the outer one the suffix: "0x1FuL" has digits up to 4 and
      // ends at 6.
      return run_while(s, run_while(s, pos + 2, is_hex), is_int_suffix);
    }
  }
  // Only here may f be a suffix; after 0x it is a digit.
  return decimal_end(s, pos, [](std::string_view t, std::size_t i) {
    const std::uint8_t b = byte_at(t, i);
    return is_int_suffix(b) || b == 'f' || b == 'F';
  });
}

// A slash: block comment (doc when its third byte is a star), line comment,
// or the operators / and /=.
Step slash(std::string_view s, std::size_t pos) {
  const std::size_t n = s.size();
  // A slash that is the last byte gets '\0' as its neighbour and becomes a one-byte operator.
  const char next = pos + 1 < n ? s[pos + 1] : '\0';
  if (next == '*') {
    const std::size_t end = block_comment_end(s, pos);
    return {end, star_comment_kind(s, pos, end)};
  }
  if (next == '/') return {line_end(s, pos), TokenKind::LineComment};
  return {next == '=' ? pos + 2 : pos + 1, TokenKind::Operator};
}

Step step(std::string_view s, std::size_t pos) {
  const std::uint8_t b = byte_at(s, pos);
  switch (b) {
    case '!': case '%': case '&': case '*': case '+': case '-': case '<': case '=': case '>':
    case '^': case '|': case '~':
      return {c_operator_end(s, pos), TokenKind::Operator};
    case '"':
      // Starts past the opening quote, which would otherwise be taken for the closing one.
      return {quoted_end(s, pos + 1, '"'), TokenKind::String};
    case '\'':
      return {quoted_end(s, pos + 1, '\''), TokenKind::Char};
    case '#':
      return {directive_end(s, pos), TokenKind::Directive};
    case '(': case ')': case ',': case '.': case ':': case ';': case '?': case '[': case ']':
    case '{': case '}':
      return {pos + 1, TokenKind::Punctuation};
    case '/':
      return slash(s, pos);
    default:
      break;
  }
  if (is_digit(b)) return {number_end(s, pos), TokenKind::Number};
  if (is_letter(b) || b == '_') {
    const std::size_t end = run_of_ident(s, pos);
    // The whole run is looked up, so "integer" is an identifier although it begins with "int".
    return {end, kKeywords.contains(s, pos, end) ? TokenKind::Keyword : TokenKind::Identifier};
  }
  return other_char(s, pos);
}

}  // namespace

std::span<const std::string_view> c_keywords() { return kKeywords.words(); }

std::vector<Token> CLexer::tokenize(std::string_view text) const {
  return tokenize_steps(
      text, [](std::string_view s, std::size_t pos) { return step(s, pos); });
}

}  // namespace kelvra
