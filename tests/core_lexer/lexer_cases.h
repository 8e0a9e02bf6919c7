#pragma once
// Table-driven lexer checks: each case is an input and the tokens expected,
// given as (text, kind, detail); starts follow from the order of the pieces.
#include <gtest/gtest.h>

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/lexer/lexer.h"

namespace kelvra::test {

// Short kind names keep the case tables readable.
inline constexpr TokenKind kw = TokenKind::Keyword, id = TokenKind::Identifier,
                           str = TokenKind::String, chr = TokenKind::Char,
                           num = TokenKind::Number, lc = TokenKind::LineComment,
                           bc = TokenKind::BlockComment, doc = TokenKind::DocComment,
                           op = TokenKind::Operator, pu = TokenKind::Punctuation,
                           dir = TokenKind::Directive, attr = TokenKind::Attribute,
                           ty = TokenKind::Type, fn = TokenKind::Function,
                           mac = TokenKind::Macro, life = TokenKind::Lifetime,
                           re = TokenKind::Regex, tpl = TokenKind::TemplateString,
                           hd = TokenKind::Heading, lnk = TokenKind::Link,
                           code = TokenKind::Code, em = TokenKind::Emphasis,
                           key = TokenKind::Key, th = TokenKind::TableHeader,
                           ws = TokenKind::Whitespace, nl = TokenKind::Newline,
                           tx = TokenKind::Text;

struct Piece {
  std::string text;
  TokenKind kind;
  int detail = 0;
};

struct LexCase {
  std::string input;
  std::vector<Piece> tokens;
};

// One line per token: "start+length kind/detail «text»".
inline std::string describe(std::string_view input, const std::vector<Token>& tokens) {
  std::string out;
  for (const Token& t : tokens) {
    out += std::to_string(t.start) + "+" + std::to_string(t.length) + " " +
           std::to_string(static_cast<int>(t.kind)) + "/" + std::to_string(t.detail) + " «";
    if (t.start <= input.size()) out += input.substr(t.start, t.length);
    out += "»\n";
  }
  return out;
}

// The expected tokens of a case: each piece is found at or after the end of
// the one before (HTML leaves blanks between the parts of a tag).
inline std::vector<Token> expected_tokens(const LexCase& c) {
  std::vector<Token> tokens;
  std::size_t at = 0;
  for (const Piece& p : c.tokens) {
    const std::size_t start = c.input.find(p.text, at);
    EXPECT_NE(start, std::string::npos)
        << "piece «" << p.text << "» not in «" << c.input << "»";
    if (start == std::string::npos) return tokens;
    tokens.push_back(Token{static_cast<std::uint32_t>(start),
                           static_cast<std::uint32_t>(p.text.size()),
                           static_cast<std::uint8_t>(p.detail), p.kind});
    at = start + p.text.size();
  }
  return tokens;
}

inline void check_cases(const Lexer& lexer, const std::vector<LexCase>& cases) {
  for (const LexCase& c : cases) {
    const std::vector<Token> want = expected_tokens(c);
    const std::vector<Token> got = lexer.tokenize(c.input);
    EXPECT_EQ(describe(c.input, got), describe(c.input, want)) << "input «" << c.input << "»";
  }
}

// Every word lexes alone as one token of `kind`.
inline void check_words(const Lexer& lexer, std::span<const std::string_view> words,
                        TokenKind kind) {
  for (std::string_view w : words) {
    const std::vector<Token> got = lexer.tokenize(w);
    ASSERT_EQ(got.size(), 1u) << w;
    EXPECT_EQ(got[0].kind, kind) << w;
    EXPECT_EQ(got[0].length, w.size()) << w;
  }
}

// The listed words are exactly the lexer's set: same count, same spellings.
inline void expect_word_list(std::span<const std::string_view> actual,
                             const std::vector<std::string_view>& expected) {
  EXPECT_EQ(actual.size(), expected.size());
  EXPECT_EQ(std::set<std::string_view>(actual.begin(), actual.end()),
            std::set<std::string_view>(expected.begin(), expected.end()));
}

}  // namespace kelvra::test
