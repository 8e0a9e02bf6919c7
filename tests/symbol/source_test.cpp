#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "symbol/confine.h"
#include "symbol/source.h"
#include "support/test_support.h"

using namespace kelvra;
namespace fs = std::filesystem;

namespace {

std::string numbered_lines(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line" + std::to_string(i) + "\n";
  return s;
}

}  // namespace

TEST(SymbolSource, BraceBodies) {
  struct Case {
    SymbolLanguage lang;
    std::string text;
    std::uint64_t line;
    std::optional<std::string> want;
  };
  const std::string prototype_tail = numbered_lines(2, 100);
  const Case cases[] = {
      // The body ends with the closing brace on its own line.
      {SymbolLanguage::Rust, "fn a() {\n    if x {\n        y();\n    }\n}\nfn b() {}\n", 1,
       "fn a() {\n    if x {\n        y();\n    }\n}"},
      // Braces in literals and comments do not count.
      {SymbolLanguage::Rust,
       "fn a() {\n    let s = \"}\\\"}\";\n    let c = '}';\n    // }\n    /* }\n    } */\n}\nfn b() {}", 1,
       "fn a() {\n    let s = \"}\\\"}\";\n    let c = '}';\n    // }\n    /* }\n    } */\n}"},
      {SymbolLanguage::JavaScript, "const f = () => {\n  return `}${x}`;\n};\nlet y;", 1,
       "const f = () => {\n  return `}${x}`;\n};"},
      // Java: the brace on the line after the signature.
      {SymbolLanguage::Java, "class A {\n    void run()\n    {\n        go();\n    }\n}", 2,
       "    void run()\n    {\n        go();\n    }"},
      // A one-line body.
      {SymbolLanguage::C, "int one(void) { return 1; }\nint two(void) { return 2; }", 2,
       "int two(void) { return 2; }"},
      // A prototype with no brace in reach gives 80 lines.
      {SymbolLanguage::C, "void f(void)\n" + prototype_tail, 1,
       "void f(void)\n" + numbered_lines(2, 80).substr(0, numbered_lines(2, 80).size() - 1)},
      // Fewer at the end of the file.
      {SymbolLanguage::Go, "x\nfunc f()\nA\nB", 2, "func f()\nA\nB"},
      // A body that never closes falls back to 80 lines too.
      {SymbolLanguage::Rust, "fn open() {\n" + numbered_lines(2, 90), 1,
       "fn open() {\n" + numbered_lines(2, 80).substr(0, numbered_lines(2, 80).size() - 1)},
      {SymbolLanguage::Rust, "fn a() {}", 0, std::nullopt},
      {SymbolLanguage::Rust, "fn a() {}\n", 2, std::nullopt},
      {SymbolLanguage::None, "fn a() {}", 1, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cut_definition_from_text(c.lang, c.text, c.line), c.want) << c.text.substr(0, 40);
}

TEST(SymbolSource, BraceFoundWithinThirtyTwoLines) {
  // A brace on the 32nd line of the definition still opens the body; one
  // on the 33rd does not.
  std::string at_32 = "void f(void)\n";
  for (int i = 0; i < 30; ++i) at_32 += "x\n";
  const std::string near = at_32 + "{\n}\n" + numbered_lines(1, 100);
  EXPECT_EQ(cut_definition_from_text(SymbolLanguage::C, near, 1)->size(),
            std::string("void f(void)\n").size() + 30 * 2 + 2 + 1);
  const std::string far = "void f(void)\nx\n" + near.substr(std::string("void f(void)\n").size());
  const auto cut = cut_definition_from_text(SymbolLanguage::C, far, 1);
  int lines = 1;
  for (char c : *cut) lines += c == '\n';
  EXPECT_EQ(lines, 80);
}

TEST(SymbolSource, PythonBodies) {
  const std::string text =
      "class A:\n"
      "    def first(self):\n"
      "        x = 1\n"
      "\n"
      "        return x\n"
      "\n"
      "   \n"
      "    def second(self):\n"
      "        pass\n"
      "\n"
      "\n";
  EXPECT_EQ(cut_definition_from_text(SymbolLanguage::Python, text, 2),
            "    def first(self):\n        x = 1\n\n        return x");
  EXPECT_EQ(cut_definition_from_text(SymbolLanguage::Python, text, 8), "    def second(self):\n        pass");
  EXPECT_EQ(cut_definition_from_text(SymbolLanguage::Python, text, 1), text.substr(0, text.find("pass") + 4));
  EXPECT_EQ(cut_definition_from_text(SymbolLanguage::Python, "def f(): pass\nx = 1\n", 1), "def f(): pass");
}

TEST(SymbolSource, ReadsOnlyInsideTheWorkspace) {
  test::TempDir dir;
  const fs::path root = dir / "ws";
  fs::create_directories(root / "src");
  fs::create_directories(dir / "outside");
  test::write_file(root / "src" / "lib.rs", "// lib\nfn inside() {\n}\n");
  test::write_file(dir / "outside" / "x.rs", "// out\nfn secret() {\n}\n");
  test::write_file(dir / "outside" / "bad.rs", "fn a() {}\n\xff\xfe\n");

  SymbolRecord rec{"inside", "src/lib.rs", "fn inside() {", 2, SymbolKind::Function};
  EXPECT_EQ(cut_definition_body(root, rec), "fn inside() {\n}");

  // The file was swapped for a link to outside after it was indexed.
  fs::remove(root / "src" / "lib.rs");
  fs::create_symlink(dir / "outside" / "x.rs", root / "src" / "lib.rs");
  EXPECT_EQ(cut_definition_body(root, rec), std::nullopt);

  // A folder link on the way out is refused the same way.
  fs::create_directory_symlink(dir / "outside", root / "linked");
  rec.path = "linked/x.rs";
  EXPECT_EQ(cut_definition_body(root, rec), std::nullopt);
  rec.path = "../outside/x.rs";
  EXPECT_EQ(cut_definition_body(root, rec), std::nullopt);

  // A link that stays inside is fine; a root reached through a link too.
  test::write_file(root / "real.rs", "// r\nfn inside() {\n}\n");
  fs::create_symlink(root / "real.rs", root / "alias.rs");
  rec.path = "alias.rs";
  EXPECT_EQ(cut_definition_body(root, rec), "fn inside() {\n}");
  fs::create_directory_symlink(root, dir / "ws-link");
  EXPECT_EQ(cut_definition_body(dir / "ws-link", rec), "fn inside() {\n}");

  // Not UTF-8, not a source file, missing.
  EXPECT_EQ(cut_definition_body(dir / "outside", SymbolRecord{"a", "bad.rs", "", 1, SymbolKind::Function}),
            std::nullopt);
  test::write_file(root / "notes.txt", "fn inside() {\n}\n");
  EXPECT_EQ(cut_definition_body(root, SymbolRecord{"a", "notes.txt", "", 1, SymbolKind::Function}), std::nullopt);
  EXPECT_EQ(cut_definition_body(root, SymbolRecord{"a", "gone.rs", "", 1, SymbolKind::Function}), std::nullopt);
}

TEST(SymbolSource, ReadDescriptorGrowsPastTheHintUpToTheLimit) {
  test::TempDir dir;
  const std::string data(100 * 1024 + 7, 'x');
  test::write_file(dir / "f", data);
  const struct {
    std::size_t hint, limit;
    bool whole;
  } cases[] = {{10, SIZE_MAX, true}, {0, data.size(), true}, {data.size(), data.size() - 1, false},
               {1, 50 * 1024, false}, {data.size() * 2, data.size(), true}};
  for (const auto& c : cases) {
    const int fd = ::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto got = read_descriptor(fd, c.hint, c.limit);
    ::close(fd);
    if (c.whole) {
      EXPECT_EQ(got, data) << c.hint << " " << c.limit;
    } else {
      EXPECT_EQ(got, std::nullopt) << c.hint << " " << c.limit;
    }
  }
}
