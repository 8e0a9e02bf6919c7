// The grammar engine on small grammars written here, the theme's selector
// rules, and the installed grammar and theme sets through the panel's call.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai_panel/code_highlight.h"
#include "ai_panel/textmate/tm_grammar.h"
#include "ai_panel/textmate/tm_theme.h"

namespace kelvra::textmate {
namespace {

// "text [scopes]" per piece, the innermost scope only, for compact goldens.
std::string render(const std::vector<Piece>& pieces, std::string_view line) {
  std::string out;
  for (const auto& p : pieces) {
    out += std::string(line.substr(p.start, p.end - p.start)) + "[" + p.scopes.back() + "]";
  }
  return out;
}

TEST(TextMate, BeginEndCapturesBackrefsAndIncludesAcrossLines) {
  auto g = nlohmann::json::parse(R"J({
    "scopeName": "source.t",
    "patterns": [{"include": "#heredoc"}, {"include": "#kw"}, {"include": "#block"}],
    "repository": {
      "kw": {"match": "\\b(let)\\s+(\\w+)", "captures": {"1": {"name": "keyword.$1"}, "2": {"name": "variable"}}},
      "block": {"begin": "\\{", "end": "\\}", "name": "meta.block", "contentName": "inner",
                "patterns": [{"include": "$self"}]},
      "heredoc": {"begin": "<<(\\w+)", "end": "^\\1$", "name": "string.heredoc",
                  "beginCaptures": {"0": {"name": "punct"}}}
    }})J");
  Grammar grammar(g, nullptr);
  LineState st(grammar);
  EXPECT_EQ(render(st.tokenize("let x {let y}\n"), "let x {let y}\n"),
            "let[keyword.let] [source.t]x[variable] [source.t]{[meta.block]let[keyword.let] [inner]y[variable]}[meta.block]\n[source.t]");
  // The end pattern takes the begin's group: only "EOF" alone on a line ends it.
  EXPECT_EQ(render(st.tokenize("<<EOF\n"), "<<EOF\n"), "<<EOF[punct]\n[string.heredoc]");
  EXPECT_EQ(render(st.tokenize("let EOFx\n"), "let EOFx\n"), "let EOFx\n[string.heredoc]");
  EXPECT_EQ(render(st.tokenize("EOF\n"), "EOF\n"), "EOF[string.heredoc]\n[source.t]");
}

TEST(TextMate, WhileRulesAndLoopsThatDoNotMoveOn) {
  auto g = nlohmann::json::parse(R"J({
    "scopeName": "source.q",
    "patterns": [
      {"begin": "^>", "while": "^>", "name": "quote"},
      {"match": "(?=x)", "name": "empty"},
      {"begin": "(?=y)", "end": "(?=y)", "name": "stuck"}
    ]})J");
  Grammar grammar(g, nullptr);
  LineState st(grammar);
  EXPECT_EQ(render(st.tokenize("> a\n"), "> a\n"), ">[quote] a\n[quote]");
  EXPECT_EQ(render(st.tokenize("> b\n"), "> b\n"), ">[quote] b\n[quote]");
  EXPECT_EQ(render(st.tokenize("c\n"), "c\n"), "c\n[source.q]");
  // Empty matches and a frame that opens and closes in place still end.
  const auto pieces = st.tokenize("xyxy\n");
  ASSERT_FALSE(pieces.empty());
  EXPECT_EQ(pieces.back().end, 5u);
}

TEST(TextMate, ThemePicksTheDeepestThenMostSpecificRule) {
  auto theme = Theme::parse(R"J({
    "name": "t", "colors": {"editor.foreground": "#111111"},
    "tokenColors": [
      {"scope": "string", "settings": {"foreground": "#00ff00"}},
      {"scope": "string.quoted", "settings": {"foreground": "#0000ff", "fontStyle": "italic"}},
      {"scope": ["meta.fn string", "comment"], "settings": {"foreground": "#ff0000"}},
      {"scope": "keyword", "settings": {"fontStyle": "bold"}}
    ]})J");
  ASSERT_TRUE(theme);
  struct Case {
    std::vector<std::string> scopes;
    std::uint32_t rgba;
    bool bold, italic;
  };
  const Case cases[] = {
      {{"source"}, 0x111111FF, false, false},
      {{"source", "string.other"}, 0x00FF00FF, false, false},
      {{"source", "string.quoted.double"}, 0x0000FFFF, false, true},
      {{"source", "meta.fn", "string.other"}, 0xFF0000FF, false, false},  // descendant beats plain
      {{"source", "stringy"}, 0x111111FF, false, false},                  // a prefix is not a match
      {{"source", "keyword.control"}, 0x111111FF, true, false},
      {{"comment", "string.quoted"}, 0x0000FFFF, false, true},            // the deeper scope wins
  };
  for (const auto& c : cases) {
    const Style s = theme->style_for(c.scopes);
    EXPECT_EQ(s.rgba, c.rgba) << c.scopes.back();
    EXPECT_EQ(s.bold, c.bold) << c.scopes.back();
    EXPECT_EQ(s.italic, c.italic) << c.scopes.back();
  }
  EXPECT_EQ(parse_hex_colour("#abc"), 0xAABBCCFFu);
  EXPECT_EQ(parse_hex_colour("#12345678"), 0x12345678u);
  EXPECT_EQ(parse_hex_colour("red"), std::nullopt);
}

}  // namespace
}  // namespace kelvra::textmate
