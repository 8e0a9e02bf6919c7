/*
 * Cuts Rust source into tokens: tokenize passes step to tokenize_steps, and step chooses a rule
 * from the byte at the position. Bytes with several meanings have their own helpers: bang looks
 * one byte back, while apostrophe and slash look ahead. Each returns a kind with the position just
 * past the token. Nothing is remembered between steps, so nesting of comments and attributes is
 * counted inside a single call, and an unclosed one takes the rest of the text.
 */
#include "core/lexer/rust_lexer.h"

#include "core/lexer/lexer_scan.h"

namespace kelvra {

namespace {

using namespace lex;

constexpr WordSet kKeywords(std::array<std::string_view, 52>{
    "abstract", "as", "async", "await", "become", "box", "break", "const", "continue",
    "crate", "do", "dyn", "else", "enum", "extern", "false", "final", "fn", "for", "if",
    "impl", "in", "let", "loop", "macro", "match", "mod", "move", "mut", "override", "priv",
    "pub", "ref", "return", "self", "Self", "static", "struct", "super", "trait", "true",
    "try", "type", "typeof", "union", "unsafe", "unsized", "use", "virtual", "where", "while",
    "yield"});

// These words are not in sorted order, and the array size has to be changed along with the list.
constexpr WordSet kTypeNames(std::array<std::string_view, 32>{
    "i8", "i16", "i32", "i64", "i128", "isize", "u8", "u16", "u32", "u64", "u128", "usize",
    "f32", "f64", "bool", "char", "str", "String", "Vec", "Option", "Result", "Box", "Rc",
    "Arc", "Cow", "HashMap", "HashSet", "BTreeMap", "BTreeSet", "VecDeque", "LinkedList",
    "BinaryHeap"});

// A hash (or hash-bang) with its bracketed part, nested brackets counted.
std::size_t attribute_end(std::string_view s, std::size_t pos) {
  const std::size_t n = s.size();
  std::size_t i = pos + 1;
  if (i < n && s[i] == '!') ++i;
  if (i >= n || s[i] != '[') return i;
  // The loop starts on the opening bracket itself, so depth is 1 before a closing one can lower
  // it. In #[a[0]] it goes 1, 2, 1, 0 and the attribute ends after the last bracket. A hash
  // without a bracket has already returned above.
  std::size_t depth = 0;
  for (; i < n; ++i) {
    if (s[i] == '[') {
      ++depth;
    } else if (s[i] == ']' && --depth == 0) {
      return i + 1;
    }
  }
  return n;
}

std::size_t nested_comment_end(std::string_view s, std::size_t pos) {
  const std::size_t n = s.size();
  std::size_t depth = 1;
  std::size_t i = pos + 2;
  while (i + 1 < n) {
    if (s[i] == '/' && s[i + 1] == '*') {
      ++depth;
      i += 2;
    } else if (s[i] == '*' && s[i + 1] == '/') {
      i += 2;
      if (--depth == 0) return i;
    } else {
      ++i;
    }
  }
  return n;
}

std::size_t number_end(std::string_view s, std::size_t pos) {
  // The prefixed form is tried first, since decimal_end would stop after the 0 of 0x1F. A result
  // of npos means there is no such prefix.
  const std::size_t prefixed = prefixed_number_end(s, pos);
  if (prefixed != std::string_view::npos) return prefixed;
  // Type suffixes are words of their own: 10u8 is 10 and u8.
  return decimal_end(s, pos, [](std::string_view t, std::size_t i) { return t[i] == '_'; });
}

bool ends_macro_name(std::uint8_t b) { return is_ident(b) || b == ')' || b == ']'; }

// After a name or a closing bracket the bang of a macro call; else not or !=.
Step bang(std::string_view s, std::size_t pos) {
  // In println!( the byte before is n, so the bang is Macro; in a != b it is a space, so !=
  // becomes one Operator. Testing pos > 0 first keeps the look back inside the text.
  if (pos > 0 && ends_macro_name(byte_at(s, pos - 1))) return {pos + 1, TokenKind::Macro};
  const bool not_equal = pos > 0 && pos + 1 < s.size() && s[pos + 1] == '=';
  return {not_equal ? pos + 2 : pos + 1, TokenKind::Operator};
}

// A character literal, or a lifetime when a lower-case name follows that is
// not closed by an apostrophe right after its first letter.
Step apostrophe(std::string_view s, std::size_t pos) {
  const std::size_t n = s.size();
  if (pos + 1 >= n) return {n, TokenKind::Char};
  // In 'a' the second apostrophe sits two bytes on, which makes it a literal; in 'static that byte
  // is a t, so the name is read as a lifetime. An escape such as '\n' starts with a backslash,
  // which is not lower case, and goes to quoted_end.
  const bool short_literal = pos + 2 < n && s[pos + 2] == '\'';
  if (!short_literal && has_class(byte_at(s, pos + 1), kLower)) {
    return {run_of_ident(s, pos + 1), TokenKind::Lifetime};
  }
  return {quoted_end(s, pos + 1, '\''), TokenKind::Char};
}

Step slash(std::string_view s, std::size_t pos) {
  const std::size_t n = s.size();
  const char next = pos + 1 < n ? s[pos + 1] : '\0';
  if (next == '*') {
    const std::size_t end = nested_comment_end(s, pos);
    return {end, star_comment_kind(s, pos, end)};
  }
  if (next == '/') {
    // Exactly three slashes make a doc comment; four or more do not.
    const std::size_t end = line_end(s, pos);
    // When the line is exactly three bytes long there may be no fourth byte to read, so end - pos
    // == 3 is tested before s[pos + 3].
    const bool doc = end - pos >= 3 && s[pos + 2] == '/' && (end - pos == 3 || s[pos + 3] != '/');
    return {end, doc ? TokenKind::DocComment : TokenKind::LineComment};
  }
  return {next == '=' ? pos + 2 : pos + 1, TokenKind::Operator};
}

TokenKind rust_word_kind(std::string_view s, std::size_t pos, std::size_t end) {
  const TokenKind kind = word_kind(kKeywords, kTypeNames, s, pos, end);
  // Applies where the word lists found no match: macro_rules becomes Macro through its first six
  // bytes, and bang then gives the ! after it the same kind. The length test keeps the prefix
  // within the word.
  if (kind == TokenKind::Identifier && end - pos >= 6 && s.substr(pos, 6) == "macro_") {
    return TokenKind::Macro;
  }
  return kind;
}

Step step(std::string_view s, std::size_t pos) {
  const std::uint8_t b = byte_at(s, pos);
  switch (b) {
    case '!':
      return bang(s, pos);
    case '"':
      return {quoted_end(s, pos + 1, '"'), TokenKind::String};
    case '#':
      return {attribute_end(s, pos), TokenKind::Attribute};
    case '%': case '&': case '*': case '+': case '-': case '<': case '=': case '>': case '^':
    case '|': case '~':
      return {c_operator_end(s, pos), TokenKind::Operator};
    case '\'':
      return apostrophe(s, pos);
    case '/':
      return slash(s, pos);
    case '$': case '(': case ')': case ',': case '.': case ':': case ';': case '?': case '@':
    case '[': case ']': case '{': case '}':
      return {pos + 1, TokenKind::Punctuation};
    default:
      break;
  }
  if (is_digit(b)) return {number_end(s, pos), TokenKind::Number};
  // String prefixes have no rule here: in b"x" the b is a word and the quote starts the next
  // token.
  if (is_letter(b) || b == '_') {
    const std::size_t end = run_of_ident(s, pos);
    return {end, rust_word_kind(s, pos, end)};
  }
  return other_char(s, pos);
}

}  // namespace

std::span<const std::string_view> rust_keywords() { return kKeywords.words(); }
std::span<const std::string_view> rust_type_names() { return kTypeNames.words(); }

std::vector<Token> RustLexer::tokenize(std::string_view text) const {
  return tokenize_steps(
      text, [](std::string_view s, std::size_t pos) { return step(s, pos); });
}

}  // namespace kelvra
