/*
 * Pins the line-based symbol extractor by feeding it short sources as strings. The path argument
 * picks the language, whose rules decide which lines yield a record and of what kind. The rule
 * table goes through found, which keeps kind and name; the tests on comments and caps read whole
 * records for their line numbers and signatures. Kind names and ranks are fixed here too, because
 * symbol lookup orders equally good matches by rank.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "symbol/extract.h"

using namespace kelvra;

namespace {

using Found = std::vector<std::pair<SymbolKind, std::string>>;

// Reduces records to kind and name in the order they were extracted, so comparing two Found values
// also catches a surplus, missing or misplaced record.
Found found(std::string_view path, std::string_view text) {
  Found out;
  for (const auto& r : extract_file_symbols(path, text)) out.emplace_back(r.kind, r.name);
  return out;
}

constexpr auto F = SymbolKind::Function;

}  // namespace

// The extension is matched by exact case, so main.RS and notes.Py have no language. A name without
// a dot is looked up whole: go counts as Go, while Makefile matches nothing. A trailing dot leaves
// an empty extension and hence None.
TEST(SymbolExtract, LanguageForPath) {
  const std::pair<const char*, SymbolLanguage> cases[] = {
      {"src/main.rs", SymbolLanguage::Rust},   {"main.RS", SymbolLanguage::None},
      {"notes.Py", SymbolLanguage::None},      {"tool.pyw", SymbolLanguage::Python},
      {"Makefile", SymbolLanguage::None},      {"go", SymbolLanguage::Go},
      {"a.json", SymbolLanguage::None},        {"view.tsx", SymbolLanguage::TypeScript},
      {"lib.cjs", SymbolLanguage::JavaScript}, {"x.h", SymbolLanguage::C},
      {"x.hpp", SymbolLanguage::Cpp},          {"App.java", SymbolLanguage::Java},
      {"a.txt", SymbolLanguage::None},         {"archive.", SymbolLanguage::None},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(language_for_path(path), want) << path;
  // A path without a language yields no records, even when the text would match a Rust rule.
  EXPECT_TRUE(extract_file_symbols("README.md", "fn looks_like_code() {}").empty());
}

// Each case feeds one line alone and expects one record or none, so a rule that needs neighbouring
// lines cannot be checked here.
TEST(SymbolExtract, LineRulesPerLanguage) {
  struct Case {
    const char* path;
    const char* line;
    Found want;
  };
  // Near misses stand beside the matches. An unclosed attribute or pub( gives nothing. A Python
  // name without lower-case letters is a Const, so MAX_SIZE2 is one and max_size is a Var. A C++
  // enum class comes out as Class, not Enum. A Java package keeps only the part before its first
  // dot, com. The Java indent limit lies between the two compute cases, which differ by a single
  // space.
  const Case cases[] = {
      // Rust: prefixes are peeled off, only top-level lines count.
      {"a.rs", "pub(super) async unsafe fn run(", {{F, "run"}}},
      {"a.rs", "impl<T: Clone> Display for Wrapper<T> {", {{SymbolKind::Impl, "impl Wrapper<T>"}}},
      {"a.rs", "impl Parser {", {{SymbolKind::Impl, "impl Parser"}}},
      {"a.rs", "    fn method(&self) {}", {}},
      {"a.rs", "#[derive(Debug)] pub struct Point {", {{SymbolKind::Struct, "Point"}}},
      {"a.rs", "#[cfg(test", {}},
      {"a.rs", "pub(crate enum Broken", {}},
      {"a.rs", "pub(crate) enum Mode {", {{SymbolKind::Enum, "Mode"}}},
      {"a.rs", "pub trait Shape {", {{SymbolKind::Trait, "Shape"}}},
      {"a.rs", "type Alias = u32;", {{SymbolKind::Type, "Alias"}}},
      {"a.rs", "pub mod net;", {{SymbolKind::Module, "net"}}},
      {"a.rs", "pub const MAX: usize = 3;", {{SymbolKind::Const, "MAX"}}},
      {"a.rs", "static COUNTER: AtomicUsize = AtomicUsize::new(0);", {{SymbolKind::Static, "COUNTER"}}},
      {"a.rs", "pub const fn zero() -> u32 { 0 }", {{F, "zero"}}},
      {"a.rs", "extern \"C\" fn callback() {}", {{F, "callback"}}},
      {"a.rs", "let afn x = 1;", {}},
      // Python: methods at any depth, assignments only at the top.
      {"a.py", "_ = 1", {{SymbolKind::Const, "_"}}},
      {"a.py", "MAX_SIZE2 = 1", {{SymbolKind::Const, "MAX_SIZE2"}}},
      {"a.py", "max_size = 1", {{SymbolKind::Var, "max_size"}}},
      {"a.py", "__all__ = []", {{SymbolKind::Var, "__all__"}}},
      {"a.py", "x: int = 1", {}},
      {"a.py", "2x = 1", {}},
      {"a.py", "    self.y = 2", {}},
      {"a.py", "        def method(self):", {{F, "method"}}},
      {"a.py", "class Foo(Base):", {{SymbolKind::Class, "Foo"}}},
      {"a.py", "@decorator", {}},
      {"a.py", "# def hidden():", {}},
      // TypeScript and JavaScript share their rules.
      {"a.ts", "export default async function main()", {{F, "main"}}},
      {"a.js", "const handler = async (req) => {", {{F, "handler"}}},
      {"a.js", "var legacy = function () {", {{F, "legacy"}}},
      {"a.js", "const LIMIT = 10", {{SymbolKind::Const, "LIMIT"}}},
      {"a.js", "let x;", {{SymbolKind::Var, "x"}}},
      {"a.js", "    const total = 0;", {{SymbolKind::Const, "total"}}},
      {"a.js", "const { a, b } = obj;", {}},
      {"a.ts", "export interface Props {", {{SymbolKind::Interface, "Props"}}},
      {"a.ts", "export abstract class Store<T> {", {{SymbolKind::Class, "Store"}}},
      {"a.ts", "declare type Id = string;", {{SymbolKind::Type, "Id"}}},
      {"a.js", "const $el = document.body", {{SymbolKind::Const, "$el"}}},
      // C and C++: keyword rules anywhere, functions at the top only.
      {"a.cpp", "enum class Color {", {{SymbolKind::Class, "Color"}}},
      {"a.c", "    struct stat st;", {{SymbolKind::Struct, "stat"}}},
      {"a.cpp", "Foo::~Foo() {", {{F, "~Foo"}}},
      {"a.c", "int main(void);", {}},
      {"a.c", "if (x) {", {}},
      {"a.c", "return compute(a, b)", {}},
      {"a.cpp", "namespace net {", {{SymbolKind::Module, "net"}}},
      {"a.c", "union Value {", {{SymbolKind::Struct, "Value"}}},
      {"a.c", "static int helper(int a)", {{F, "helper"}}},
      {"a.c", "    int inner(int a)", {}},
      {"a.c", "void draw(int x,", {}},
      {"a.c", "int f( ; )", {}},
      {"a.c", "int 9lives()", {}},
      // Go.
      {"a.go", "func (s *Server) Start(ctx context.Context) error {", {{F, "Start"}}},
      {"a.go", "func main() {", {{F, "main"}}},
      {"a.go", "type Reader interface {", {{SymbolKind::Interface, "Reader"}}},
      {"a.go", "type Point struct {", {{SymbolKind::Struct, "Point"}}},
      {"a.go", "var count int", {{SymbolKind::Var, "count"}}},
      {"a.go", "const Pi = 3.14", {{SymbolKind::Const, "Pi"}}},
      // Java: a method counts only with its brace on a later line.
      {"A.java", "public void run() {", {}},
      {"A.java", "    public void run()", {{F, "run"}}},
      {"A.java", "            private int compute(int x)", {{F, "compute"}}},
      {"A.java", "             private int compute(int x)", {}},
      {"A.java", "    public static final <T> List<T> copy(List<T> in)", {{F, "copy"}}},
      {"A.java", "public class App {", {{SymbolKind::Class, "App"}}},
      {"A.java", "enum Color { RED }", {{SymbolKind::Enum, "Color"}}},
      {"A.java", "package com.example.app;", {{SymbolKind::Module, "com"}}},
      {"A.java", "    return helper(x)", {}},
      {"A.java", "    new Thread(task)", {}},
  };
  // The message prints path and line because many cases share a path.
  for (const auto& c : cases) EXPECT_EQ(found(c.path, c.line), c.want) << c.path << ": " << c.line;
}

TEST(SymbolExtract, CommentsAndLineNumbers) {
  const std::string script =
      "/** Docs for\n"
      " * function hidden() {}\n"
      " */ function after() {}\n"
      "// function commented() {}\n"
      "/* one line */\n"
      "function visible() {}\r\n"
      "/*\n"
      "function inside() {}\n"
      "*/\n"
      "\n"
      "class Last {}";
  const auto records = extract_file_symbols("lib.ts", script);
  // Fatal on a mismatch, since the checks below index up to records[2].
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].name, "after");
  EXPECT_EQ(records[0].line, 3u);
  // The signature starts behind the comment's end marker, not at the start of the line.
  EXPECT_EQ(records[0].signature, "function after() {}");
  EXPECT_EQ(records[1].name, "visible");
  EXPECT_EQ(records[1].line, 6u);
  // The carriage return is not part of the signature.
  EXPECT_EQ(records[1].signature, "function visible() {}");
  EXPECT_EQ(records[2].name, "Last");
  EXPECT_EQ(records[2].line, 11u);
  // Rust takes only top-level lines: code after an indented "*/" is not.
  EXPECT_TRUE(extract_file_symbols("a.rs", "/**\n * x\n */ fn after() {}").empty());
  // Here the marker stands in the first column, so the line counts as top-level although a space
  // precedes fn.
  EXPECT_EQ(extract_file_symbols("a.rs", "/*\n*/ fn after() {}").size(), 1u);
  // The extractor leaves path empty even though it was given one; code that gathers records from
  // several files has to set it.
  for (const auto& r : records) EXPECT_TRUE(r.path.empty());
}

