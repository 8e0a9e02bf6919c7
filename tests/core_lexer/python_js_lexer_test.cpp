/*
 * Pins token boundaries and kinds for the Python and JavaScript lexers. Each language has a table
 * of edge cases, compared piece by piece with nothing left uncovered, and a word test. The word
 * tests first match the lists against the sets the lexer exposes, then lex each word alone, so a
 * word that is in the set but not reached by the scanning code fails as well.
 */
#include <gtest/gtest.h>

#include "core/lexer/js_lexer.h"
#include "core/lexer/python_lexer.h"
#include "lexer_cases.h"

using namespace kelvra;
using namespace kelvra::test;

// An f or F directly before a quote joins a one-line string as a template token. With three single
// quotes the prefix takes only the first two, so the row splits into "f''", "'x'" and "''". Three
// double quotes after a name ending in f give a template token without the prefix, while other
// prefixes such as rb stay separate identifiers.
TEST(PythonLexer, EdgeCases) {
  // Operators do not all take a trailing equals sign: "**=" is one token, but ">>=" splits into
  // ">>" and "=", and ":=" into punctuation and an operator. A dot joins a number only when a
  // digit follows, so "1..2" gives four tokens. There is no hex form here: "0x1F" is the number 0
  // and the identifier x1F. Characters without a rule become one text token each, with é kept
  // whole.
  check_cases(PythonLexer{}, {
      {"f'a {x}'", {{"f'a {x}'", tpl}}},
      {"F'x'", {{"F'x'", tpl}}},
      {"f\"a\\\"b\" x", {{"f\"a\\\"b\"", tpl}, {" ", ws}, {"x", id}}},
      {"f'''x'''", {{"f''", tpl}, {"'x'", str}, {"''", str}}},
      {"xf\"\"\"doc\"\"\"", {{"xf", id}, {"\"\"\"doc\"\"\"", tpl}}},
      {"xf'''doc'''", {{"xf", id}, {"'''doc'''", str}}},
      {"\"\"\"\"\"\"", {{"\"\"\"\"\"\"", str}}},
      {"'''a\\'''b", {{"'''a\\'''", str}, {"b", id}}},
      {"\"\"\"open", {{"\"\"\"open", str}}},
      {"rb'x' 'a\\'b' \"c", {{"rb", id}, {"'x'", str}, {" ", ws}, {"'a\\'b'", str}, {" ", ws},
                             {"\"c", str}}},
      {"f(x)", {{"f", id}, {"(", pu}, {"x", id}, {")", pu}}},
      {"a //= b", {{"a", id}, {" ", ws}, {"//", op}, {"=", op}, {" ", ws}, {"b", id}}},
      {"a **= b", {{"a", id}, {" ", ws}, {"**=", op}, {" ", ws}, {"b", id}}},
      {"a := b", {{"a", id}, {" ", ws}, {":", pu}, {"=", op}, {" ", ws}, {"b", id}}},
      {"a->b>>=c<<=d", {{"a", id}, {"->", op}, {"b", id}, {">>", op}, {"=", op}, {"c", id},
                        {"<<", op}, {"=", op}, {"d", id}}},
      {"!=%=&=+===^=|=~*==", {{"!=", op}, {"%=", op}, {"&=", op}, {"+=", op}, {"==", op},
                              {"^=", op}, {"|=", op}, {"~", op}, {"*==", op}}},
      {"0x1F", {{"0", num}, {"x1F", id}}},
      {"1j2", {{"1j2", num}}},
      {"1e5e", {{"1e5", num}, {"e", id}}},
      {"1_000.5e-3j 1..2", {{"1_000.5e-3j", num}, {" ", ws}, {"1", num}, {".", pu}, {".", pu},
                            {"2", num}}},
      {"self.x", {{"self", ty}, {".", pu}, {"x", id}}},
      {"@decorator", {{"@", pu}, {"decorator", id}}},
      {"# comment\nx", {{"# comment", lc}, {"\n", nl}, {"x", id}}},
      {"print(len(x))", {{"print", ty}, {"(", pu}, {"len", ty}, {"(", pu}, {"x", id},
                         {")", pu}, {")", pu}}},
      {"$`\\é\t\r", {{"$", tx}, {"`", tx}, {"\\", tx}, {"é", tx}, {"\t\r", ws}}},
  });
}

