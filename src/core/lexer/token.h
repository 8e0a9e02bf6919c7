#pragma once
// The record every lexer produces and the token classes the colour table is
// indexed by.
#include <cstddef>
#include <cstdint>

namespace kelvra {

// Numbering is shared by every lexer and by the renderer's palette; value 16
// is kept free so the palette indices stay where they are.
enum class TokenKind : std::uint8_t {
  Keyword = 0,
  Identifier = 1,
  String = 2,
  Char = 3,
  Number = 4,
  LineComment = 5,
  BlockComment = 6,
  DocComment = 7,
  Operator = 8,
  Punctuation = 9,
  Directive = 10,
  Attribute = 11,
  Type = 12,
  Function = 13,
  Macro = 14,
  Lifetime = 15,
  Regex = 17,
  TemplateString = 18,
  Heading = 19,
  Link = 20,
  Code = 21,
  Emphasis = 22,
  Key = 23,
  TableHeader = 24,
  Whitespace = 25,
  Newline = 26,
  Text = 27,
};

inline constexpr std::size_t kTokenKindCount = 28;

struct Token {
  std::uint32_t start = 0;   // byte offset from the start of the lexed text
  std::uint32_t length = 0;  // bytes, never 0
  // Markdown only: heading level on Heading, marker count on Emphasis.
  std::uint8_t detail = 0;
  TokenKind kind = TokenKind::Text;

  std::uint32_t end() const { return start + length; }
  friend bool operator==(const Token&, const Token&) = default;
};
static_assert(sizeof(Token) == 12);

}  // namespace kelvra
