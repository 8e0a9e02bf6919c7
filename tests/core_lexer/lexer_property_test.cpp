// For any bytes at all, every lexer returns tokens in order, without overlap,
// inside the text and never ending inside a well-formed UTF-8 sequence; all but
// HTML tile the text, and HTML leaves only tag blanks uncovered.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "core/lexer/c_lexer.h"
#include "core/lexer/css_lexer.h"
#include "core/lexer/html_lexer.h"
#include "core/lexer/js_lexer.h"
#include "core/lexer/json_lexer.h"
#include "core/lexer/markdown_lexer.h"
#include "core/lexer/python_lexer.h"
#include "core/lexer/rust_lexer.h"
#include "core/lexer/toml_lexer.h"

using namespace kelvra;

namespace {

// The lexer is held by reference and identified by address: violation() compares it with kHtml and
// kMarkdown to choose the rules. A row built on another HtmlLexer object would therefore be held
// to gapless tiling and fail on the blanks inside tags.
struct Subject {
  const char* name;
  const Lexer& lexer;
  std::set<int> kinds;  // the kinds this lexer may produce
};

const CLexer kC;
const RustLexer kRust;
const PythonLexer kPython;
const JsLexer kJs;
const JsonLexer kJson;
const TomlLexer kToml;
const MarkdownLexer kMarkdown;
const HtmlLexer kHtml;
const CssLexer kCss;
const PlainLexer kPlain;

// The sets hold TokenKind values as plain integers, so inserting a kind in the middle of that enum
// shifts their meaning and calls for new numbers here.
const std::vector<Subject>& subjects() {
  static const std::vector<Subject> list = {
      {"c", kC, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 25, 26, 27}},
      {"rust", kRust, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 14, 15, 25, 26, 27}},
      {"python", kPython, {0, 1, 2, 4, 5, 8, 9, 12, 18, 25, 26, 27}},
      {"js", kJs, {0, 1, 2, 4, 5, 6, 8, 9, 12, 17, 18, 25, 26, 27}},
      {"json", kJson, {0, 1, 2, 4, 9, 23, 25, 27}},
      {"toml", kToml, {0, 1, 2, 4, 5, 9, 24, 25, 26, 27}},
      {"markdown", kMarkdown, {9, 19, 20, 21, 22, 26, 27}},
      {"html", kHtml, {0, 1, 2, 6, 8, 9, 11, 27}},
      {"css", kCss, {0, 1, 2, 4, 6, 8, 9, 10, 11, 13, 25, 26, 27}},
      {"plain", kPlain, {27}},
  };
  return list;
}

// Narrower than std::isspace, which also accepts the vertical tab; an uncovered vertical tab is
// reported as a violation.
bool is_tag_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string escaped(std::string_view s) {
  std::string out;
  // Going through unsigned char keeps bytes from 0x80 up positive, so 0xC3 prints as two hex
  // digits instead of a sign-extended value. The backslash is escaped as well, which keeps a
  // literal one distinct from an escape.
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

// Empty when the tokens keep every rule; else what broke.
std::string violation(const Subject& s, std::string_view text, const std::vector<Token>& tokens) {
  const std::size_t n = text.size();
  // Positions strictly inside a well-formed sequence.
  std::vector<bool> interior(n + 1, false);
  // For a two-byte character at 0 only interior[1] is set, so a token may begin or end at 0 or 2
  // but not at 1. When utf8_decode reports length 0 the loop steps one byte, which guarantees
  // progress and leaves broken bytes free to be split anywhere. The extra element makes an end
  // equal to n a valid index.
  for (std::size_t i = 0; i < n;) {
    char32_t cp;
    const std::size_t len = utf8_decode(text, i, cp);
    for (std::size_t k = 1; k < len; ++k) interior[i + k] = true;
    i += len == 0 ? 1 : len;
  }
  const bool tiles = &s.lexer != &kHtml;
  std::size_t prev_end = 0;
  for (std::size_t t = 0; t < tokens.size(); ++t) {
    const Token& tok = tokens[t];
    // Widening before the addition keeps the sum from wrapping at 32 bits where std::size_t is
    // wider, so a huge length is still caught by the bounds check.
    const std::size_t start = tok.start, end = std::size_t{tok.start} + tok.length;
    const std::string at = "token " + std::to_string(t) + " ";
    if (tok.length == 0) return at + "is empty";
    // This has to come before the reads of text and interior below. Together with the length check
    // it ensures that start is below end and end is at most n.
    if (end > n) return at + "ends past the text";
    if (start < prev_end) return at + "overlaps the one before";
    if (tiles && start != prev_end) return at + "leaves a gap";
    for (std::size_t i = prev_end; i < start; ++i) {
      if (!is_tag_blank(text[i])) return at + "leaves a non-blank byte uncovered";
    }
    if (interior[start] || interior[end]) return at + "splits a UTF-8 sequence";
    const int kind = static_cast<int>(tok.kind);
    if (!s.kinds.contains(kind)) return at + "has kind " + std::to_string(kind);
    // Markdown headings carry their level 1-6, emphasis its marker count 1-3.
    int max_detail = 0;
    if (&s.lexer == &kMarkdown && tok.kind == TokenKind::Heading) max_detail = 6;
    if (&s.lexer == &kMarkdown && tok.kind == TokenKind::Emphasis) max_detail = 3;
    // With a maximum of 0 only detail 0 passes. With 6, the values 1 to 6 pass, and the second
    // half of the condition rejects a heading with detail 0.
    if (tok.detail > max_detail || (max_detail > 0 && tok.detail == 0)) {
      return at + "has detail " + std::to_string(tok.detail);
    }
    prev_end = end;
  }
  if (tiles && prev_end != n) return "the tokens stop before the end";
  // Does work only for HTML, as the other lexers have already been required to reach n.
  for (std::size_t i = prev_end; i < n; ++i) {
    if (!is_tag_blank(text[i])) return "a non-blank tail is uncovered";
  }
  return {};
}

// Runs every lexer over the text; false (after reporting) at the first fault.
bool check_all(std::string_view text) {
  for (const Subject& s : subjects()) {
    const std::vector<Token> tokens = s.lexer.tokenize(text);
    const std::string v = violation(s, text, tokens);
    if (!v.empty()) {
      ADD_FAILURE() << s.name << ": " << v << "\ninput: \"" << escaped(text) << "\"";
      return false;
    }
    // A repeat on the same object exposes state carried from one call to the next, since the
    // subjects are shared by all tests here.
    if (s.lexer.tokenize(text) != tokens) {
      ADD_FAILURE() << s.name << ": a second call differs\ninput: \"" << escaped(text) << "\"";
      return false;
    }
  }
  return true;
}

// Pieces that open, close or bend some lexer's rules, plus broken and whole
// multi-byte characters.
const std::vector<std::string> kFragments = {
    "/*", "*/", "//", "///", "/", "#", "#[", "#!", "'", "\"", "\"\"\"", "'''", "`", "```", "${",
    "{", "}", "[", "]", "[[", "]]", "(", ")", "<", ">", "</", "<!--", "-->", "=", "==", "!",
    "&", "&amp;", ";", ":", ".", "..", ",", "\\", "\n", " ", "\t", "\r", "\f", "*", "**", "***",
    "_", "__", "-", "--", "+", "- ", "* ", "1. ", "0x", "0b", "1e", "12", "3.5", "n", "abc",
    "f'", "F\"", "r#", "'a", "macro_", "true", "null", "@media", "!important", "#fff", "a:",
    "b(", "é", "中", "😀", "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\x80", "\xBF", "\xFF", "\xC0\x80",
    "\xED\xA0\x80", "\x00", "<a b='", "x=y", "%",
};

}  // namespace

