// The line render cache: its window, the per-frame preparation and the run
// painter's placement of narrow, wide, tab, control and ill-formed characters.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "base/text.h"
#include "core/lexer/char_width.h"

#include "editor_view_fixture.h"

namespace kelvra::test {
namespace {

std::string numbered_lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + (i + 1 < count ? "\n" : "");
  return text;
}

LineRenderCache filled_cache(std::uint64_t first, std::uint64_t count) {
  LineRenderCache c;
  c.window_first_line = first;
  for (std::uint64_t i = 0; i < count; ++i) {
    c.line_texts.push_back("t" + std::to_string(first + i));
    c.line_versions.push_back(first + i == first + 1 ? kLineNeverFetched : 7);
    c.line_tokens.push_back({Token{0, 1, 0, TokenKind::Keyword}});
  }
  return c;
}

TEST(LineCacheWindow, KeepsShiftsOrDropsSlots) {
  struct Case {
    std::uint64_t first, count;
    std::vector<std::string> texts;
    std::vector<std::uint64_t> versions;
  };
  constexpr std::uint64_t kNever = kLineNeverFetched;
  const Case cases[] = {
      {10, 4, {"t10", "t11", "t12", "t13"}, {7, kNever, 7, 7}},  // unchanged, the unfetched slot included
      {11, 4, {"t11", "t12", "t13", ""}, {kNever, 7, 7, kNever}},  // down by one: a new empty slot at the end
      {9, 3, {"", "t10", "t11"}, {kNever, 7, kNever}},
      {40, 2, {"", ""}, {kNever, kNever}},  // disjoint
      {10, 0, {}, {}},
  };
  for (const Case& c : cases) {
    LineRenderCache cache = filled_cache(10, 4);
    rewindow_line_cache(cache, c.first, c.count);
    EXPECT_EQ(cache.window_first_line, c.first);
    EXPECT_EQ(cache.line_texts, c.texts) << c.first << "+" << c.count;
    EXPECT_EQ(cache.line_versions, c.versions) << c.first << "+" << c.count;
    ASSERT_EQ(cache.line_tokens.size(), c.count);
    for (std::uint64_t k = 0; k < c.count; ++k) EXPECT_EQ(cache.line_tokens[k].empty(), c.texts[k].empty());
  }
}

TEST(LineCacheLarge, EightThousandLinesAndTwoMebibytesAreTheLastNormalSize) {
  EXPECT_FALSE(is_large_document(8000, 2'097'152));
  EXPECT_TRUE(is_large_document(8001, 10));
  EXPECT_TRUE(is_large_document(1, 2'097'153));
}

TEST_F(EditorViewTest, PreparationFetchesTheVisibleWindowWithItsMargin) {
  open(numbered_lines(200), LanguageId::C);
  state->document.scroll_y = 10 * kRow + 5;
  prepare_editor_text(*state);
  const LineRenderCache& c = state->document.line_cache;
  // First visible 10, 36 rows + 2 → end 48; two lines of margin each way.
  EXPECT_EQ(c.window_first_line, 8u);
  ASSERT_EQ(c.line_texts.size(), 42u);
  EXPECT_EQ(c.line_texts[0], "line 8");
  EXPECT_EQ(c.line_texts[41], "line 49");
  EXPECT_FALSE(c.line_tokens[2].empty());
  EXPECT_FALSE(state->document.large_document);

  // One line further: only the new slot is fetched; the others keep what
  // they hold even when it no longer matches the text.
  state->document.line_cache.line_texts[5] = "kept";
  state->document.scroll_y += kRow;
  prepare_editor_text(*state);
  EXPECT_EQ(c.window_first_line, 9u);
  EXPECT_EQ(c.line_texts[4], "kept");
  EXPECT_EQ(c.line_texts.back(), "line 50");

  // An edit makes every slot stale: all are fetched again.
  ++state->document.edit_count;
  prepare_editor_text(*state);
  EXPECT_EQ(c.line_texts[4], "line 13");
}

TEST_F(EditorViewTest, EmptyDocumentIsOneLine) {
  open("");
  prepare_editor_text(*state);
  const LineRenderCache& c = state->document.line_cache;
  EXPECT_EQ(c.window_first_line, 0u);
  ASSERT_EQ(c.line_texts.size(), 1u);
  EXPECT_EQ(c.line_versions[0], 0u);
  ASSERT_NE(cached_line_text(c, 0), nullptr);
}

TEST_F(EditorViewTest, LargeDocumentLinesHaveNoTokens) {
  std::string text;
  for (int i = 0; i < 8001; ++i) text += "int x;\n";
  text.pop_back();
  open(text, LanguageId::C);
  prepare_editor_text(*state);
  EXPECT_TRUE(state->document.large_document);
  EXPECT_EQ(state->document.line_cache.line_texts[0], "int x;");
  EXPECT_TRUE(state->document.line_cache.line_tokens[0].empty());
}

TEST_F(EditorViewTest, TabSwitchSkipsWorkOnlyWhenEveryVisibleLineIsCurrent) {
  open(numbered_lines(300));
  state->layout.height = 300;  // 226 of text: 11 rows
  prepare_editor_text(*state);
  DocumentState& d = state->document;
  EXPECT_EQ(d.line_cache.line_texts.size(), 15u);

  // Switched back one line further down, every visible line still cached:
  // nothing is fetched, though the window would now be another.
  d.line_cache.line_texts[3] = "kept";
  d.scroll_y = kRow;
  d.tab_switched = true;
  prepare_editor_text(*state);
  EXPECT_FALSE(d.tab_switched);
  EXPECT_EQ(d.line_cache.line_texts[3], "kept");
  EXPECT_EQ(d.line_cache.line_texts.size(), 15u);

  // The window grew while the tab was away: the new lines are fetched.
  state->layout.height = 800;
  d.tab_switched = true;
  prepare_editor_text(*state);
  const std::string* line30 = cached_line_text(d.line_cache, 30);
  ASSERT_NE(line30, nullptr);
  EXPECT_EQ(*line30, "line 30");
}

// Runs are placed on the grid: origin 0, columns 10 wide, all columns visible.
class RunPainter : public EditorViewTest {
 protected:
  std::vector<std::pair<std::string, float>> run(std::string_view text, std::uint64_t start,
                                                 VisibleColumns visible = {}) {
    recording->clear_calls();
    const TextRunPainter p{state->render, *recording, *state->editor_font.format, 0, 0, kColumn, kRow, 14, visible};
    end_column = draw_text_run(p, text, start, {0, 0, 0, 1});
    std::vector<std::pair<std::string, float>> out;
    for (const auto& c : calls("draw_text_layout")) out.emplace_back(c.text, c.rect.left);
    return out;
  }
  std::optional<std::uint64_t> end_column;
};

TEST_F(RunPainter, PlacesEveryCharacterOnItsColumn) {
  using Runs = std::vector<std::pair<std::string, float>>;
  EXPECT_EQ(run("a中b", 3), (Runs{{"a", 30}, {"中", 40}, {"b", 60}}));
  EXPECT_EQ(end_column, 7u);
  EXPECT_EQ(run("ab\tcd", 0), (Runs{{"ab", 0}, {"cd", 60}}));
  // An ill-formed byte is one narrow column (U+FFFD in the laid-out copy only);
  // a control character takes none and is not laid out.
  EXPECT_EQ(run("a\xFF" "b中c", 0), (Runs{{"a\xEF\xBF\xBD" "b", 0}, {"中", 30}, {"c", 50}}));
  EXPECT_EQ(run(std::string("x\0y\x01z", 5), 0), (Runs{{"x", 0}, {"y", 10}, {"z", 20}}));
  // A combining mark joins the character before it.
  EXPECT_EQ(run("e\xCC\x81x", 0), (Runs{{"e\xCC\x81x", 0}}));
  // Long narrow text is cut only at the edges of the column blocks.
  const auto q = kColumnBlock;
  EXPECT_EQ(run(std::string(2 * q + 44, 'q'), 0),
            (Runs{{std::string(q, 'q'), 0}, {std::string(q, 'q'), 10.0f * q}, {std::string(44, 'q'), 20.0f * q}}));
  EXPECT_EQ(run(std::string(q, 'q'), 10), (Runs{{std::string(q - 10, 'q'), 100}, {std::string(10, 'q'), 10.0f * q}}));
}

TEST_F(RunPainter, LaysOutOnlyTheBlocksOfTheVisibleColumns) {
  using Runs = std::vector<std::pair<std::string, float>>;
  const auto q = kColumnBlock;
  const std::string line = std::string(2 * 1024 * 1024, 'w') + "中";
  // Columns 1000 to 1029 lie in the blocks from 7 × 128 and 8 × 128.
  EXPECT_EQ(run(line, 0, VisibleColumns{1000, 1030}),
            (Runs{{std::string(q, 'w'), 10.0f * 7 * q}, {std::string(q, 'w'), 10.0f * 8 * q}}));
  EXPECT_EQ(end_column, std::nullopt);  // nothing after those blocks is looked at
  // A wide character straddling a shown block's left edge is still drawn.
  EXPECT_EQ(run(std::string(q - 1, 'a') + "中cd", 0, VisibleColumns{q + 2, q + 10}),
            (Runs{{"中", 10.0f * (q - 1)}, {"cd", 10.0f * (q + 1)}}));
}

TEST_F(RunPainter, AViewMovedSidewaysLaysOutTheSamePieces) {
  // Code with colour changes, a tab and wide characters, longer than a block.
  std::string line;
  for (int i = 0; i < 12; ++i) line += "if (x_" + std::to_string(i) + " < 中文) {\treturn; } ";
  // Every placement of a 27-column view inside the first two blocks sees the
  // pieces of those two blocks, whatever its first column.
  const auto at = [&](std::uint64_t first) { return run(line, 0, VisibleColumns{first, first + 27}); };
  const auto shown = at(kColumnBlock - 13);
  for (std::uint64_t first : {kColumnBlock - 20, kColumnBlock - 9, kColumnBlock - 1})
    EXPECT_EQ(at(first), shown) << "first column " << first;
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front().second, 0);  // the first block whole, from its start
}

