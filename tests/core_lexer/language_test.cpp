/*
 * Pins three lookups: path to language number, code point to display width, and language id to
 * lexer object. The path tests compare plain integers, so renumbering the language enum breaks
 * them even when each extension still maps to the right name. The edge test for widths derives its
 * answers from range lists kept as text, which parse_ranges turns into inclusive pairs. The lexer
 * table test depends on the numbering too, because a row's position in its array is the language
 * id.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <typeinfo>

#include "core/lexer/c_lexer.h"
#include "core/lexer/char_width.h"
#include "core/lexer/css_lexer.h"
#include "core/lexer/html_lexer.h"
#include "core/lexer/js_lexer.h"
#include "core/lexer/json_lexer.h"
#include "core/lexer/language.h"
#include "core/lexer/lexer.h"
#include "core/lexer/markdown_lexer.h"
#include "core/lexer/python_lexer.h"
#include "core/lexer/rust_lexer.h"
#include "core/lexer/toml_lexer.h"

using namespace kelvra;

namespace {

int lang(std::string_view path) { return static_cast<int>(language_from_path(path)); }

}  // namespace

// Only the last path component counts, and 12 is the answer when it has no known extension. A
// leading dot does not start an extension, so .gitignore gives 12, while .a.rs has the stem .a and
// gives 1. Drive and share prefixes are cut off first: C:.rs leaves just .rs and gives 12.
// Trailing separators and a trailing single dot are ignored, so dir.py/ gives 2, but a final
// double dot is a component of its own and gives 12.
TEST(LanguageFromPath, FileNamesAndPrefixes) {
  struct Case {
    std::string_view path;
    int id;
  } cases[] = {
      {"Makefile", 12}, {".gitignore", 12}, {"notes.", 12}, {"a/..", 12}, {"..", 12},
      {"...", 12}, {"", 12}, {"/", 12}, {"\\", 12}, {"C:", 12}, {"C:\\", 12}, {"C:/", 12},
      {"C:\\proj\\main.RS", 1}, {"C:main.rs", 1}, {"C:.rs", 12}, {"README.Markdown", 8},
      {"a.b\\c", 12}, {"a.b/c", 12}, {"dir.py/", 2}, {"src/./x.py/.", 2}, {"x.py/..", 12},
      {"page.cshtml", 10}, {"logo.SVG", 13}, {"archive.tar.gz", 12}, {".a.rs", 1},
      {"/home/u/.config/app.conf", 9}, {"mixed\\sep/file.Go", 5},
      {"\\\\server\\share", 12}, {"\\\\server\\share\\", 12}, {"\\\\server\\share\\x.go", 5},
      {"//server/share", 12}, {"\\\\?\\C:\\x.java", 6}, {"\\\\?\\C:", 12},
      {"\\\\?\\UNC\\srv\\sh", 12}, {"\\\\?\\UNC\\srv\\sh\\y.json", 7}, {"\\\\.\\COM1", 12},
      {"\\\\.\\pipe\\p.md", 8},
      // Only the extension has to be valid UTF-8.
      {"x.r\xFFs", 12}, {"x\xFF.rs", 1},
      // Full Unicode lower-casing: the Kelvin sign becomes k; dotted capital I
      // becomes i with a combining dot, which matches nothing.
      {"NOTES.MAR\u212ADOWN", 8}, {"SETUP.\u0130NI", 12}, {"x.\uFF30\uFF39", 12},
  };
  for (const Case& c : cases) EXPECT_EQ(lang(c.path), c.id) << c.path;
}

TEST(LanguageFromPath, EveryExtensionInAnyCase) {
  const std::pair<int, std::string_view> table[] = {
      {0, "c h m cc mm cpp hpp cxx"},
      {1, "rs"},
      {2, "py pyw pyi pyx pxd"},
      {3, "js es jsx mjs cjs es6"},
      {4, "ts tsx mts cts"},
      {5, "go"},
      {6, "java"},
      {7, "json jsonc jsonl"},
      {8, "md mdx markdown"},
      {9, "toml conf ini cfg config"},
      {10, "j2 htm vue ftl njk hbs ejs erb pug html wxml axml haml jade xhtml jinja razor svelte "
           "liquid cshtml mustache handlebars"},
      {11, "css scss sass less styl wxss acss stylus"},
      {13, "png jpg gif bmp ico svg tif raw psd jpeg webp tiff"},
  };
  // Counts the words actually read, so a lost row, or an extension added without raising the
  // total, fails the comparison with 79.
  int count = 0;
  for (const auto& [id, list] : table) {
    std::istringstream in{std::string(list)};
    for (std::string ext; in >> ext; ++count) {
      std::string upper = ext;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_EQ(lang("dir/file." + ext), id) << ext;
      EXPECT_EQ(lang("FILE." + upper), id) << upper;
      EXPECT_EQ(lang("backup." + ext + "~"), 12) << ext;
    }
  }
  EXPECT_EQ(count, 79);
  EXPECT_EQ(lang("a.txt"), 12);
  EXPECT_EQ(lang("a.rst"), 12);
}

namespace {

// The width ranges as they are written down for the editor's layout.
constexpr std::string_view kZeroWidthText =
    "U+0000–U+0008, U+000A–U+001F, U+007F–U+009F, U+0300–U+036F, U+0591–U+05BD, U+05BF, "
    "U+05C1–U+05C2, U+05C4–U+05C5, U+05C7, U+0610–U+061A, U+064B–U+065F, U+0670, "
    "U+06D6–U+06DC, U+06DF–U+06E4, U+06E7–U+06E8, U+06EA–U+06ED, U+0711, U+0730–U+074A, "
    "U+07A6–U+07B0, U+07EB–U+07F3, U+0816–U+0819, U+081B–U+0823, U+0825–U+0827, "
    "U+0829–U+082D, U+0859–U+085B, U+08D4–U+08E1, U+08E3–U+0902, U+093A, U+093C, "
    "U+0941–U+0948, U+094D, U+0951–U+0957, U+0962–U+0963, U+0981, U+09BC, U+09C1–U+09C4, "
    "U+09CD, U+09E2–U+09E3, U+0A01–U+0A02, U+0A3C, U+0A41–U+0A42, U+0A47–U+0A48, "
    "U+0A4B–U+0A4D, U+0A51, U+0A70–U+0A71, U+0A75, U+0A81–U+0A82, U+0ABC, U+0AC1–U+0AC5, "
    "U+0AC7–U+0AC8, U+0ACD, U+0AE2–U+0AE3, U+0B01, U+0B3C, U+0B3F, U+0B41–U+0B44, U+0B4D, "
    "U+0B56, U+0B62–U+0B63, U+0B82, U+0BC0, U+0BCD, U+0C00, U+0C3E–U+0C40, U+0C46–U+0C48, "
    "U+0C4A–U+0C4D, U+0C55–U+0C56, U+0C62–U+0C63, U+0C81, U+0CBC, U+0CBF, U+0CC6, "
    "U+0CCC–U+0CCD, U+0CE2–U+0CE3, U+0D00–U+0D01, U+0D3B–U+0D3C, U+0D41–U+0D44, U+0D4D, "
    "U+0D62–U+0D63, U+0DCA, U+0DD2–U+0DD4, U+0DD6, U+0E31, U+0E34–U+0E3A, U+0E47–U+0E4E, "
    "U+0EB1, U+0EB4–U+0EB9, U+0EBB–U+0EBC, U+0EC8–U+0ECD, U+0F18–U+0F19, U+0F35, U+0F37, "
    "U+0F39, U+0F71–U+0F7E, U+0F80–U+0F84, U+0F86–U+0F87, U+0F8D–U+0F97, U+0F99–U+0FBC, "
    "U+0FC6, U+180B–U+180D, U+180F, U+1AB0–U+1AFF, U+1DC0–U+1DFF, U+200B–U+200F, "
    "U+202A–U+202E, U+2060–U+2064, U+2066–U+206F, U+20D0–U+20FF, U+302A–U+302D, "
    "U+3099–U+309A, U+FE00–U+FE0F, U+FE20–U+FE2F, U+FEFF, U+1D167–U+1D169, U+1D17B–U+1D182, "
    "U+1D185–U+1D18B, U+1D1AA–U+1D1AD, U+E0100–U+E01EF";
// Shares no character with the zero-width list: U+302A to U+302D and U+3099 to U+309A are left out
// here. U+30FB is in neither list and so gets width 1.
constexpr std::string_view kWideText =
    "U+2600–U+27BF, U+3000–U+3029, U+302E–U+303E, U+3041–U+3096, U+30A1–U+30FA, "
    "U+30FC–U+30FF, U+3105–U+312F, U+3131–U+318E, U+3400–U+4DBF, U+4E00–U+A4CF, "
    "U+AC00–U+D7A3, U+F900–U+FAFF, U+FE30–U+FE4F, U+FF01–U+FF60, U+FFE0–U+FFE6, "
    "U+1F1E6–U+1F1FF, U+1F300–U+1F64F, U+1F680–U+1F6FF, U+1F900–U+1F9FF, U+1FA70–U+1FAFF, "
    "U+20000–U+2FFFD, U+30000–U+3FFFD";

// Returns inclusive pairs in text order; a single entry such as U+05BF becomes a pair with both
// ends equal. An entry without hex digits makes std::stoul throw, which fails the test.
std::vector<std::pair<char32_t, char32_t>> parse_ranges(std::string_view text) {
  std::vector<std::pair<char32_t, char32_t>> out;
  std::size_t i = 0;
  // Moves the caller's position past the prefix and the digits. std::stoul stops at the first
  // character that is not a hex digit, here a dash, a comma or the end, and len reports how far it
  // read.
  const auto hex_at = [&](std::size_t& p) {
    p += 2;  // "U+"
    std::size_t len = 0;
    const char32_t v = static_cast<char32_t>(std::stoul(std::string(text.substr(p)), &len, 16));
    p += len;
    return v;
  };
  while (i < text.size()) {
    const char32_t lo = hex_at(i);
    char32_t hi = lo;
    // The en dash takes three bytes in UTF-8, hence the length of both the comparison and the
    // skip. After the last entry substr yields an empty view.
    if (text.substr(i, 3) == "–") {
      i += 3;
      hi = hex_at(i);
    }
    out.emplace_back(lo, hi);
    if (text.substr(i, 2) == ", ") i += 2;
  }
  return out;
}

}  // namespace

// These widths are written out by hand, independent of the range lists. Several sit just outside a
// wide range, such as U+FF61 after U+FF60 and U+2FFFE after U+2FFFD. A surrogate and a value above
// U+10FFFF must give 1 instead of failing.
TEST(CharDisplayWidth, NamedCharacters) {
  struct Case {
    char32_t ch;
    int width;
  } cases[] = {
      {U'\t', 4}, {U'\n', 0}, {U'\r', 0}, {0, 0}, {U' ', 1}, {U'a', 1}, {0x7F, 0}, {0x9F, 0},
      {0xA0, 1}, {0xAD, 1}, {0xE9, 1}, {0x200B, 0}, {0x3000, 2}, {0x30FB, 1}, {0xFF61, 1},
      {0x1F600, 2}, {0xE0001, 1}, {0x10FFFF, 1}, {0x1100, 1}, {0x115F, 1}, {0x1F7E0, 1},
      {0x4E2D, 2}, {0xFE0F, 0}, {0xFEFF, 0}, {0x2FFFE, 1}, {0xD800, 1}, {0x110000, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(char_display_width(c.ch), c.width) << std::hex << static_cast<std::uint32_t>(c.ch);
  }
}

// Each listed range holds at both ends, and the characters just outside it
// fall to the next rule unless a neighbouring range claims them.
TEST(CharDisplayWidth, ListedRangesAndTheirEdges) {
  const auto zero = parse_ranges(kZeroWidthText);
  const auto wide = parse_ranges(kWideText);
  // A range dropped while parsing would never be probed and so would go unnoticed; the counts stop
  // the test in that case.
  ASSERT_EQ(zero.size(), 118u);
  ASSERT_EQ(wide.size(), 22u);
  // Tab has to come first: it lies in the gap between U+0008 and U+000A, is probed as a neighbour
  // of both ranges, and would otherwise be expected to have width 1.
  const auto expected = [&](char32_t ch) {
    if (ch == U'\t') return 4;
    for (auto [lo, hi] : zero) {
      if (ch >= lo && ch <= hi) return 0;
    }
    for (auto [lo, hi] : wide) {
      if (ch >= lo && ch <= hi) return 2;
    }
    return 1;
  };
  for (const auto* list : {&zero, &wide}) {
    for (auto [lo, hi] : *list) {
      const char32_t mid = lo + (hi - lo) / 2;
      // The outer two probes may land in another range, which is why expected() searches both
      // lists: one past U+3029 is U+302A, with width 0. For the range starting at U+0000, lo - 1
      // wraps to 0xFFFFFFFF, which must give width 1 like other values outside the lists.
      for (char32_t ch : {char32_t(lo - 1), lo, mid, hi, char32_t(hi + 1)}) {
        EXPECT_EQ(char_display_width(ch), expected(ch))
            << std::hex << static_cast<std::uint32_t>(ch);
      }
    }
  }
}

TEST(LexerTable, PicksOneLexerPerLanguage) {
  const std::type_info* want[] = {
      &typeid(CLexer),     &typeid(RustLexer),     &typeid(PythonLexer), &typeid(JsLexer),
      &typeid(JsLexer),    &typeid(CLexer),        &typeid(CLexer),      &typeid(JsonLexer),
      &typeid(MarkdownLexer), &typeid(TomlLexer),  &typeid(HtmlLexer),   &typeid(CssLexer),
      &typeid(PlainLexer), &typeid(PlainLexer),
  };
  // Adding a language without a row here stops the build, so the loop cannot index past the array.
  static_assert(std::size(want) == kLanguageCount);
  for (std::size_t i = 0; i < kLanguageCount; ++i) {
    // Binding to the base reference lets typeid report the dynamic type of the object behind it.
    const Lexer& l = lexer_for(static_cast<LanguageId>(i));
    EXPECT_EQ(typeid(l), *want[i]) << i;
  }
  // Shared languages share one object.
  EXPECT_EQ(&lexer_for(LanguageId::C), &lexer_for(LanguageId::Go));
  EXPECT_EQ(&lexer_for(LanguageId::C), &lexer_for(LanguageId::Java));
  EXPECT_EQ(&lexer_for(LanguageId::JavaScript), &lexer_for(LanguageId::TypeScript));
  EXPECT_EQ(&lexer_for(LanguageId::PlainText), &lexer_for(LanguageId::Image));
  // A byte outside the table is plain text rather than a stray read.
  EXPECT_EQ(typeid(lexer_for(static_cast<LanguageId>(200))), typeid(PlainLexer));
}

TEST(LexerTable, PlainLexerCoversTheText) {
  const auto tokens = lexer_for(LanguageId::PlainText).tokenize("hello world");
  ASSERT_EQ(tokens.size(), 1u);
  // The outer parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(tokens[0], (Token{0, 11, 0, TokenKind::Text}));
  EXPECT_TRUE(lexer_for(LanguageId::Image).tokenize("").empty());
}