TEST(PythonLexer, WordSets) {
  const std::vector<std::string_view> keywords = {
      "False", "None", "True", "and", "as", "assert", "async", "await", "break", "class",
      "continue", "def", "del", "elif", "else", "except", "finally", "for", "from", "global",
      "if", "import", "in", "is", "lambda", "nonlocal", "not", "or", "pass", "raise", "return",
      "try", "while", "with", "yield"};
  const std::vector<std::string_view> builtins = {
      "BaseException", "Exception", "IndexError", "KeyError", "TypeError", "ValueError", "bool",
      "bytearray", "bytes", "dict", "enumerate", "filter", "float", "frozenset", "input", "int",
      "len", "list", "map", "memoryview", "object", "open", "print", "range", "self", "set",
      "str", "super", "tuple", "type", "zip"};
  // The counts are fixed separately, so removing a word from both this list and the lexer still
  // fails.
  ASSERT_EQ(keywords.size(), 35u);
  ASSERT_EQ(builtins.size(), 31u);
  expect_word_list(python_keywords(), keywords);
  expect_word_list(python_builtin_names(), builtins);
  // An ASSERT inside check_words leaves only that helper; after a failure the remaining words of
  // the list are skipped, but the next list is still checked.
  check_words(PythonLexer{}, keywords, kw);
  check_words(PythonLexer{}, builtins, ty);
  // Near misses that must stay identifiers: other capitalisation, a longer word such as sets, and
  // the soft keywords match and case.
  const std::string_view others[] = {"false", "none", "match", "case", "OSError", "sets", "Self"};
  check_words(PythonLexer{}, others, id);
}

// A slash is read by what precedes it, looking back across blanks and newlines. After a name or a
// closing parenthesis it divides; after "=", an opening parenthesis, a closing brace or at the
// start of the input it can open a regex, flags included. A slash inside square brackets or behind
// a backslash does not close the regex, and an unclosed one runs to the end.
TEST(JsLexer, EdgeCases) {
  // A template is one token however deep it nests: the braces of the inner object and the inner
  // template must both be passed over before the brace that closes the substitution, and only then
  // does the last backtick end it. Three-character comparisons stay whole, but ">>=" splits after
  // ">>" and "?." is two punctuation tokens. A decimal number keeps its n suffix, as in "1n",
  // while "0x1Fn" leaves n as an identifier.
  check_cases(JsLexer{}, {
      {"x = /ab+c/gi;", {{"x", id}, {" ", ws}, {"=", op}, {" ", ws}, {"/ab+c/gi", re}, {";", pu}}},
      {"a /b/ c", {{"a", id}, {" ", ws}, {"/", op}, {"b", id}, {"/", op}, {" ", ws}, {"c", id}}},
      {"x = /[/]/", {{"x", id}, {" ", ws}, {"=", op}, {" ", ws}, {"/[/]/", re}}},
      {"x = /abc", {{"x", id}, {" ", ws}, {"=", op}, {" ", ws}, {"/abc", re}}},
      {"} /a/g", {{"}", pu}, {" ", ws}, {"/a/g", re}}},
      {"/a\\/b/ x", {{"/a\\/b/", re}, {" ", ws}, {"x", id}}},
      {"(/x/)", {{"(", pu}, {"/x/", re}, {")", pu}}},
      {"x = \n/re/", {{"x", id}, {" ", ws}, {"=", op}, {" ", ws}, {"\n", nl}, {"/re/", re}}},
      {"a / b /= c", {{"a", id}, {" ", ws}, {"/", op}, {" ", ws}, {"b", id}, {" ", ws},
                      {"/=", op}, {" ", ws}, {"c", id}}},
      {"f() / 2", {{"f", id}, {"(", pu}, {")", pu}, {" ", ws}, {"/", op}, {" ", ws}, {"2", num}}},
      {"/", {{"/", op}}},
      {"/** d */", {{"/** d */", bc}}},
      {"/*/ x", {{"/*/ x", bc}}},
      {"a // c", {{"a", id}, {" ", ws}, {"// c", lc}}},
      {"`a ${ {b: `c`} } d` + 1", {{"`a ${ {b: `c`} } d`", tpl}, {" ", ws}, {"+", op},
                                  {" ", ws}, {"1", num}}},
      {"`a\\`b` `open ${x", {{"`a\\`b`", tpl}, {" ", ws}, {"`open ${x", tpl}}},
      {"a === b", {{"a", id}, {" ", ws}, {"===", op}, {" ", ws}, {"b", id}}},
      {"a !== b", {{"a", id}, {" ", ws}, {"!==", op}, {" ", ws}, {"b", id}}},
      {"a >>> b", {{"a", id}, {" ", ws}, {">>>", op}, {" ", ws}, {"b", id}}},
      {"a >>= b", {{"a", id}, {" ", ws}, {">>", op}, {"=", op}, {" ", ws}, {"b", id}}},
      {"a<<=b&&=c=>d", {{"a", id}, {"<<", op}, {"=", op}, {"b", id}, {"&&", op}, {"=", op},
                        {"c", id}, {"=>", op}, {"d", id}}},
      {"**=*=**!~", {{"**=", op}, {"*=", op}, {"**", op}, {"!", op}, {"~", op}}},
      {"a?.b??c", {{"a", id}, {"?", pu}, {".", pu}, {"b", id}, {"?", pu}, {"?", pu}, {"c", id}}},
      {"0x1Fn", {{"0x1F", num}, {"n", id}}},
      {"1n 1n2 1_000.5e+3", {{"1n", num}, {" ", ws}, {"1n2", num}, {" ", ws},
                             {"1_000.5e+3", num}}},
      {"0b101 0o17 0XfF_f", {{"0b101", num}, {" ", ws}, {"0o17", num}, {" ", ws},
                             {"0XfF_f", num}}},
      {"1..toString", {{"1", num}, {".", pu}, {".", pu}, {"toString", id}}},
      {"@dec #priv", {{"@", tx}, {"dec", id}, {" ", ws}, {"#", tx}, {"priv", id}}},
      {"foo$ $bar _x", {{"foo$", id}, {" ", ws}, {"$bar", id}, {" ", ws}, {"_x", id}}},
      {"'a\\'b' \"c", {{"'a\\'b'", str}, {" ", ws}, {"\"c", str}}},
      {"let x: string = new Map()", {{"let", kw}, {" ", ws}, {"x", id}, {":", pu}, {" ", ws},
                                     {"string", ty}, {" ", ws}, {"=", op}, {" ", ws},
                                     {"new", kw}, {" ", ws}, {"Map", ty}, {"(", pu},
                                     {")", pu}}},
  });
}

