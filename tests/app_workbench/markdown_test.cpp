// Markdown: the heading test, inline spans, the block of every line kind,
// and the preview's drawing (positions, wrapping, the layout limit, the
// parse kept between frames).
#include <gtest/gtest.h>

#include "app/render/markdown_preview.h"
#include "workbench_fixture.h"

namespace kelvra::test {
namespace {

// These helpers set just the fields they name and leave the others at their defaults, so comparing
// a span also shows that no other style or link was set.
MarkdownSpan plain(std::string t) { return {.text = std::move(t)}; }
MarkdownSpan bold(std::string t) { return {.text = std::move(t), .bold = true}; }
MarkdownSpan italic(std::string t) { return {.text = std::move(t), .italic = true}; }
MarkdownSpan code(std::string t) { return {.text = std::move(t), .code = true}; }
MarkdownSpan link(std::string t, std::string to) { return {.text = std::move(t), .link = std::move(to)}; }

// One to four hashes followed by a space make a heading, and they must start the line. The text
// after that space is kept as it is, trailing spaces included, and may be empty; five hashes are
// ordinary text.
TEST(MarkdownInline, Headings) {
  EXPECT_EQ(markdown_heading_level("### word"), (MarkdownHeading{3, "word"}));
  EXPECT_EQ(markdown_heading_level("#### a  b "), (MarkdownHeading{4, "a  b "}));
  EXPECT_EQ(markdown_heading_level("# "), (MarkdownHeading{1, ""}));
  for (const char* no : {"##### five", "#x", "#", "", " # lead"}) EXPECT_FALSE(markdown_heading_level(no)) << no;
}

// A marker without its closer stays as text and joins the plain text around it. In "**a*" no "**"
// closes the first pair, so one star becomes text and the second opens an italic span that the
// last star closes. Nothing is parsed inside a code span, and a link needs "](" with nothing
// between the two characters.
TEST(MarkdownInline, Spans) {
  struct Case {
    const char* line;
    std::vector<MarkdownSpan> spans;
  };
  const std::vector<Case> cases = {
      {"a **b** c", {plain("a "), bold("b"), plain(" c")}},
      {"x `` y", {plain("x "), code(""), plain(" y")}},
      {"`a*b*`", {code("a*b*")}},
      {"*i* and **", {italic("i"), plain(" and **")}},
      {"**", {plain("**")}},
      {"**a*", {plain("*"), italic("a")}},
      {"a * b", {plain("a * b")}},
      {"[x] (y)", {plain("[x] (y)")}},
      {"see [中文](http://a) ok", {plain("see "), link("中文", "http://a"), plain(" ok")}},
      {"[a](b", {plain("[a](b")}},
      {"**b** `c` *i*", {bold("b"), plain(" "), code("c"), plain(" "), italic("i")}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_markdown_inline(c.line), c.spans) << c.line;
}

TEST(MarkdownInline, UnmatchedOpenersStayLinear) {
  // Each of these would cost a scan per opener if closers were searched for.
  EXPECT_EQ(parse_markdown_inline(std::string(100000, '[')).size(), 1u);
  // Two backticks in a row open and close one span, so 100000 of them make 50000.
  EXPECT_EQ(parse_markdown_inline(std::string(100000, '`')).size(), 50000u);  // empty code spans
  // 100001 stars are 25000 groups of four plus one, hence 25001 spans.
  const auto stars = parse_markdown_inline(std::string(100001, '*'));
  ASSERT_EQ(stars.size(), 25001u);  // "****" is an empty bold span; one "*" is left over
  EXPECT_EQ(stars.back(), plain("*"));
  std::string links;
  // No ")" ever follows, so none of the 25000 openers becomes a link and the whole input must come
  // back as a single plain span.
  for (int i = 0; i < 25000; ++i) links += "[a](";
  const auto spans = parse_markdown_inline(links);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].text.size(), links.size());
}

TEST(MarkdownBlocks, EveryLineKind) {
  struct Case {
    const char* line;
    MarkdownBlockKind kind;
    std::uint64_t number = 0, indent = 0;
    std::string_view text = {};
  };
  using K = MarkdownBlockKind;
  // Two leading spaces make one level of list indent, so four give 2. A quote needs a space after
  // ">" unless the line ends there. List numbers may carry a plus sign but not a minus, and must
  // fit 64 bits: 18446744073709551615 is the largest accepted, while a larger one turns the line
  // into a paragraph.
  const std::vector<Case> cases = {
      {"---", K::Rule},         {"  ***  ", K::Rule},          {"___", K::Rule},
      {"\n", K::Blank},         {" \t ", K::Blank},            {"## Title", K::Heading, 0, 0, "Title"},
      {">", K::Quote},          {"> said", K::Quote, 0, 0, "said"}, {">x", K::Paragraph, 0, 0, ">x"},
      {"- a", K::Bullet, 0, 0, "a"}, {"  - a", K::Bullet, 0, 1, "a"}, {"    + a", K::Bullet, 0, 2, "a"},
      {"* **", K::Bullet, 0, 0, "**"}, {"3. x", K::Numbered, 3, 0, "x"}, {"+7. x", K::Numbered, 7, 0, "x"},
      {"-3. x", K::Paragraph, 0, 0, "-3. x"}, {"+. x", K::Paragraph}, {"99999999999999999999. x", K::Paragraph},
      {"18446744073709551615. max", K::Numbered, 18446744073709551615ull, 0, "max"},
      {". x", K::Paragraph}, {"plain text", K::Paragraph, 0, 0, "plain text"},
  };
  for (const Case& c : cases) {
    const std::string text = c.line;
    const auto blocks = parse_markdown_blocks(text);
    // Every case is one line, and a line break at its end must not add a second, blank block.
    ASSERT_EQ(blocks.size(), 1u) << c.line;
    EXPECT_EQ(blocks[0].kind, c.kind) << c.line;
    EXPECT_EQ(blocks[0].number, c.number) << c.line;
    EXPECT_EQ(blocks[0].indent, c.indent) << c.line;
    // Cases that leave the text empty check the kind, number and indent alone. Blocks hold offsets
    // into the source, not copies, so the text is cut out of the parsed string.
    if (!c.text.empty()) {
      EXPECT_EQ(text.substr(blocks[0].start, blocks[0].length), c.text) << c.line;
    }
  }
}

TEST(MarkdownBlocks, FencesAndLineEnds) {
  // Fence lines yield nothing; an unclosed fence makes code of the rest.
  EXPECT_TRUE(parse_markdown_blocks("```\n```\n").empty());
  // The first fence is indented and names a language, yet still opens. Inside it the heading
  // marker is plain code and the empty line is a code line, not a blank. The last fence is never
  // closed, so "- c" is code and not a bullet.
  const std::string text = "a\r\n  ```rust\n# not heading\r\n\n```\nb\n```\n- c\n";
  const auto blocks = parse_markdown_blocks(text);
  std::vector<MarkdownBlockKind> kinds;
  for (const auto& b : blocks) kinds.push_back(b.kind);
  using K = MarkdownBlockKind;
  EXPECT_EQ(kinds, (std::vector<K>{K::Paragraph, K::CodeLine, K::CodeLine, K::Paragraph, K::CodeLine}));
  EXPECT_EQ(text.substr(blocks[0].start, blocks[0].length), "a");
  // The carriage return before the line feed is not part of the block.
  EXPECT_EQ(text.substr(blocks[1].start, blocks[1].length), "# not heading");
  EXPECT_EQ(text.substr(blocks[4].start, blocks[4].length), "- c");
}

class MarkdownPreview : public WorkbenchTest {
 protected:
  // Replaces the buffer and raises edit_count together, as an edit does; the test of the kept
  // parse depends on both changing.
  void text(std::string t) {
    s().document.buffer = piece_table_from_text(std::move(t));
    ++s().document.edit_count;
  }
  static constexpr LayoutRect kArea{900, 58, 380, 600};
};

// The content starts 24 in from the left and top of the area. A first-level heading takes 1.8 line
// heights and each bullet one, and since fence lines make no block, the code line follows directly
// two lines below the first bullet.
TEST_F(MarkdownPreview, BlocksStackFromTheTopWithTheirHeights) {
  const float L = s().editor_font.line_height;
  text("# Title\n- item\n    - deep\n```\ncode\n```\n> quote *x*\n---\n12. twelve");
  draw_markdown_preview(s(), *target, kArea);
  const float X = 900 + 24;
  const auto title = text_call("Title");
  ASSERT_TRUE(title);
  EXPECT_FLOAT_EQ(title->rect.top, 58 + 24);
  EXPECT_FLOAT_EQ(title->rect.bottom, 58 + 24 + 1.8f * L);
  const float item_top = 58 + 24 + 1.8f * L;
  ASSERT_TRUE(text_call("item") && text_call("deep"));
  EXPECT_FLOAT_EQ(text_call("item")->rect.left, X + 20);
  EXPECT_FLOAT_EQ(text_call("item")->rect.top, item_top);
  // Four leading spaces are indent 2, at 20 each, and the text stands another 20 after its bullet:
  // 40 + 20.
  EXPECT_FLOAT_EQ(text_call("deep")->rect.left, X + 40 + 20);
  ASSERT_TRUE(text_call("code"));
  EXPECT_FLOAT_EQ(text_call("code")->rect.top, item_top + 2 * L);
  EXPECT_FLOAT_EQ(text_call("code")->rect.left, 900 + 32);
  // A quote shows its spans' texts without their markers.
  ASSERT_TRUE(text_call("quote x"));
  // The number and the text of a numbered item are separate calls, so each is looked up by itself.
  EXPECT_TRUE(text_call("12. "));
  EXPECT_TRUE(text_call("twelve"));
  // The clip is the content rectangle and is popped again.
  EXPECT_EQ(calls("push_axis_aligned_clip").size(), calls("pop_axis_aligned_clip").size());
}

TEST_F(MarkdownPreview, EmptyDocumentAndScrollingPastTheEnd) {
  draw_markdown_preview(s(), *target, kArea);
  EXPECT_TRUE(text_call("空 Markdown 文档"));
  // Without this the first frame's background would be counted with the second's.
  target->clear_calls();
  text("one\ntwo");
  // Far beyond the two lines. Drawing must skip blocks outside the area and not pull the offset
  // back, or the lines would show again.
  s().document.scroll_y = 10000;
  draw_markdown_preview(s(), *target, kArea);
  EXPECT_FALSE(drew_text_containing("one"));
  EXPECT_FALSE(drew_text_containing("two"));
  EXPECT_EQ(calls("fill_rectangle").size(), 1u);  // the background only
}

TEST_F(MarkdownPreview, WrappedParagraphsPushLaterBlocksDown) {
  const float L = s().editor_font.line_height;
  std::string para;
  // 200 characters in an area 200 wide, too long for one line.
  for (int i = 0; i < 40; ++i) para += "word ";
  text(para + "\nafter");
  draw_markdown_preview(s(), *target, {900, 58, 200, 600});
  const auto after = text_call("after");
  ASSERT_TRUE(after);
  // Heights are kept per block in block order, so index 0 is the paragraph. The next block must
  // start exactly where that measured height ends, not one line below.
  const float first_height = s().workbench.markdown.heights.at(0);
  EXPECT_GT(first_height, 2 * L);
  EXPECT_FLOAT_EQ(after->rect.top, 58 + 24 + first_height);
}

TEST_F(MarkdownPreview, LongBlocksEndInAnEllipsisAndTheParseIsKept) {
  // 204800 characters without a break form a single block, of which just the first
  // kMarkdownBlockLayoutLimit may be laid out before the ellipsis.
  text(std::string(200 * 1024, 'x'));
  draw_markdown_preview(s(), *target, kArea);
  std::optional<gfx::RecordedCall> drawn;
  for (const auto& c : calls("draw_text_layout"))
    if (c.text.starts_with("xxx")) drawn = c;
  ASSERT_TRUE(drawn);
  EXPECT_EQ(std::ranges::count(drawn->text, 'x'), static_cast<std::ptrdiff_t>(kMarkdownBlockLayoutLimit));
  EXPECT_TRUE(drawn->text.ends_with("…"));

  // A frame without a change keeps the parse; an edit makes a new one.
  const char* kept = s().workbench.markdown.text.data();
  draw_markdown_preview(s(), *target, kArea);
  EXPECT_EQ(s().workbench.markdown.text.data(), kept);
  text("# changed");
  draw_markdown_preview(s(), *target, kArea);
  EXPECT_TRUE(text_call("changed"));
}

}  // namespace
}  // namespace kelvra::test
