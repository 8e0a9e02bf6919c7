/*
 * Pins how the HTML and CSS lexers cut short, mostly awkward inputs into tokens. The tables go
 * through check_cases, which finds each expected piece by searching forward from the end of the
 * previous one and then compares offsets, kinds and details as printed text. Text not listed as a
 * piece therefore counts as an expected gap: HTML rows use this for blanks inside tags, whereas
 * CSS rows must list every blank. The value keyword test compares the word list with the lexer's
 * own set before lexing each word inside a block.
 */
#include <gtest/gtest.h>

#include "core/lexer/css_lexer.h"
#include "core/lexer/html_lexer.h"
#include "lexer_cases.h"

using namespace kelvra;
using namespace kelvra::test;

// A less-than sign opens a tag only when a name, or a slash and a name, follows at once; sign and
// name then form one keyword token. In the doctype row, and where a blank or a second less-than
// sign follows, the sign stands alone as punctuation and the rest becomes text up to the end of
// the input.
TEST(HtmlLexer, EdgeCases) {
  // Inside a tag, the word after an equals sign is a string even without quotes, and an unclosed
  // quote runs to the end. A slash after the tag name ends the tag, so in the br row the blank and
  // x behind it are text. Entities need no semicolon, and a lone ampersand is still an identifier.
  check_cases(HtmlLexer{}, {
      {"<!--x-->", {{"<!--x-->", bc}}},
      {"<!---->", {{"<!---->", bc}}},
      {"<!--text", {{"<!--text", bc}}},
      {"a<!--b-->c", {{"a", tx}, {"<!--b-->", bc}, {"c", tx}}},
      {"< a>", {{"<", pu}, {" a>", tx}}},
      {"</>", {{"<", pu}, {"/>", tx}}},
      {"<!DOCTYPE html>", {{"<", pu}, {"!DOCTYPE html>", tx}}},
      {"<<a> x", {{"<", pu}, {"<a> x", tx}}},
      {"<a b = 'c' d>", {{"<a", kw}, {"b", attr}, {"=", op}, {"'c'", str}, {"d", attr},
                         {">", pu}}},
      {"<my-el x:y=1 _z>", {{"<my-el", kw}, {"x:y", attr}, {"=", op}, {"1", str}, {"_z", attr},
                            {">", pu}}},
      {"<a b=c/>", {{"<a", kw}, {"b", attr}, {"=", op}, {"c", str}, {"/", pu}, {">", pu}}},
      {"<a b='c", {{"<a", kw}, {"b", attr}, {"=", op}, {"'c", str}}},
      {"<a b", {{"<a", kw}, {"b", attr}}},
      {"<a\n  href=\"x y\"\f>t", {{"<a", kw}, {"href", attr}, {"=", op}, {"\"x y\"", str},
                                 {">", pu}, {"t", tx}}},
      {"<a =x>", {{"<a", kw}, {"=", op}, {"x", str}, {">", pu}}},
      {"<a b=>", {{"<a", kw}, {"b", attr}, {"=", op}, {">", pu}}},
      {"<br/ x>", {{"<br", kw}, {"/", pu}, {" x>", tx}}},
      {"</div>", {{"</div", kw}, {">", pu}}},
      {"&amp x", {{"&amp", id}, {" x", tx}}},
      {"&a<b", {{"&a", id}, {"<b", kw}}},
      {"&lt;&gt;x &", {{"&lt;", id}, {"&gt;", id}, {"x ", tx}, {"&", id}}},
      {"a\nb", {{"a\nb", tx}}},
      {"é<p>ü", {{"é", tx}, {"<p", kw}, {">", pu}, {"ü", tx}}},
  });
}

