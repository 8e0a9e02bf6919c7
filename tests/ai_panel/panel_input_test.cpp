/*
 * Exercises the panel's text boxes, file-change records, suggestion list, hit regions and attached
 * images through plain function calls on a bare AiPanel, with no worker or clock. Every test
 * builds its own panel, sets fields directly and reads them back, so steps within a test depend on
 * their order while the tests stay independent. Carets are byte offsets into UTF-8 text, which is
 * why they jump by 3 or 4 for one character.
 */
#include <gtest/gtest.h>

#include "ai_panel/panel_input.h"
#include "base/text.h"

using namespace kelvra;

TEST(PanelInput, EditingKeepsTheCaretOnCharacters) {
  AiPanel p;
  p.input = "abc";
  insert_input_text(p, "你好");
  EXPECT_EQ(p.input, "你好abc");
  EXPECT_EQ(p.input_cursor, 6u);
  input_backspace(p);
  EXPECT_EQ(p.input, "你abc");
  EXPECT_EQ(p.input_cursor, 3u);
  p.input_cursor = 0;
  input_backspace(p);
  EXPECT_EQ(p.input, "你abc");
  // A caret found inside a character is taken back to its start.
  p.input = "😀x";
  // Offset 2 lies inside the four-byte emoji, so it falls back to 0, where there is nothing to
  // delete. At 4 the whole emoji goes.
  p.input_cursor = 2;
  input_backspace(p);
  EXPECT_EQ(p.input, "😀x");
  p.input_cursor = 4;
  input_backspace(p);
  EXPECT_EQ(p.input, "x");

  p.rename_text = "名字";
  p.rename_cursor = 6;
  rename_box_backspace(p);
  EXPECT_EQ(p.rename_text, "名");
}

TEST(PanelInput, SearchFieldMovesAndResetsThePage) {
  AiPanel p;
  p.history_search = "a你😀";
  p.history_search_cursor = 0;
  search_cursor_left(p);
  EXPECT_EQ(p.history_search_cursor, 0u);
  // The characters take 1, 3 and 4 bytes, giving 1, 4 and 8; the repeated 8 shows that the caret
  // stops at the end.
  for (std::size_t expected : {1u, 4u, 8u, 8u}) {
    search_cursor_right(p);
    EXPECT_EQ(p.history_search_cursor, expected);
  }
  search_cursor_left(p);
  EXPECT_EQ(p.history_search_cursor, 4u);
  p.history_page = 3;
  search_box_backspace(p);
  EXPECT_EQ(p.history_search, "a😀");
  EXPECT_EQ(p.history_search_cursor, 1u);
  EXPECT_EQ(p.history_page, 0u);
}

TEST(PanelSupport, FileChangeRecords) {
  AiPanel p;
  // A stale entry, so the emptiness check below proves that recording a change clears the diff
  // cache.
  p.diff_cache[{0, 0}] = {"x"};
  // One record more than the 32 that are kept: f0, the oldest, drops out and f1 leads.
  for (int i = 0; i < 33; ++i) record_file_change(p, "f" + std::to_string(i), "b", "a");
  ASSERT_EQ(p.file_changes.size(), 32u);
  EXPECT_EQ(p.file_changes.front().path, "f1");
  // A path already recorded is replaced and moved to the back, not added twice.
  record_file_change(p, "f5", "old", "new");
  EXPECT_EQ(p.file_changes.size(), 32u);
  EXPECT_EQ(p.file_changes.back().after, "new");
  EXPECT_EQ(std::count_if(p.file_changes.begin(), p.file_changes.end(), [](auto& r) { return r.path == "f5"; }), 1);
  EXPECT_TRUE(p.diff_cache.empty());

  // 200 000 characters are kept whole, one more is cut, on a character boundary.
  std::string exact, over;
  // Each é takes two bytes, so a limit counted in bytes would already cut this text.
  for (int i = 0; i < 200000; ++i) exact += "é";
  over = exact + "é";
  record_file_change(p, "big", exact, over);
  EXPECT_EQ(p.file_changes.back().before, exact);
  EXPECT_EQ(p.file_changes.back().after, exact);
}

TEST(PanelSupport, SuggestionsHitsAndImages) {
  AiPanel p;
  EXPECT_FALSE(step_suggestion(p, false));
  p.suggestions = {std::string("a.rs"), GroupKey{1, 2}, std::string("c.rs")};
  EXPECT_EQ(step_suggestion(p, true), SuggestionEntry(std::string("c.rs")));
  EXPECT_EQ(step_suggestion(p, false), SuggestionEntry(std::string("a.rs")));  // wraps
  EXPECT_EQ(step_suggestion(p, false), SuggestionEntry(GroupKey{1, 2}));
  EXPECT_EQ(current_suggestion_text(p), SuggestionEntry(GroupKey{1, 2}));
  toggle_suggestion_group(p, {1, 2});
  toggle_suggestion_group(p, {1, 2});
  EXPECT_TRUE(p.expanded.empty());

  std::vector<HitRect> rects{{7, 0, 0, 10, 10}, {8, 5, 5, 10, 10}};
  EXPECT_EQ(hit_test_regions(rects, 10, 10), 7u);  // edges included, first recorded wins
  EXPECT_EQ(hit_test_regions(rects, 15, 15), 8u);
  EXPECT_FALSE(hit_test_regions(rects, 15.1f, 3));
  p.option_hits = rects;
  p.send_button = rects[0];
  clear_panel_hit_regions(p);
  EXPECT_TRUE(p.option_hits.empty());
  EXPECT_FALSE(p.send_button);

  p.images = {{"a", "image/png", "AA"}, {"b", "image/png", "BB"}, {"c", "image/png", "CC"}};
  remove_attached_image(p, 5);
  EXPECT_EQ(p.images.size(), 3u);
  remove_attached_image(p, 1);
  ASSERT_EQ(p.images.size(), 2u);
  EXPECT_EQ(p.images[1].name, "c");
}
