/*
 * Gives short JSON, TOML and Markdown texts to their lexers and compares the tokens with tables
 * written by hand. Most of the cases are broken or borderline input, because an editor shows text
 * that is still being typed: the lexers must give tokens for all of it and never stop. Some
 * Markdown tokens carry a third value, the heading level or the number of emphasis marks.
 */
#include <gtest/gtest.h>

#include "core/lexer/json_lexer.h"
#include "core/lexer/markdown_lexer.h"
#include "core/lexer/toml_lexer.h"
#include "lexer_cases.h"

using namespace kelvra;
using namespace kelvra::test;

// A string is a key when the next character after any blanks is a colon. In "\"a\" \"b\":" the
// first string meets a quote and stays str, while "\"k\"" is a key even across a line break. Line
// breaks are part of ws here, with no token of their own.
TEST(JsonLexer, EdgeCases) {
  // A number takes one point, so "1.2.3" leaves the second as tx. A lone "-" is already num.
  check_cases(JsonLexer{}, {
      {"{\"a\": 1}", {{"{", pu}, {"\"a\"", key}, {":", pu}, {" ", ws}, {"1", num}, {"}", pu}}},
      {"\"k\"\t\n:", {{"\"k\"", key}, {"\t\n", ws}, {":", pu}}},
      {"\"a\" \"b\":", {{"\"a\"", str}, {" ", ws}, {"\"b\"", key}, {":", pu}}},
      {"\"a\\\"b\":\"c", {{"\"a\\\"b\"", key}, {":", pu}, {"\"c", str}}},
      {"trueish", {{"trueish", id}}},
      {"true false null nul", {{"true", kw}, {" ", ws}, {"false", kw}, {" ", ws}, {"null", kw},
                               {" ", ws}, {"nul", id}}},
      {"abc", {{"a", tx}, {"b", tx}, {"c", tx}}},
      {"-", {{"-", num}}},
      {"-x", {{"-", num}, {"x", tx}}},
      {"1.2.3", {{"1.2", num}, {".", tx}, {"3", num}}},
      {"-1.5e+10,2E3", {{"-1.5e+10", num}, {",", pu}, {"2E3", num}}},
      {"[1,\r\n2]", {{"[", pu}, {"1", num}, {",", pu}, {"\r\n", ws}, {"2", num}, {"]", pu}}},
      {"'x' //é", {{"'", tx}, {"x", tx}, {"'", tx}, {" ", ws}, {"/", tx}, {"/", tx}, {"é", tx}}},
  });
}

// A sign joins a number only if a digit follows: "+5" is one token, "-inf" is two. A backslash
// escapes a quote in double quotes but not in single ones, so "'c\\'" ends at the quote after it.
TEST(TomlLexer, EdgeCases) {
  // "[[a]]]" ends at the first "]]" and leaves one bracket as tx; without a close the token runs
  // on, as in "[[a]". Three quotes are read as an empty string and the start of the next one.
  check_cases(TomlLexer{}, {
      {"[[a]]]", {{"[[a]]", th}, {"]", tx}}},
      {"[[a]", {{"[[a]", th}}},
      {"[a.b] # c", {{"[a.b]", th}, {" ", ws}, {"# c", lc}}},
      {"[open", {{"[open", th}}},
      {"x = [1, 2]", {{"x", id}, {" ", ws}, {"=", pu}, {" ", ws}, {"[1, 2]", th}}},
      {"a.b.c = 1", {{"a", id}, {".", pu}, {"b", id}, {".", pu}, {"c", id}, {" ", ws},
                     {"=", pu}, {" ", ws}, {"1", num}}},
      {"x = 1979-05-27", {{"x", id}, {" ", ws}, {"=", pu}, {" ", ws}, {"1979-05-27", num}}},
      {"t=1979-05-27T07:32:00Z", {{"t", id}, {"=", pu}, {"1979-05-27T07:32:00Z", num}}},
      {"1_000", {{"1", num}, {"_000", id}}},
      {"-inf", {{"-", pu}, {"inf", id}}},
      {"+5 -3.2e5", {{"+5", num}, {" ", ws}, {"-3.2e5", num}}},
      {"true_x false", {{"true", kw}, {"_x", id}, {" ", ws}, {"false", kw}}},
      {"s = \"a\\\"b\" 'c\\'", {{"s", id}, {" ", ws}, {"=", pu}, {" ", ws}, {"\"a\\\"b\"", str},
                               {" ", ws}, {"'c\\'", str}}},
      {"\"\"\"x\"\"\"", {{"\"\"", str}, {"\"x\"", str}, {"\"\"", str}}},
      {"{ key-name_2 = é }\n", {{"{", pu}, {" ", ws}, {"key-name_2", id}, {" ", ws}, {"=", pu},
                                {" ", ws}, {"é", tx}, {" ", ws}, {"}", pu}, {"\n", nl}}},
      {"'open \\", {{"'open \\", str}}},
  });
}

