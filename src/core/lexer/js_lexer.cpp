/*
 * Splits script text into coloured tokens by looking at the first byte of each. tokenize_steps
 * takes the blanks and line feeds and calls step for the rest; step leaves the longer forms to
 * helpers that each return the end of one operator, number, regular expression or template. No
 * state passes from one step to the next, so slash looks backwards through the text to tell a
 * division from a regular expression. Strings, comments, templates and regular expressions left
 * open run to the end of the text.
 */
#include "core/lexer/js_lexer.h"

#include "core/lexer/lexer_scan.h"

namespace kelvra {

namespace {

using namespace lex;

// The stated size must match the list, since WordSet's constructor refuses empty and repeated
// words at compile time.
constexpr WordSet kKeywords(std::array<std::string_view, 69>{
    "abstract", "as", "async", "await", "boolean", "break", "byte", "case", "catch", "char",
    "class", "const", "continue", "debugger", "default", "delete", "do", "double", "else",
    "enum", "export", "extends", "false", "final", "finally", "float", "for", "from",
    "function", "get", "goto", "if", "implements", "import", "in", "instanceof", "int",
    "interface", "let", "long", "native", "new", "null", "of", "package", "private",
    "protected", "public", "return", "set", "short", "static", "super", "switch",
    "synchronized", "this", "throw", "throws", "transient", "true", "try", "typeof",
    "undefined", "var", "void", "volatile", "while", "with", "yield"});

// Looked up only after kKeywords has failed, so a word put in both sets would be coloured as a
// keyword.
constexpr WordSet kTypeNames(std::array<std::string_view, 55>{
    "Array", "Boolean", "Buffer", "Date", "Error", "EventEmitter", "Exclude", "Extract",
    "Function", "JSON", "Map", "Math", "Number", "Object", "Omit", "Parameters", "Partial",
    "Pick", "Promise", "Proxy", "Readonly", "Record", "Reflect", "RegExp", "Required",
    "ReturnType", "Set", "String", "Symbol", "WeakMap", "WeakSet", "any", "asserts", "bigint",
    "console", "declare", "document", "exports", "global", "globalThis", "infer", "keyof",
    "module", "namespace", "never", "number", "object", "process", "require", "string",
    "symbol", "type", "unique", "unknown", "window"});

bool is_js_ident(std::uint8_t b) { return is_ident(b) || b == '$'; }

std::size_t operator_end(std::string_view s, std::size_t pos) {
  const std::size_t n = s.size();
  // Keeps the read of the second byte in range when the operator is the last byte of the text.
  if (pos + 1 >= n) return pos + 1;
  const char c = s[pos];
  const char d = s[pos + 1];
  // Two bytes, then one more `extra` byte when it follows.
  const auto two_then = [&](char extra) {
    return pos + 2 < n && s[pos + 2] == extra ? pos + 3 : pos + 2;
  };
  switch (c) {
    case '%': case '/': case '^':
      return d == '=' ? pos + 2 : pos + 1;
    case '&':
    case '+':
    case '-':
    case '|':
    case '<':
      return d == c || d == '=' ? pos + 2 : pos + 1;
    // For `>>>` the second `>` leads to two_then, which finds the third and returns pos + 3.
    case '>':
      return d == '=' || d == '>' ? two_then('>') : pos + 1;
    case '=':
      if (d == '=') return two_then('=');
      return d == '>' ? pos + 2 : pos + 1;
    case '!':
      return d == '=' ? two_then('=') : pos + 1;
    case '*':
      return d == '*' || d == '=' ? two_then('=') : pos + 1;
    default:
      return pos + 1;
  }
}

// After these bytes (or at the start of the text) a slash opens a regular
// expression; after anything else it divides.
bool precedes_regex(std::uint8_t b) {
  switch (b) {
    case '!': case '&': case '(': case ',': case ':': case ';': case '=': case '?': case '[':
    case '{': case '|': case '}': case '~':
      return true;
    default:
      return false;
  }
}

bool slash_opens_regex(std::string_view s, std::size_t pos) {
  // Steps backwards over blanks and line feeds to the byte that decides: `=` in `x = /ab/g`, so a
  // regular expression opens, but `a` in `a / b`, so the slash divides.
  std::size_t i = pos;
  while (i > 0) {
    const std::uint8_t b = byte_at(s, i - 1);
    if (b != ' ' && b != '\t' && b != '\r' && b != '\n') return precedes_regex(b);
    --i;
  }
  return true;
}

std::size_t regex_end(std::string_view s, std::size_t pos) {
  const std::size_t n = s.size();
  // Between square brackets a slash is an ordinary character: `/[/]/g` ends at 6, after its flag,
  // and not at the second slash.
  bool in_class = false;
  for (std::size_t i = pos + 1; i < n; ++i) {
    const char c = s[i];
    // The byte after a backslash is skipped, so an escaped slash or bracket has no effect. When
    // the backslash is the last byte, i passes n, the loop stops and n is returned.
    if (c == '\\') {
      ++i;
    } else if (c == '[') {
      in_class = true;
    } else if (c == ']') {
      in_class = false;
    } else if (c == '/' && !in_class) {
      return run_while(s, i + 1, is_letter);
    }
  }
  return n;
}

std::size_t template_end(std::string_view s, std::size_t pos) {
  const std::size_t n = s.size();
  std::size_t depth = 0;  // open braces of substitutions
  for (std::size_t i = pos + 1; i < n; ++i) {
    const char c = s[i];
    if (c == '\\') {
      ++i;
    } else if (depth > 0) {
      // Inside a substitution backticks are passed over, so a nested template does not end the
      // outer one, and braces are counted to find the one that closes it. In `${{a:1}.a}` the
      // depth goes 1, 2, 1, 0.
      if (c == '{') {
        ++depth;
      } else if (c == '}') {
        --depth;
      }
    } else if (c == '$' && i + 1 < n && s[i + 1] == '{') {
      depth = 1;
      // Steps over the opening brace, which depth already counts; reading it again would raise the
      // depth to 2.
      ++i;
    } else if (c == '`') {
      return i + 1;
    }
  }
  return n;
}

std::size_t number_end(std::string_view s, std::size_t pos) {
  // Tried first because decimal_end would stop `0x1F` after the zero and leave `x1F` to be read as
  // a word.
  const std::size_t prefixed = prefixed_number_end(s, pos);
  if (prefixed != std::string_view::npos) return prefixed;
  // A BigInt n joins the number whenever a digit precedes it.
  return decimal_end(s, pos, [](std::string_view t, std::size_t i) {
    // Reading i - 1 stays in range: the byte at `pos` is a digit, which decimal_end accepts before
    // it asks this function, so i is greater than `pos` here. `10n` ends at 3.
    return t[i] == '_' || (t[i] == 'n' && is_digit(byte_at(t, i - 1)));
  });
}

Step slash(std::string_view s, std::size_t pos) {
  const std::size_t n = s.size();
  if (pos + 1 >= n) return {n, TokenKind::Operator};
  // Both comment forms are tested before the regular expression, since at the start of a text
  // slash_opens_regex is true and would claim `//` too. A line comment stops before the line feed,
  // which tokenize_steps then makes a Newline token.
  if (s[pos + 1] == '*') return {block_comment_end(s, pos), TokenKind::BlockComment};
  if (s[pos + 1] == '/') return {line_end(s, pos), TokenKind::LineComment};
  if (slash_opens_regex(s, pos)) return {regex_end(s, pos), TokenKind::Regex};
  return {operator_end(s, pos), TokenKind::Operator};
}

Step step(std::string_view s, std::size_t pos) {
  const std::uint8_t b = byte_at(s, pos);
  switch (b) {
    case '!': case '%': case '&': case '*': case '+': case '-': case '<': case '=': case '>':
    case '^': case '|': case '~':
      return {operator_end(s, pos), TokenKind::Operator};
    case '"':
    case '\'':
      return {quoted_end(s, pos + 1, static_cast<char>(b)), TokenKind::String};
    case '(': case ')': case ',': case '.': case ':': case ';': case '?': case '[': case ']':
    case '{': case '}':
      return {pos + 1, TokenKind::Punctuation};
    case '/':
      return slash(s, pos);
    case '`':
      return {template_end(s, pos), TokenKind::TemplateString};
    default:
      break;
  }
  if (is_digit(b)) return {number_end(s, pos), TokenKind::Number};
  if (is_js_ident(b) && !is_digit(b)) {
    const std::size_t end = run_while(s, pos, is_js_ident);
    return {end, word_kind(kKeywords, kTypeNames, s, pos, end)};
  }
  return other_char(s, pos);
}

}  // namespace

std::span<const std::string_view> js_keywords() { return kKeywords.words(); }
std::span<const std::string_view> js_type_names() { return kTypeNames.words(); }

std::vector<Token> JsLexer::tokenize(std::string_view text) const {
  return tokenize_steps(
      text, [](std::string_view s, std::size_t pos) { return step(s, pos); });
}

}  // namespace kelvra