TEST(SymbolExtract, SignatureCapAndRecordCap) {
  // 14 characters before the x's and 4 after them make 218, well over the cap.
  const std::string long_line = "func long_one(" + std::string(200, 'x') + ") {}";
  // The blanks around the line must neither hide the function nor use up part of the signature.
  const auto one = extract_file_symbols("a.go", "  \t" + long_line + "  ");
  ASSERT_EQ(one.size(), 1u);
  // Of the 157 characters kept, 14 are the prefix and 143 are x's; the three dots bring the total
  // to 160.
  EXPECT_EQ(one[0].signature, long_line.substr(0, 157) + "...");
  // Multi-byte characters count as one each.
  const std::string wide = "def 函数(" + std::string() + [] {
    // Each of the 170 characters takes three bytes, so a cut measured in bytes would give a
    // different length.
    std::string s;
    for (int i = 0; i < 170; ++i) s += "参";
    return s;
  }() + "):";
  const auto cjk = extract_file_symbols("a.py", wide);
  ASSERT_EQ(cjk.size(), 1u);
  EXPECT_EQ(cjk[0].name, "函数");
  EXPECT_TRUE(cjk[0].signature.ends_with("参..."));
  // The prefix is 7 characters in 11 bytes, which leaves room for 150 wide ones: 11 + 450 + 3 =
  // 464 bytes for 160 characters.
  EXPECT_EQ(cjk[0].signature.size(), std::string("def 函数(").size() + 150 * 3 + 3);

  std::string many;
  // One function per line puts fN on line N + 1, so the last record kept shows where extraction
  // stopped.
  for (int i = 0; i < 3000; ++i) many += "fn f" + std::to_string(i) + "() {}\n";
  const auto capped = extract_file_symbols("many.rs", many);
  ASSERT_EQ(capped.size(), kMaxSymbolsPerFile);
  // The first 2000 records stay, f0 to f1999; the other 1000 are dropped and the call still
  // succeeds.
  EXPECT_EQ(capped.back().name, "f1999");
  EXPECT_EQ(capped.back().line, 2000u);
}

TEST(SymbolExtract, KindNamesAndRanks) {
  // A sample of the kinds: Struct, Class, Enum, Type, Const and Var are not pinned here. Impl and
  // Interface share rank 2, so a rank does not identify a kind.
  const std::tuple<SymbolKind, const char*, int> cases[] = {
      {SymbolKind::Function, "function", 0}, {SymbolKind::Trait, "trait", 1},
      {SymbolKind::Impl, "impl", 2},         {SymbolKind::Interface, "interface", 2},
      {SymbolKind::Static, "static", 3},     {SymbolKind::Module, "module", 4},
  };
  for (const auto& [kind, name, rank] : cases) {
    EXPECT_EQ(symbol_kind_name(kind), name);
    EXPECT_EQ(symbol_kind_rank(kind), rank);
  }
}