// A heading needs one to six marks and then a space or the line's end. With seven, the first
// becomes tx and the remaining six are tried again, which gives level 6. Emphasis works alike:
// "****a****" sheds its outer stars and keeps level 3. It does not cross a line break.
TEST(MarkdownLexer, EdgeCases) {
  // "[a" with no closing bracket falls back to tx, but "[a](b" is already lnk. A quoted ">" does
  // not end a tag, so "<a href=\"x>y\">" stays whole.
  check_cases(MarkdownLexer{}, {
      {"# Heading", {{"# Heading", hd, 1}}},
      {"#", {{"#", hd, 1}}},
      {"####### seven", {{"#", tx}, {"###### seven", hd, 6}}},
      {"##########", {{"#", tx}, {"#", tx}, {"#", tx}, {"#", tx}, {"######", hd, 6}}},
      {"## Title\nbody", {{"## Title", hd, 2}, {"\n", nl}, {"body", tx}}},
      {"###\nx", {{"###", hd, 3}, {"\n", nl}, {"x", tx}}},
      {"#nospace", {{"#", tx}, {"nospace", tx}}},
      {"##\tx", {{"#", tx}, {"#", tx}, {"\tx", tx}}},
      {"abc\ndef", {{"abc\ndef", tx}}},
      {"- item", {{"- item", pu}}},
      {"* item\nx", {{"* item", pu}, {"\n", nl}, {"x", tx}}},
      {"+x -", {{"+", tx}, {"x ", tx}, {"-", tx}}},
      {"12. x", {{"12. x", pu}}},
      {"1.a", {{"1", tx}, {".a", tx}}},
      {"1234x", {{"1", tx}, {"2", tx}, {"3", tx}, {"4", tx}, {"x", tx}}},
      {"text 123 more", {{"text ", tx}, {"1", tx}, {"2", tx}, {"3", tx}, {" more", tx}}},
      {"*a* and **a** and ***a***", {{"*a*", em, 1}, {" and ", tx}, {"**a**", em, 2},
                                     {" and ", tx}, {"***a***", em, 3}}},
      {"****a****", {{"*", tx}, {"***a***", em, 3}, {"*", tx}}},
      {"*a\nb*", {{"*", tx}, {"a\nb", tx}, {"*", tx}}},
      {"**a\n**", {{"*", tx}, {"*", tx}, {"a\n", tx}, {"*", tx}, {"*", tx}}},
      {"a_b_c", {{"a", tx}, {"_b_", em, 1}, {"c", tx}}},
      {"_a b_ __c__", {{"_a b_", em, 1}, {" ", tx}, {"__c__", em, 2}}},
      {"*", {{"*", tx}}},
      {"é*", {{"é", tx}, {"*", tx}}},
      {"[a](b)c", {{"[a](b)", lnk}, {"c", tx}}},
      {"[a", {{"[", tx}, {"a", tx}}},
      {"[]", {{"[]", lnk}}},
      {"[a](b", {{"[a](b", lnk}}},
      {"![img](u) [t]x", {{"!", tx}, {"[img](u)", lnk}, {" ", tx}, {"[t]", lnk}, {"x", tx}}},
      {"[[[a", {{"[", tx}, {"[", tx}, {"[", tx}, {"a", tx}}},
      {"a < b", {{"a ", tx}, {"< b", code}}},
      {"a<", {{"a", tx}, {"<", tx}}},
      {"<a href=\"x>y\">z", {{"<a href=\"x>y\">", code}, {"z", tx}}},
      {"</b>'<https://x.org>", {{"</b>", code}, {"'", tx}, {"<https://x.org>", code}}},
      {"```js", {{"```js", code}}},
      {"```\nx", {{"```", code}, {"\n", nl}, {"x", tx}}},
      {"`code` x `open", {{"`code`", code}, {" x ", tx}, {"`open", code}}},
      {"``", {{"``", code}}},
  });
}
