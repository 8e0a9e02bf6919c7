// Caret movement, pointer positions, added carets and scrolling.
#include <gtest/gtest.h>

#include "app/editor/cursor.h"
#include "app/editor/viewport.h"
#include "editor_fixture.h"

namespace kelvra {
namespace {

using test::EditorTest;

// Drives the caret and scrolling functions on a fixture whose font is fixed at 10 px per column
// and 20 px per line, so expected pixels can be worked out by hand. A test opens a text, calls
// functions on the shared state and reads back the caret, the selection, the scroll offsets or the
// queued repaint requests. Opening a text replaces the document but leaves tabs, layout and the
// repaint queue as they were. Columns in positions are byte offsets, while pixel tests count
// display columns.
class Cursor : public ::testing::Test, public EditorTest {
 protected:
  Cursor() {
    state.editor_font.line_height = 20;
    state.editor_font.cell_width = 10;
  }
};

using Move = void (*)(EditorState&);

TEST_F(Cursor, KeyboardMoves) {
  struct Case {
    const char* name;
    std::string text;
    TextPosition from;
    Move move;
    std::vector<TextPosition> steps;
  };
  // The two bytes of é put the end of "aé" at column 3, and one step left lands on 1. A word move
  // crosses blanks together with the word after them, but stops at punctuation: in "foo, bar" it
  // goes from 0 to 3, then 4 past the comma, then 8 past the blank and "bar".
  const Case cases[] = {
      {"left from a line end over a two-byte character", "aé", {0, 3}, cursor_left, {{0, 1}, {0, 0}}},
      {"left from inside a character", "aé", {0, 2}, cursor_left, {{0, 0}}},
      {"left over ill-formed bytes one at a time", "a\xE4\xB8", {0, 3}, cursor_left, {{0, 2}, {0, 1}}},
      {"left from column 0 to the previous line's end", "ab\r\ncd", {1, 0}, cursor_left, {{0, 2}}},
      {"left at the start", "ab", {0, 0}, cursor_left, {{0, 0}}},
      {"left on an empty line with a stale column", "\nab", {0, 5}, cursor_left, {{0, 0}}},
      {"right over a four-byte character", "😀\xFF", {0, 0}, cursor_right, {{0, 4}, {0, 5}}},
      {"right from a line end", "ab\ncd", {0, 2}, cursor_right, {{1, 0}}},
      {"right at the end of the last line", "ab", {0, 2}, cursor_right, {{0, 2}}},
      {"word left", "foo_bar  baz", {0, 12}, cursor_word_left, {{0, 9}, {0, 0}, {0, 0}}},
      {"word left over punctuation", "a.b", {0, 3}, cursor_word_left, {{0, 2}, {0, 1}, {0, 0}}},
      {"word left over Unicode letters", "x  größe", {0, 10}, cursor_word_left, {{0, 3}, {0, 0}}},
      {"word right", "foo, bar", {0, 0}, cursor_word_right, {{0, 3}, {0, 4}, {0, 8}, {0, 8}}},
      {"word right over an ill-formed byte", "ab\xFF" "cd", {0, 0}, cursor_word_right, {{0, 2}, {0, 3}, {0, 5}}},
      {"word right stops at trailing blanks' end", "a   ", {0, 1}, cursor_word_right, {{0, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.text, c.from);
    for (const TextPosition& expected : c.steps) {
      // Steps build on each other: each move starts where the one before left the caret. A
      // repeated last position shows that the move stops at the edge of the text.
      c.move(state);
      EXPECT_EQ(caret(), expected);
    }
    // Several moves leave a single caret request, and a move that goes nowhere still leaves one.
    // Taking the requests empties the queue for the next case.
    EXPECT_EQ(take_repaint_requests(state.repaint_requests), (std::vector<RepaintRequest>{{RepaintKind::Caret}}));
  }
}

TEST_F(Cursor, SmartHomeToggles) {
  open("    xy", {0, 5});
  std::vector<std::uint64_t> columns;
  // From column 5 the flag is false and the caret goes to 4. There the flag is true and sends it
  // to 0, and from 0 it is false again, which gives 4.
  for (int i = 0; i < 3; ++i) {
    // The key handler passes true exactly when the caret is at the first non-blank column.
    cursor_smart_home(state, caret().column == 4);
    columns.push_back(caret().column);
  }
  EXPECT_EQ(columns, (std::vector<std::uint64_t>{4, 0, 4}));

  open("   ", {0, 1});
  // A line of blanks has no non-blank column to go to, so the caret lands at its end, 3. On an
  // empty line that end is 0.
  cursor_smart_home(state, false);
  EXPECT_EQ(caret().column, 3u);
  open("", {0, 0});
  cursor_smart_home(state, false);
  EXPECT_EQ(caret().column, 0u);
}

TEST_F(Cursor, PointToPosition) {
  // Text starts 45 px right of the area's left edge; a column is 10 px, a line 20 px.
  struct Case {
    const char* name;
    float x, y;
    TextPosition expected;
  };
  open("中x\nab\tc\nlast");
  // A click goes to the nearer edge of the character, and the exact middle counts as the left
  // half. The wide character is 20 px, so 10 stays before it and 10.5 goes after its three bytes.
  // The tab spans 20 to 60 px, so 41 is just past its middle at 40 and gives column 3.
  const Case cases[] = {
      {"left half of a wide character", 45 + 9.9f, 5, {0, 0}},
      {"exactly its middle", 45 + 10, 5, {0, 0}},
      {"right half of a wide character", 45 + 10.5f, 5, {0, 3}},
      {"past the end", 500, 25, {1, 4}},
      {"a tab counts four columns", 45 + 41, 25, {1, 3}},
      {"left of the text", 0, 25, {1, 0}},
      {"below the last line", 50, 1000, {2, 0}},
      {"above the first line", 50, -40, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cursor_from_point(state, c.x, c.y, 0, 0);
    EXPECT_EQ(caret(), c.expected);
  }
  state.document.scroll_y = 40;
  state.document.scroll_x = 10;
  cursor_from_point(state, 100 + 45 + 5.5f, 200 + 5, 100, 200);
  EXPECT_EQ(caret(), (TextPosition{2, 2}));
}

TEST_F(Cursor, DoubleClickSelectsWord) {
  struct Case {
    const char* name;
    float column;  // in display columns from the text's left edge
    TextPosition anchor, head;
  };
  // The click is first rounded to a caret position, as for a single click, and the word is looked
  // up from there. The right half of the final r therefore rounds to the line end, 7, and selects
  // just the last character, as a click far past the end does. A blank is selected as a run of its
  // own.
  const Case cases[] = {
      {"on the a of bar", 5.2f, {0, 4}, {0, 7}},
      {"past the end", 20, {0, 6}, {0, 7}},
      {"right half of the final r", 6.7f, {0, 6}, {0, 7}},
      {"left half of the blank", 3.2f, {0, 3}, {0, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open("foo bar");
    state.drag_selecting = true;
    select_word_at_point(state, 45 + c.column * 10, 5, 0, 0);
    EXPECT_EQ(state.document.selection, (Selection{true, c.anchor, true, c.head}));
    EXPECT_EQ(caret(), c.head);
    // A double click ends a drag that was under way, so the pointer's next move does not stretch
    // the selected word.
    EXPECT_FALSE(state.drag_selecting);
  }
  open("");
  select_word_at_point(state, 100, 5, 0, 0);
  EXPECT_EQ(state.document.selection, (Selection{true, {0, 0}, true, {0, 0}}));
}

TEST_F(Cursor, AddedCarets) {
  open("0\n1\n2\n3\n0123456789ab\nabcdef", {4, 10});
  add_cursor_below(state);
  // Column 10 does not exist on the six-byte line below, so the new caret is cut back to 6. It
  // also becomes the primary caret, and the selections list grows along with the carets.
  EXPECT_EQ(state.document.carets.carets, (std::vector<TextPosition>{{4, 10}, {5, 6}}));
  EXPECT_EQ(caret(), (TextPosition{5, 6}));
  EXPECT_EQ(state.status_text, "已添加光标（共 2 处）");
  EXPECT_EQ(state.document.carets.selections.size(), 2u);
  add_cursor_below(state);  // on the last line
  EXPECT_EQ(state.document.carets.carets.size(), 2u);
  add_cursor_above(state);
  EXPECT_EQ(state.document.carets.carets.back(), (TextPosition{4, 6}));
  EXPECT_EQ(state.status_text, "已添加光标（共 3 处）");

  open("a\nb", {0, 1});
  add_cursor_above(state);
  EXPECT_EQ(state.document.carets.carets.size(), 1u);
}

TEST_F(Cursor, VerticalScrolling) {
  std::string ten_lines = "0\n1\n2\n3\n4\n5\n6\n7\n8\n9";
  open(ten_lines);
  // A view of 150 px: window 800 less bars 28 + 16, a 30 px tab strip, a 576 px bottom panel.
  state.tabs.resize(1);
  state.layout.bottom_panel_shown = true;
  state.layout.bottom_panel_height = 576;
  state.markdown_preview = true;  // no viewport rectangle: the fallback height counts
  ASSERT_FLOAT_EQ(editor_view_height(state), 150);
  state.smooth_scroll_active = true;
  // The huge step is cut to the limit. Ten lines take 200 px, and at 110 they end 90 px down the
  // 150 px view, so the text can scroll beyond its last line. A direct scroll also stops a smooth
  // scroll in progress.
  scroll_editor_vertically(state, 1e6f);
  EXPECT_FLOAT_EQ(state.document.scroll_y, 110);
  EXPECT_FALSE(state.smooth_scroll_active);
  scroll_editor_vertically(state, -1e6f);
  EXPECT_FLOAT_EQ(state.document.scroll_y, 0);
  EXPECT_EQ(take_repaint_requests(state.repaint_requests),
            (std::vector<RepaintRequest>{{RepaintKind::EditorScrolled}}));

  // Caret into view: below the view scrolls so its line is the last one shown.
  state.document.caret = {9, 0};
  scroll_caret_into_view(state);
  EXPECT_FLOAT_EQ(state.document.scroll_y, 200 - 150);
  state.document.caret = {1, 0};
  scroll_caret_into_view(state);
  EXPECT_FLOAT_EQ(state.document.scroll_y, 20);
}

TEST_F(Cursor, ViewportOfTheActiveTab) {
  open("x");
  EXPECT_EQ(active_editor_viewport_rect(state), std::nullopt);  // no tabs
  state.tabs.resize(1);
  // Right panel 280 wide, below title bar 28 and the tab strip; status bar 16.
  EXPECT_EQ(active_editor_viewport_rect(state), (LayoutRect{1000, 58, 280, 726}));
  state.tabs[0].kind = TabKind::Terminal;
  EXPECT_EQ(active_editor_viewport_rect(state), std::nullopt);
  state.tabs[0].kind = TabKind::Welcome;
  EXPECT_TRUE(active_editor_viewport_rect(state));
  // The document's language counts as well as the tab's kind: an image leaves no viewport even
  // under a tab kind that had one a moment ago.
  state.document.language = LanguageId::Image;
  EXPECT_EQ(active_editor_viewport_rect(state), std::nullopt);
  // Without a viewport the welcome page has no tab strip.
  EXPECT_FLOAT_EQ(editor_view_height(state), 800 - 28 - 16);
}

TEST_F(Cursor, HorizontalScrollingIsBoundByTheWidestVisibleLine) {
  open("a\nb\nc");
  // The limit comes from the cached lines, not from the document, whose own lines are one
  // character wide. The cache is filled by hand here, with one version for each text.
  state.document.line_cache.window_first_line = 1;
  state.document.line_cache.line_texts = {std::string(200, 'x'), "中中"};
  state.document.line_cache.line_versions = {0, 0};
  // Text area: 1280 less 32 + 200 + 280, less 65 → 703 px; 200 columns of 10 px + 32.
  scroll_editor_horizontally(state, 1e6f);
  EXPECT_FLOAT_EQ(state.document.scroll_x, 2000 + 32 - 703);
  state.document.line_cache.line_texts = {"中中"};
  state.document.line_cache.line_versions = {0};
  // Even a step of 0 applies the limit again. The widest cached line is now 40 px, well inside the
  // 703 px view, so the old offset falls back to 0.
  scroll_editor_horizontally(state, 0);
  EXPECT_FLOAT_EQ(state.document.scroll_x, 0);
}

TEST_F(Cursor, SidePanelScrolling) {
  state.side_panel = SidePanel::AiAssistant;
  state.ai.max_scroll = 300;
  state.ai.follow_bottom = false;
  // The view follows the bottom again within a pixel of it: 299.5 of 300 is enough. Scrolling up
  // by 100 turns that off and leaves 199.5.
  scroll_panel_by(state, 299.5f);
  EXPECT_TRUE(state.ai.follow_bottom);
  scroll_panel_by(state, -100);
  EXPECT_FALSE(state.ai.follow_bottom);
  EXPECT_FLOAT_EQ(state.ai.scroll, 199.5f);

  // Explorer: 60 nodes + 1 rows of 15 px + 20, against 800 − 28 − 16 px of content.
  state.side_panel = SidePanel::Explorer;
  state.file_tree.emplace();
  state.file_tree->nodes.resize(60);
  scroll_panel_by(state, 1e6f);
  EXPECT_FLOAT_EQ(state.tree_scroll, 61 * 15 + 20 - 756);
  // Collapsing the tree shortens the content below the view's height, so a step of 0 pulls the old
  // offset back to 0.
  state.explorer_expanded = false;
  scroll_panel_by(state, 0);
  EXPECT_FLOAT_EQ(state.tree_scroll, 0);
  EXPECT_EQ(take_repaint_requests(state.repaint_requests).back(), (RepaintRequest{RepaintKind::Sidebar}));
}

}  // namespace
}  // namespace kelvra