// The role of a name depends on brace depth. Outside a block it is a keyword; inside, it is an
// attribute before a colon, a function before a parenthesis, and otherwise a value. Depth is a
// count: after the inner block closes in "{ { } a: b }", a is still an attribute. Stray closing
// braces do not push it below zero, so a block opened after two of them still counts as a block.
TEST(CssLexer, EdgeCases) {
  // Some splits are easy to break: "-5.5em" is one number, but "-.5" is a text dash followed by
  // ".5", and "1e3" is "1e" followed by "3" because letters after digits are taken as a unit. In a
  // block a hash with eight hex digits is a number, while ten digits or "ggg" give a keyword.
  check_cases(CssLexer{}, {
      {"a { color: red; }", {{"a", kw}, {" ", ws}, {"{", pu}, {" ", ws}, {"color", attr},
                             {":", pu}, {" ", ws}, {"red", id}, {";", pu}, {" ", ws}, {"}", pu}}},
      {"a{b:c}d:e", {{"a", kw}, {"{", pu}, {"b", attr}, {":", pu}, {"c", id}, {"}", pu},
                     {"d", kw}, {":", pu}, {"e", kw}}},
      {"color: red;", {{"color", kw}, {":", pu}, {" ", ws}, {"red", kw}, {";", pu}}},
      {"{ { } a: b }", {{"{", pu}, {" ", ws}, {"{", pu}, {" ", ws}, {"}", pu}, {" ", ws},
                        {"a", attr}, {":", pu}, {" ", ws}, {"b", id}, {" ", ws}, {"}", pu}}},
      {"} } a { b }", {{"}", pu}, {" ", ws}, {"}", pu}, {" ", ws}, {"a", kw}, {" ", ws},
                       {"{", pu}, {" ", ws}, {"b", id}, {" ", ws}, {"}", pu}}},
      {"{ x: auto }", {{"{", pu}, {" ", ws}, {"x", attr}, {":", pu}, {" ", ws}, {"auto", kw},
                       {" ", ws}, {"}", pu}}},
      {"{ width: calc(100% - 10px) }",
       {{"{", pu}, {" ", ws}, {"width", attr}, {":", pu}, {" ", ws}, {"calc", fn}, {"(", pu},
        {"100%", num}, {" ", ws}, {"-", tx}, {" ", ws}, {"10px", num}, {")", pu}, {" ", ws},
        {"}", pu}}},
      {"{c:#12345678 #1234567890 #ggg #}", {{"{", pu}, {"c", attr}, {":", pu},
                                            {"#12345678", num}, {" ", ws},
                                            {"#1234567890", kw}, {" ", ws}, {"#ggg", kw},
                                            {" ", ws}, {"#", kw}, {"}", pu}}},
      {"#abc", {{"#abc", kw}}},
      {"{ .a }", {{"{", pu}, {" ", ws}, {".", tx}, {"a", id}, {" ", ws}, {"}", pu}}},
      {".a-b .-x . .5", {{".a-b", kw}, {" ", ws}, {".-x", kw}, {" ", ws}, {".", kw}, {" ", ws},
                         {".5", num}}},
      {"-5.5em -.5", {{"-5.5em", num}, {" ", ws}, {"-", tx}, {".5", num}}},
      {"--x --", {{"--x", id}, {" ", ws}, {"--", id}}},
      {"-moz-x", {{"-", tx}, {"moz-x", kw}}},
      {"1e3", {{"1e", num}, {"3", num}}},
      {"5.5.5 5px5", {{"5.5", num}, {".5", num}, {" ", ws}, {"5px", num}, {"5", num}}},
      {"@-webkit-keyframes x", {{"@-webkit-keyframes", dir}, {" ", ws}, {"x", kw}}},
      {"!important", {{"!important", kw}}},
      {"{ a\t( }", {{"{", pu}, {" ", ws}, {"a", fn}, {"\t", ws}, {"(", pu}, {" ", ws},
                    {"}", pu}}},
      {"{ a\n: }", {{"{", pu}, {" ", ws}, {"a", id}, {"\n", nl}, {":", pu}, {" ", ws},
                    {"}", pu}}},
      {"{c: currentColor currentcolor}", {{"{", pu}, {"c", attr}, {":", pu}, {" ", ws},
                                          {"currentColor", kw}, {" ", ws},
                                          {"currentcolor", id}, {"}", pu}}},
      {"a>b+c~d*e%", {{"a", kw}, {">", op}, {"b", kw}, {"+", op}, {"c", kw}, {"~", op},
                      {"d", kw}, {"*", op}, {"e", kw}, {"%", op}}},
      {"/* c */a/b", {{"/* c */", bc}, {"a", kw}, {"/", tx}, {"b", kw}}},
      {"/*/ x", {{"/*/ x", bc}}},
      {"'a\\'b' \"c", {{"'a\\'b'", str}, {" ", ws}, {"\"c", str}}},
      {"\"", {{"\"", str}}},
      {"a[href=x]", {{"a", kw}, {"[", pu}, {"href", kw}, {"=", tx}, {"x", kw}, {"]", pu}}},
      {"é&^|\\", {{"é", tx}, {"&", tx}, {"^", tx}, {"|", tx}, {"\\", tx}}},
  });
}

TEST(CssLexer, ValueKeywords) {
  const std::vector<std::string_view> words = {
      "absolute", "alternate", "auto", "backwards", "baseline", "block", "bold", "both",
      "bottom", "capitalize", "center", "column", "column-reverse", "contain", "cover",
      "currentColor", "dashed", "default", "dotted", "double", "ease", "ease-in", "ease-in-out",
      "ease-out", "fixed", "flex", "flex-end", "flex-start", "forwards", "grid", "hidden",
      "important", "infinite", "inherit", "initial", "inline", "inline-block", "inline-flex",
      "inline-grid", "italic", "left", "line-through", "linear", "local", "lowercase",
      "middle", "no-repeat", "none", "normal", "nowrap", "oblique", "overline", "paused",
      "relative", "repeat", "repeat-x", "repeat-y", "revert", "right", "round", "row",
      "row-reverse", "running", "scroll", "solid", "space", "space-around", "space-between",
      "space-evenly", "static", "sticky", "stretch", "top", "transparent", "underline",
      "unset", "uppercase", "visible", "wrap", "wrap-reverse"};
  // The comparison that follows ignores order but checks both size and spelling, so a duplicate in
  // either list is noticed.
  ASSERT_EQ(words.size(), 80u);
  expect_word_list(css_value_keywords(), words);
  // Inside a block, as a value: keyword; anything else a plain word.
  for (std::string_view w : words) {
    const std::string line = "{x: " + std::string(w) + "}";
    const auto tokens = CssLexer{}.tokenize(line);
    // The line "{x: auto}" gives brace, x, colon, blank, auto, brace, which puts the word at index
    // 4. A hyphenated word that fell apart would raise the count, and stopping here also protects
    // the indexing below.
    ASSERT_EQ(tokens.size(), 6u) << line;
    EXPECT_EQ(tokens[4].kind, kw) << line;
    EXPECT_EQ(tokens[4].length, w.size()) << line;
  }
  // Matching is exact and covers the whole word: another case, a longer word or a cut-off one is a
  // plain identifier, and a trailing hyphen stays part of it.
  for (std::string_view w : {"red", "Auto", "flexbox", "inline-", "ease-in-ou"}) {
    const auto tokens = CssLexer{}.tokenize("{x: " + std::string(w) + "}");
    ASSERT_EQ(tokens.size(), 6u) << w;
    EXPECT_EQ(tokens[4].kind, id) << w;
  }
}
