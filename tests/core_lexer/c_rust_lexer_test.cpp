/*
 * Pairs short C and Rust sources with the exact tokens expected from each lexer, then checks the
 * keyword and type lists word by word. In the case tables the token texts, blanks included, join
 * up to the whole source, so a lost or doubled byte shows as well as a wrong kind. The word tests
 * use each list twice: against the lexer's own table, and as input that must come back with the
 * right kind. Words that come close to a listed one make sure that only the whole word counts.
 */
#include <gtest/gtest.h>

#include "core/lexer/c_lexer.h"
#include "core/lexer/rust_lexer.h"
#include "lexer_cases.h"

using namespace kelvra;
using namespace kelvra::test;

// Operators are taken from the left, as long as the lexer knows them: "<<==" is "<<=" and then
// "=", and ">==" is a single token, while "!=" comes as two. A number takes one point and one
// exponent: "1.5.6" stops after "1.5", "1e5e5" after "1e5", and in "1..2" neither point joins a
// digit. "0x" stays a number even when no hex digit follows.
TEST(CLexer, EdgeCases) {
  check_cases(CLexer{}, {
      {"a != b", {{"a", id}, {" ", ws}, {"!", op}, {"=", op}, {" ", ws}, {"b", id}}},
      {"x<<=1", {{"x", id}, {"<<=", op}, {"1", num}}},
      {"<<==", {{"<<=", op}, {"=", op}}},
      {"a>==b", {{"a", id}, {">==", op}, {"b", id}}},
      {"a->b++ c-- ~d", {{"a", id}, {"->", op}, {"b", id}, {"++", op}, {" ", ws}, {"c", id},
                         {"--", op}, {" ", ws}, {"~", op}, {"d", id}}},
      {"&&&=||^=%=*===", {{"&&", op}, {"&=", op}, {"||", op}, {"^=", op}, {"%=", op},
                          {"*=", op}, {"==", op}}},
      {"0x1fULL 0b12", {{"0x1fULL", num}, {" ", ws}, {"0b12", num}}},
      {"0xZ", {{"0x", num}, {"Z", id}}},
      {"0o7", {{"0", num}, {"o7", id}}},
      {"1.5.6", {{"1.5", num}, {".", pu}, {"6", num}}},
      {"1..2", {{"1", num}, {".", pu}, {".", pu}, {"2", num}}},
      {"1e5e5", {{"1e5", num}, {"e5", id}}},
      {"1.5e+3f 10uL", {{"1.5e+3f", num}, {" ", ws}, {"10uL", num}}},
      {"/**/", {{"/**/", bc}}},
      {"/** x */", {{"/** x */", doc}}},
      {"/*! x */", {{"/*! x */", bc}}},
      {"/*/ x", {{"/*/ x", bc}}},
      {"/**", {{"/**", doc}}},
      {"/* with no end", {{"/* with no end", bc}}},
      {"/// doc", {{"/// doc", lc}}},
      {"a/b/=c//x\ny", {{"a", id}, {"/", op}, {"b", id}, {"/=", op}, {"c", id}, {"//x", lc},
                        {"\n", nl}, {"y", id}}},
      {"#define A \\\n  B\nint", {{"#define A \\\n  B\n", dir}, {"int", kw}}},
      {"#include <a.h>", {{"#include <a.h>", dir}}},
      {"\"a\\\"b\" 'x' '\\''", {{"\"a\\\"b\"", str}, {" ", ws}, {"'x'", chr}, {" ", ws},
                               {"'\\''", chr}}},
      {"\"open", {{"\"open", str}}},
      {"int x; bool y", {{"int", kw}, {" ", ws}, {"x", id}, {";", pu}, {" ", ws}, {"bool", id},
                         {" ", ws}, {"y", id}}},
      {"a\tb \r\n", {{"a", id}, {"\t", ws}, {"b", id}, {" \r", ws}, {"\n", nl}}},
      {"@$`\\é", {{"@", tx}, {"$", tx}, {"`", tx}, {"\\", tx}, {"é", tx}}},
      {"(){}[],.:;?", {{"(", pu}, {")", pu}, {"{", pu}, {"}", pu}, {"[", pu}, {"]", pu},
                       {",", pu}, {".", pu}, {":", pu}, {";", pu}, {"?", pu}}},
  });
}