// The fixed seed repeats the same inputs on each run with a given standard library; the
// distributions may map the generator's output differently in another one. Length 0 is in range,
// so empty text is tried as well.
TEST(LexerProperties, RandomBytes) {
  std::mt19937_64 rng(20240611);
  std::uniform_int_distribution<int> len_dist(0, 48), byte_dist(0, 255);
  for (int iter = 0; iter < 4000; ++iter) {
    std::string text(static_cast<std::size_t>(len_dist(rng)), '\0');
    for (char& c : text) c = static_cast<char>(byte_dist(rng));
    // ADD_FAILURE does not end a test, so the test returns by itself to avoid thousands of
    // follow-up reports.
    if (!check_all(text)) return;
  }
}

TEST(LexerProperties, FragmentSoup) {
  std::mt19937_64 rng(77);
  // Both bounds of the distribution are inclusive, hence size() - 1.
  std::uniform_int_distribution<std::size_t> count_dist(0, 24), pick(0, kFragments.size() - 1);
  for (int iter = 0; iter < 8000; ++iter) {
    std::string text;
    for (std::size_t k = count_dist(rng); k > 0; --k) text += kFragments[pick(rng)];
    if (!check_all(text)) return;
  }
}

TEST(LexerProperties, EveryCutOfRealLines) {
  const std::string lines[] = {
      "#include <stdio.h> /* c */ int main(void) { return 0x1f + 'a' >> 2; } // end",
      "#[derive(Debug)] pub fn f<'a>(x: &'a str) -> Vec<u8> { println!(\"{}\", x); r#raw }",
      "@dataclass\nclass A(B): x: int = f\"{a!r}\" + '''doc''' # note 1_000.5j",
      "const re = /[a-z]+\\//gi, t = `a ${ {b: `c`} } d`; x >>>= 1n ?? y?.z",
      "{\"key\": [true, null, -1.5e+3, \"s\\\"q\"], \"k2\" : {}}",
      "[[servers]] name = \"a\" # c\nip = '10.0.0.1' date = 1979-05-27T07:32:00Z",
      "# Title\n- item *em* **strong** ***both*** [link](http://x) `code` <b>x</b> 1. y ```js",
      "<!DOCTYPE html><a href=\"x\" b='y' c=z d/>&amp; &x<!-- c --><br/ >",
      "@media (min-width: 10px) { a.b:hover > c { color: #fff; width: calc(100% - -.5em) } }",
      "中文 😀 é\xC3\xA9 mixed \xE4\xB8 broken",
  };
  // Every prefix and suffix: constructs cut off at any byte, inside characters too.
  for (const std::string& line : lines) {
    // Running i up to size() itself adds the whole line as a prefix and the empty text as a
    // suffix. A prefix is a view with the rest of the line right behind it in memory, so a lexer
    // must stop at the view's size and not wait for a terminating zero.
    for (std::size_t i = 0; i <= line.size(); ++i) {
      if (!check_all(std::string_view(line).substr(0, i))) return;
      if (!check_all(std::string_view(line).substr(i))) return;
    }
  }
}

// Long runs of one marker keep their shape (and finish: the Markdown rules
// that would rescan a run settle it at once).
TEST(LexerProperties, LongRunsOfOneByte) {
  // No time limit is checked: a rule that turns quadratic on 20000 markers shows up only as a slow
  // test. The two-byte unit doubles the input to 40000 bytes.
  for (const char* unit :
       {"#", "*", "_", "[", "1", "<", "`", "'", "/", "\"", "-", "{", "}", "é"}) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += unit;
    if (!check_all(text)) return;
  }
}