TEST(ColumnsOfRawBytes, CountsIllFormedBytesAsOneColumnAndUtf16UnitsAsCharacters) {
  const std::string text = "\xE4\xB8" "a\tb😀c";  // a truncated sequence: two bytes, two columns
  EXPECT_EQ(display_columns_before(text, 3), 3u);
  EXPECT_EQ(display_columns(text), 11u);
  EXPECT_EQ(display_columns_before("中文", 4), 2u);  // inside 文: moved back to its start
  EXPECT_EQ(byte_of_utf16_units(text, 2), 2u);
  EXPECT_EQ(byte_of_utf16_units(text, 5), 5u);
  EXPECT_EQ(byte_of_utf16_units(text, 7), 9u);  // the emoji is two units
  EXPECT_EQ(byte_of_utf16_units(text, 100), text.size());
}

TEST(WidestLine, OnePassOverThePiecesEqualsMeasuringEveryLine) {
  const std::string pieces[] = {"a", "\t", "\n", "中", "😀", "\xFF", "\xE4\xB8", "bc", "\r\n", "e\xCC\x81"};
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  const auto next = [&] { return seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17; };
  for (int round = 0; round < 200; ++round) {
    PieceTable table = piece_table_from_text("");
    // Inserts at any byte offset, splitting characters between pieces.
    for (int i = 0; i < 30; ++i) {
      const std::uint64_t length = piece_table_text_length(table);
      piece_table_insert(table, length ? next() % (length + 1) : 0, pieces[next() % std::size(pieces)]);
    }
    std::uint64_t expected = 0;
    for (std::uint64_t line = 0; line < table.line_count; ++line)
      expected = std::max(expected, display_columns(piece_table_line_bytes(table, line).value_or("")));
    EXPECT_EQ(widest_line_columns(table), expected) << piece_table_text(table);
  }
}

TEST(ColumnsOfRawBytes, AgreeWithCharacterByCharacterWidthsOnRandomBytes) {
  const std::string pieces[] = {"a", "\t", "\x01", "\x7F", "中", "😀", "e\xCC\x81", "\xFF", "\xE4\xB8", "\xC3", " "};
  std::uint64_t seed = 88172645463325252ull;
  for (int round = 0; round < 500; ++round) {
    std::string text;
    for (int i = 0; i < 20; ++i) {
      seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
      text += pieces[seed % std::size(pieces)];
    }
    std::uint64_t expected = 0;
    for (std::size_t pos = 0; pos < text.size();) {
      std::size_t length = 1;
      expected += char_display_width(decode_char_at(text, pos, length));
      pos += length;
    }
    EXPECT_EQ(display_columns(text), expected) << text;
  }
}

}  // namespace
}  // namespace kelvra::test