TEST(CLexer, KeywordSet) {
  const std::vector<std::string_view> words = {
      "auto", "break", "case", "char", "const", "continue", "default", "do", "double", "else",
      "enum", "extern", "float", "for", "goto", "if", "inline", "int", "long", "register",
      "restrict", "return", "short", "signed", "sizeof", "static", "struct", "switch",
      "typedef", "union", "unsigned", "void", "volatile", "while", "_Alignas", "_Alignof",
      "_Atomic", "_Bool", "_Complex", "_Generic", "_Imaginary", "_Noreturn", "_Static_assert",
      "_Thread_local"};
  // Guards the list above: a word dropped from it by accident stops the test here, before the
  // comparison with the lexer's table.
  ASSERT_EQ(words.size(), 44u);
  expect_word_list(c_keywords(), words);
  // Being in the table is not enough; the lexer must also find the word, including those that
  // start with an underscore.
  check_words(CLexer{}, words, kw);
  // C++, Go and Java words outside the shared list, and near misses.
  const std::string_view others[] = {"class", "bool", "func", "package", "Int", "ints", "_bool",
                                     "i", "_Static_asser"};
  // "ints" is one letter longer than a keyword and "_Static_asser" one shorter, so matching by
  // prefix would fail here. "Int" shows that case matters.
  check_words(CLexer{}, others, id);
}

// A "!" glued to a name or a closing parenthesis is mac, whatever follows: "x!=y" gives "!" as mac
// and then "=". After a blank the same characters are the one operator "!=", and at the start of
// the text they are two op tokens. A quote is read as chr if it closes after one character, also
// for the two bytes of "é"; otherwise a letter makes it life, so "'ab'" is "'ab" and a lone quote.
TEST(RustLexer, EdgeCases) {
  check_cases(RustLexer{}, {
      {"println!(", {{"println", id}, {"!", mac}, {"(", pu}}},
      {"vec![1] f()!", {{"vec", id}, {"!", mac}, {"[", pu}, {"1", num}, {"]", pu}, {" ", ws},
                        {"f", id}, {"(", pu}, {")", pu}, {"!", mac}}},
      {"x !", {{"x", id}, {" ", ws}, {"!", op}}},
      {"!=", {{"!", op}, {"=", op}}},
      {"x!=y", {{"x", id}, {"!", mac}, {"=", op}, {"y", id}}},
      {"a != !b", {{"a", id}, {" ", ws}, {"!=", op}, {" ", ws}, {"!", op}, {"b", id}}},
      {"a=>b<<=c", {{"a", id}, {"=", op}, {">", op}, {"b", id}, {"<<=", op}, {"c", id}}},
      {"'a'", {{"'a'", chr}}},
      {"'a 'static", {{"'a", life}, {" ", ws}, {"'static", life}}},
      {"'ab'", {{"'ab", life}, {"'", chr}}},
      {"'A'", {{"'A'", chr}}},
      {"'", {{"'", chr}}},
      {"'\\n' '\\''", {{"'\\n'", chr}, {" ", ws}, {"'\\''", chr}}},
      {"'é'x", {{"'é'", chr}, {"x", id}}},
      {"'_a", {{"'_a", chr}}},
      {"/* a /* b */ c */x", {{"/* a /* b */ c */", bc}, {"x", id}}},
      {"/* a /* b */", {{"/* a /* b */", bc}}},
      {"///", {{"///", doc}}},
      {"/// x", {{"/// x", doc}}},
      {"////", {{"////", lc}}},
      {"//! x", {{"//! x", lc}}},
      {"// x\ny", {{"// x", lc}, {"\n", nl}, {"y", id}}},
      {"/***/", {{"/***/", doc}}},
      {"/**/", {{"/**/", bc}}},
      {"/*! x */", {{"/*! x */", bc}}},
      {"/** x */", {{"/** x */", doc}}},
      {"a/=b/c", {{"a", id}, {"/=", op}, {"b", id}, {"/", op}, {"c", id}}},
      {"#[derive(Debug)]", {{"#[derive(Debug)]", attr}}},
      {"#[a[b]c]", {{"#[a[b]c]", attr}}},
      {"#![allow(x)]", {{"#![allow(x)]", attr}}},
      {"#[a[b]", {{"#[a[b]", attr}}},
      {"# [x]", {{"#", attr}, {" ", ws}, {"[", pu}, {"x", id}, {"]", pu}}},
      {"r#ident", {{"r", id}, {"#", attr}, {"ident", id}}},
      {"#!", {{"#!", attr}}},
      {"0b2 0o9 0xff_u8", {{"0b2", num}, {" ", ws}, {"0o9", num}, {" ", ws}, {"0xff_", num},
                           {"u8", ty}}},
      {"1_f32", {{"1_", num}, {"f32", ty}}},
      {"10u8", {{"10", num}, {"u8", ty}}},
      {"1.0_f64", {{"1.0_", num}, {"f64", ty}}},
      {"1..2", {{"1", num}, {".", pu}, {".", pu}, {"2", num}}},
      {"1.", {{"1.", num}}},
      {"1e-5 1E5e", {{"1e-5", num}, {" ", ws}, {"1E5", num}, {"e", id}}},
      {"macro_foo macro_rules macro_ macro macrox",
       {{"macro_foo", mac}, {" ", ws}, {"macro_rules", mac}, {" ", ws}, {"macro_", mac},
        {" ", ws}, {"macro", kw}, {" ", ws}, {"macrox", id}}},
      {"Self, Option", {{"Self", kw}, {",", pu}, {" ", ws}, {"Option", ty}}},
      {"\"a\\\"b\" \"c", {{"\"a\\\"b\"", str}, {" ", ws}, {"\"c", str}}},
      {"$x @ `\\", {{"$", pu}, {"x", id}, {" ", ws}, {"@", pu}, {" ", ws}, {"`", tx}, {"\\", tx}}},
      {"a::<T>?;", {{"a", id}, {":", pu}, {":", pu}, {"<", op}, {"T", id}, {">", op},
                    {"?", pu}, {";", pu}}},
  });
}

