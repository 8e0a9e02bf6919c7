// Line diffs, reply styling, fence words and file names, time texts and the
// colouring of code blocks.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <string>

#include "ai_panel/code_highlight.h"
#include "ai_panel/line_diff.h"
#include "ai_panel/reply_layout.h"

namespace kelvra {
namespace {

// Writes a diff as one digit per line: 0 for unchanged, 1 for inserted, 2 for deleted. "0210" is
// thus a kept line, a deletion, its replacement and another kept line.
std::string kinds(const std::vector<DiffLine>& d) {
  std::string out;
  for (const auto& l : d) out += static_cast<char>('0' + l.kind);
  return out;
}

// The range excludes to, so lines_of(1, 9999) gives 9998 lines.
std::string lines_of(int from, int to, const std::string& tag = "l") {
  std::string s;
  for (int i = from; i < to; ++i) s += fmt::format("{}{}\n", tag, i);
  return s;
}

TEST(LineDiff, DesignedCases) {
  struct Case {
    std::string old_text, new_text, kinds;
  } cases[] = {
      {"a\nb\nc", "a\nb\nc", "000"},
      {"", "x\ny\n", "11"},
      {"x\ny", "", "22"},
      {"a\nb\nc", "a\nx\nc", "0210"},
      {"a\r\nb\n", "a\nb", "00"},
      {"a\nb\n", "b\nc\n", "201"},
  };
  // The row with "\r\n" shows that a carriage return does not make lines differ, and that a final
  // line feed adds no empty line.
  for (const auto& c : cases) {
    const auto d = line_diff(c.old_text, c.new_text);
    EXPECT_EQ(kinds(d), c.kinds) << c.old_text << " | " << c.new_text;
  }
  const auto d = line_diff("a\nb\nc", "a\nx\nc");
  EXPECT_EQ(d[1].text, "b");
  EXPECT_EQ(d[2].text, "x");
  EXPECT_EQ(diff_change_counts(d), (std::pair<std::size_t, std::size_t>{1, 1}));
  EXPECT_EQ(diff_change_counts(line_diff("q\n", "q\n")), (std::pair<std::size_t, std::size_t>{0, 0}));
}

// Every 7th line of a block differs: the minimal diff replaces just those.
std::pair<std::string, std::string> sparse_change(int n) {
  std::string a, b;
  for (int i = 0; i < n; ++i) {
    a += fmt::format("line {}\n", i);
    b += i % 7 == 3 ? fmt::format("changed {}\n", i) : fmt::format("line {}\n", i);
  }
  // The differing head and tail keep the two texts from sharing a first or last line. The whole n
  // + 2 lines must then be compared, which is how 598 becomes 600.
  return {"head-old\n" + a + "tail-old\n", "head-new\n" + b + "tail-new\n"};
}

TEST(LineDiff, TableAndMyersAgreeAroundTheBound) {
  for (int n : {598, 698}) {  // middles of 600 × 600 (table) and 700 × 700 (Myers)
    auto [a, b] = sparse_change(n);
    const auto d = line_diff(a, b);
    const std::size_t changed = 2 + static_cast<std::size_t>((n + 3) / 7);
    EXPECT_EQ(diff_change_counts(d), (std::pair{changed, changed})) << n;
    // Rebuilding both sides from the diff gives the texts back, and every
    // run lists its deletions before its insertions.
    std::string old_back, new_back;
    std::uint8_t prev = 0;
    for (const auto& l : d) {
      // Inserted lines are missing from the old text and deleted ones from the new, so each side
      // skips one kind.
      if (l.kind != 1) old_back += l.text + "\n";
      if (l.kind != 2) new_back += l.text + "\n";
      EXPECT_FALSE(prev == 1 && l.kind == 2) << n;
      prev = l.kind;
    }
    EXPECT_EQ(old_back, a);
    EXPECT_EQ(new_back, b);
  }
}

TEST(LineDiff, LargeFileChangedAtBothEndsIsMinimal) {
  // 9998 shared lines between two changed ends: the diff has 9998 + 2 + 2 = 10002 lines. With no
  // common first or last line, trimming the ends alone could not find this.
  const std::string base = lines_of(1, 9999);
  const auto d = line_diff("first\n" + base + "last\n", "FIRST\n" + base + "LAST\n");
  EXPECT_EQ(diff_change_counts(d), (std::pair<std::size_t, std::size_t>{2, 2}));
  EXPECT_EQ(d.size(), 10002u);
  EXPECT_EQ(kinds({d.front(), d[1]}), "21");
  // The replacement baseline would have shown the whole middle.
  EXPECT_EQ(diff_change_counts(replacement_diff("first\n" + base + "last\n", "FIRST\n" + base + "LAST\n")).first,
            10000u);
}

TEST(LineDiff, UnrelatedLargeBlocksFallBackToReplacementPastTheCap) {
  // The tags make every line unique to its side, so nothing matches and the result is 6000
  // deletions followed by 6000 insertions.
  const std::string a = lines_of(0, 6000, "a"), b = lines_of(0, 6000, "b");
  const auto d = line_diff(a, b);
  EXPECT_EQ(d.size(), 12000u);
  EXPECT_EQ(d.front().kind, 2);
  EXPECT_EQ(d.back().kind, 1);
}

TEST(ReplyLayout, StylesLines) {
  // A heading needs a space after its marks, so "#标题" stays as written. Both bullet signs become
  // the same dot, indentation is dropped, and a backtick without a partner stays in the text.
  StyledText t = layout_reply_lines("## 标题\n#标题\n- item\n  * item\nuse `git status` now\na ` b");
  EXPECT_EQ(t.text, "标题\n#标题\n• item\n• item\nuse git status now\na ` b");
  ASSERT_EQ(t.headings.size(), 1u);
  EXPECT_EQ(t.headings[0], (HeadingRange{0, 2, 15.0f}));
  ASSERT_EQ(t.code.size(), 1u);
  // Ranges count UTF-16 units of the styled text, after the marks are removed. The code starts at
  // unit 25 here, while its UTF-8 byte offset would be 37.
  const std::u16string_view u = u"标题\n#标题\n• item\n• item\nuse ";
  EXPECT_EQ(t.code[0], (Utf16Range{static_cast<std::uint32_t>(u.size()), 10}));

  StyledText b = layout_reply_lines("**bold** and **open");
  EXPECT_EQ(b.text, "bold and **open");
  EXPECT_EQ(b.bold, (std::vector<Utf16Range>{{0, 4}}));
  // An emoji counts two units; "****" disappears.
  StyledText e = layout_reply_lines("😀 **x** ****");
  EXPECT_EQ(e.text, "😀 x ");
  // The emoji's two units and the space put the x at 3.
  EXPECT_EQ(e.bold, (std::vector<Utf16Range>{{3, 1}}));
}

TEST(ReplyLayout, FencesAndFileNames) {
  // The path may follow a colon or a space. A language alone, fewer than three backticks or a path
  // containing a space gives none.
  EXPECT_EQ(fence_file_path("```rust:src/main.rs"), "src/main.rs");
  EXPECT_EQ(fence_file_path("```python app.py"), "app.py");
  EXPECT_EQ(fence_file_path("```python"), std::nullopt);
  EXPECT_EQ(fence_file_path("``python app.py"), std::nullopt);
  EXPECT_EQ(fence_file_path("```rust: a b"), std::nullopt);

  EXPECT_EQ(fence_language("```rust"), "rust");
  EXPECT_EQ(fence_language("```Python app.py"), "python");
  EXPECT_EQ(fence_language("```Src/Main.rs:12"), "src/main.rs");
  // Before a colon everything is taken, spaces included; without one, only the first word. The
  // result is in lower case either way.
  EXPECT_EQ(fence_language("```rust main: x"), "rust main");
  EXPECT_EQ(fence_language("```"), std::nullopt);
  EXPECT_EQ(fence_language("``rust"), std::nullopt);
  EXPECT_EQ(fence_language("rust"), std::nullopt);

  for (const char* ok : {"main.rs", "报告.docx", "v1.2"}) EXPECT_TRUE(is_valid_file_name(ok)) << ok;
  // A plain number, a URL, a name with a space, a nine-character extension and names without a dot
  // are all refused. "v1.2" passes above because it is not purely a number.
  for (const char* bad : {"1.5", "http://a.b", "a b.txt", "notes.markdown1", "ab", "readme"})
    EXPECT_FALSE(is_valid_file_name(bad)) << bad;
}

TEST(ReplyLayout, TimeTexts) {
  EXPECT_EQ(format_duration_ms(59499), "59s");
  // Rounding to whole seconds comes before the split into minutes, so 59.5 s carries over to 1m00s
  // and never shows as 60s.
  EXPECT_EQ(format_duration_ms(59500), "1m00s");
  EXPECT_EQ(format_duration_ms(65000), "1m05s");
  EXPECT_EQ(format_relative_time(1000, 1059), "刚刚");
  EXPECT_EQ(format_relative_time(1000, 1060), "1 分钟前");
  EXPECT_EQ(format_relative_time(0, 604799), "6 天前");
  EXPECT_EQ(format_relative_time(0, 604800), "1 周前");
  EXPECT_EQ(format_relative_time(0, 2592000), "1 个月前");
  // A time later than now, as after a clock change, reads as just now instead of giving a negative
  // age.
  EXPECT_EQ(format_relative_time(100, 50), "刚刚");
}

// Spans must be non-empty, in order and free of overlap. Gaps between them are allowed.
void expect_well_formed(const HighlightedCode& h) {
  std::uint32_t end = 0;
  for (const auto& s : h.spans) {
    EXPECT_GT(s.len, 0u);
    EXPECT_GE(s.start, end);
    end = s.start + s.len;
  }
}

TEST(CodeHighlight, LanguagesAndSpans) {
  EXPECT_EQ(find_code_language("ts"), "typescript");   // the extension, as itself
  EXPECT_EQ(find_code_language("py"), "python");
  EXPECT_EQ(find_code_language("Rust"), "rust");      // ASCII case ignored
  EXPECT_EQ(find_code_language("hpp"), "cpp");        // through the alias table
  EXPECT_EQ(find_code_language("sh"), "shellscript");
  EXPECT_EQ(find_code_language("nosuchlang"), std::nullopt);
  EXPECT_EQ(find_code_language("rust main"), std::nullopt);

  // In UTF-16 units the comment covers 0 to 14, line feed included. Nine units later the string
  // starts at 23 and takes 4: two quotes and the emoji's two units. The whole text ends at 35.
  const std::string code = "/* one\n two */ int x = \"😀\";\nint y;";
  const HighlightedCode h = highlight_code_block(code, "c");
  EXPECT_EQ(h.text, code);
  expect_well_formed(h);
  // The comment is one colour across its two lines; the string sits after the emoji's two units.
  ASSERT_FALSE(h.spans.empty());
  EXPECT_EQ(h.spans[0].start, 0u);
  EXPECT_EQ(h.spans[0].len, 14u);
  const auto comment = h.spans[0];
  bool string_span = false;
  for (const auto& s : h.spans)
    if (s.start == 23 && s.len == 4) {
      string_span = true;
      EXPECT_FALSE(s.r == comment.r && s.g == comment.g && s.b == comment.b);
    }
  EXPECT_TRUE(string_span);
  // The spans reach the last line, which has no line feed.
  EXPECT_EQ(h.spans.back().start + h.spans.back().len, 35u);

  EXPECT_TRUE(highlight_code_block(code, std::nullopt).spans.empty());
  EXPECT_TRUE(highlight_code_block(code, "nosuchlang").spans.empty());
  // A line too long to colour keeps its text, uncoloured.
  const std::string long_line = "int a; // " + std::string(5000, 'x') + "\nint b;";
  const HighlightedCode lh = highlight_code_block(long_line, "c");
  EXPECT_EQ(lh.text, long_line);
  // The first line is 5010 units long and the next one starts at 5011, so any span must belong to
  // "int b;". The check after the loop is needed because an empty list would pass it.
  for (const auto& s : lh.spans) EXPECT_GT(s.start, 5000u);
  EXPECT_FALSE(lh.spans.empty());
}

}  // namespace
}  // namespace kelvra