TEST(JsLexer, WordSets) {
  const std::vector<std::string_view> keywords = {
      "abstract", "as", "async", "await", "boolean", "break", "byte", "case", "catch", "char",
      "class", "const", "continue", "debugger", "default", "delete", "do", "double", "else",
      "enum", "export", "extends", "false", "final", "finally", "float", "for", "from",
      "function", "get", "goto", "if", "implements", "import", "in", "instanceof", "int",
      "interface", "let", "long", "native", "new", "null", "of", "package", "private",
      "protected", "public", "return", "set", "short", "static", "super", "switch",
      "synchronized", "this", "throw", "throws", "transient", "true", "try", "typeof",
      "undefined", "var", "void", "volatile", "while", "with", "yield"};
  const std::vector<std::string_view> types = {
      "Array", "Boolean", "Buffer", "Date", "Error", "EventEmitter", "Exclude", "Extract",
      "Function", "JSON", "Map", "Math", "Number", "Object", "Omit", "Parameters", "Partial",
      "Pick", "Promise", "Proxy", "Readonly", "Record", "Reflect", "RegExp", "Required",
      "ReturnType", "Set", "String", "Symbol", "WeakMap", "WeakSet", "any", "asserts", "bigint",
      "console", "declare", "document", "exports", "global", "globalThis", "infer", "keyof",
      "module", "namespace", "never", "number", "object", "process", "require", "string",
      "symbol", "type", "unique", "unknown", "window"};
  ASSERT_EQ(keywords.size(), 69u);
  ASSERT_EQ(types.size(), 55u);
  expect_word_list(js_keywords(), keywords);
  expect_word_list(js_type_names(), types);
  // Case separates the two lists: boolean is a keyword and Boolean a type, so folding case in the
  // lookup would break this pair of checks.
  check_words(JsLexer{}, keywords, kw);
  check_words(JsLexer{}, types, ty);
  // Includes case variants of listed types, readonly and Console, as well as "$" and "_", which
  // are complete identifiers on their own.
  const std::string_view others[] = {"satisfies", "readonly", "Int8Array", "NaN", "Infinity",
                                     "$", "_", "Console"};
  check_words(JsLexer{}, others, id);
}