TEST(RustLexer, WordSets) {
  const std::vector<std::string_view> keywords = {
      "abstract", "as", "async", "await", "become", "box", "break", "const", "continue",
      "crate", "do", "dyn", "else", "enum", "extern", "false", "final", "fn", "for", "if",
      "impl", "in", "let", "loop", "macro", "match", "mod", "move", "mut", "override", "priv",
      "pub", "ref", "return", "self", "Self", "static", "struct", "super", "trait", "true",
      "try", "type", "typeof", "union", "unsafe", "unsized", "use", "virtual", "where", "while",
      "yield"};
  // No word here is also in the keyword list. It could not be, because the same lexer has to
  // return kw for one list and ty for the other.
  const std::vector<std::string_view> types = {
      "i8", "i16", "i32", "i64", "i128", "isize", "u8", "u16", "u32", "u64", "u128", "usize",
      "f32", "f64", "bool", "char", "str", "String", "Vec", "Option", "Result", "Box", "Rc",
      "Arc", "Cow", "HashMap", "HashSet", "BTreeMap", "BTreeSet", "VecDeque", "LinkedList",
      "BinaryHeap"};
  ASSERT_EQ(keywords.size(), 52u);
  ASSERT_EQ(types.size(), 32u);
  // Checks the two tables by themselves, so a wrong entry is told apart from a fault in how the
  // lexer looks words up.
  expect_word_list(rust_keywords(), keywords);
  expect_word_list(rust_type_names(), types);
  check_words(RustLexer{}, keywords, kw);
  check_words(RustLexer{}, types, ty);
  // "vec" and "option" differ from type names only in case, "Strings" and "async_" only by one
  // added character. Each must fall back to id.
  const std::string_view others[] = {"SELF", "i256", "Strings", "vec", "option", "async_"};
  check_words(RustLexer{}, others, id);
}
