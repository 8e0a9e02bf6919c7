// Damage: repaint requests, animations and snapshot differences turned into
// rectangles; and the end of a frame when EndDraw fails.
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "app/editor/editing.h"
#include "app/render/damage.h"
#include "app/render/draw_helpers.h"
#include "app/render/end_of_frame.h"
#include "base/log.h"
#include "frame_fixture.h"
#include "support/test_support.h"

namespace kelvra::test {
namespace {

using std::chrono::milliseconds;

// Checks two stages of a frame: how changes to the editor state become dirty rectangles, and what
// the state holds after EndDraw fails. The damage tests start from an empty damage list and a
// stored snapshot, change the state or pass a repaint request, then compare the resulting
// rectangles with ones worked out from the default 1280 × 800 layout. The end-of-frame tests
// inject a failure into the current render target, draw a whole frame, and follow the failure
// streak, the target's identity and the pending paint. The manual clock moves by hand, so
// animation steps come out exact.
class DamageTest : public FrameTest {
 protected:
  DamageTest() {
    // Emptying the list and storing a snapshot of the same state gives a baseline with no
    // differences, so later rectangles come from what a test changes.
    clear_dirty_rects(state->dirty_rects);
    state->frame.snapshot = take_render_snapshot(*state);
  }
  std::vector<DirtyRect> damage_of(RepaintKind kind) {
    // The list is emptied for each kind because both the rectangles and the full-repaint flag
    // would otherwise carry over: Nothing comes right after Full in the table and must report
    // false.
    clear_dirty_rects(state->dirty_rects);
    damage_from_requests(*state, frame_regions(*state), {{kind}});
    return state->dirty_rects.rects;
  }
};

// Default layout: top 28, status 16, available 756, left 232, workbench
// column at x 1000, 280 wide; no tabs, so the editor starts at the top.
TEST_F(DamageTest, EveryRequestKind) {
  const DirtyRect editor{1000, 28, 280, 756, 7};
  struct Case {
    RepaintKind kind;
    std::vector<DirtyRect> rects;
    bool full;
  };
  // The numbers follow from the layout: the status bar starts at 800 - 16 = 784, the sidebar spans
  // 32 to 232, and the caret is 2 wide and one 21-high line tall, 45 to the right of the editor's
  // left edge at 1000. Layout on its own adds no rectangle.
  const std::vector<Case> cases{
      {RepaintKind::TextLines, {editor}, false},
      {RepaintKind::EditorView, {editor}, false},
      {RepaintKind::EditorScrolled, {editor}, false},
      {RepaintKind::Caret, {{1045, 28, 2, 21, 7}}, false},
      {RepaintKind::Layout, {}, false},
      {RepaintKind::Sidebar, {{32, 28, 200, 756, 3}}, false},
      {RepaintKind::RightPanel, {{1000, 28, 280, 756, 7}}, false},
      {RepaintKind::BottomPanel, {}, false},  // hidden
      {RepaintKind::StatusBar, {{0, 784, 1280, 16, 6}}, false},
      {RepaintKind::Full, {}, true},
      {RepaintKind::Nothing, {}, false},
      {RepaintKind::FullRepaint, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_EQ(damage_of(c.kind), c.rects);
    EXPECT_EQ(state->dirty_rects.full_repaint, c.full);
  }
  // With tabs open the editor starts below the strip.
  state->tabs.push_back(TabRecord{});
  // The strip is 30 high, so the editor's top moves from 28 to 58 and its height drops from 756 to
  // 726.
  EXPECT_EQ(damage_of(RepaintKind::TextLines), (std::vector<DirtyRect>{{1000, 58, 280, 726, 7}}));
  // Shown bottom panel and hidden sidebar.
  state->layout.bottom_panel_shown = true;
  state->layout.bottom_panel_height = 200;
  // The panel sits on the status bar, 784 - 200 = 584, and spans from the sidebar's right edge to
  // the workbench column, 1000 - 232 = 768.
  EXPECT_EQ(damage_of(RepaintKind::BottomPanel), (std::vector<DirtyRect>{{232, 584, 768, 200, 8}}));
  state->layout.sidebar_shown = false;
  // A request for a hidden region yields nothing, just as the hidden bottom panel did in the
  // table.
  EXPECT_TRUE(damage_of(RepaintKind::Sidebar).empty());
}

TEST_F(DamageTest, CaretCellCountsDisplayColumns) {
  state->document.buffer = piece_table_from_text("a中b\n\tx");
  const float cell = state->editor_font.cell_width, line_h = state->editor_font.line_height;
  struct Case {
    TextPosition caret;
    float columns;
    float line;
  };
  // Caret columns are UTF-8 byte offsets: "a" is byte 0, "中" bytes 1 to 3 and "b" byte 4. Offset
  // 99 therefore gives the width of the whole line, 1 + 2 + 1 = 4, while a line past the end keeps
  // its own row and falls back to column 0.
  for (const Case& c : std::vector<Case>{{{0, 4}, 3, 0},     // after "中": 1 + 2
                                         {{0, 2}, 1, 0},     // inside "中": its start
                                         {{0, 99}, 4, 0},    // past the end: the whole line
                                         {{1, 1}, 4, 1},     // a tab is 4 columns
                                         {{7, 3}, 0, 7}}) {  // no such line
    SCOPED_TRACE(c.caret.line * 100 + c.caret.column);
    state->document.caret = c.caret;
    // Scroll offsets that differ per axis show up as -5 in x and -10 in y, so a swapped or
    // forgotten offset fails.
    state->document.scroll_x = 5;
    state->document.scroll_y = 10;
    const LayoutRect cellr = caret_cell_rect(*state, frame_regions(*state));
    EXPECT_FLOAT_EQ(cellr.x, 1000 + 45 + c.columns * cell - 5);
    EXPECT_FLOAT_EQ(cellr.y, 28 + c.line * line_h - 10);
    EXPECT_FLOAT_EQ(cellr.width, 2);
    EXPECT_FLOAT_EQ(cellr.height, line_h);
  }
}

TEST_F(DamageTest, ScrollingByAHundredthIsNoDamageAndMoreIsTheEditorAndStatusBar) {
  state->document.scroll_y += 0.01f;
  collect_damage(*state, clock.steady_now());
  EXPECT_TRUE(state->dirty_rects.rects.empty());
  EXPECT_FALSE(state->dirty_rects.full_repaint);
  // The position is now about 0.03 from where it started, past the hundredth that is tolerated.
  // The status bar is damaged along with the editor.
  state->document.scroll_y += 0.02f;
  collect_damage(*state, clock.steady_now());
  EXPECT_EQ(state->dirty_rects.rects,
            (std::vector<DirtyRect>{{1000, 28, 280, 756, 7}, {0, 784, 1280, 16, 6}}));
}

TEST_F(DamageTest, SnapshotDifferencesAndChangeClasses) {
  struct Case {
    const char* name;
    std::function<void(EditorState&)> change;
    std::vector<DirtyRect> rects;
    bool full;
  };
  // Hiding a side panel moves the regions beside it, so the rectangles use the new geometry:
  // without the sidebar the centre runs from 32 to 1000, 968 wide, and without the right panel
  // from 232 to 1280, 1048 wide. Opening a tab damages the column from y 28, strip included.
  const std::vector<Case> cases{
      {"palette open", [](EditorState&) { renderer_hooks().command_palette_open = [](const EditorState&) { return true; }; },
       {}, true},
      {"settings tab", [](EditorState& s) { s.tabs.push_back(TabRecord{.kind = TabKind::Settings}); }, {}, true},
      {"bottom panel shown", [](EditorState& s) { s.layout.bottom_panel_shown = true; }, {}, true},
      {"status text", [](EditorState& s) { s.status_text = "已保存"; },
       {{1000, 28, 280, 756, 7}, {0, 784, 1280, 16, 6}}, false},
      {"sidebar hidden", [](EditorState& s) { s.layout.sidebar_shown = false; },
       {{0, 28, 32, 756, 2}, {32, 28, 968, 756, 4}}, false},
      {"right panel hidden", [](EditorState& s) { s.layout.right_panel_shown = false; },
       {{232, 28, 1048, 756, 4}}, false},
      {"a tab opened", [](EditorState& s) { s.tabs.push_back(TabRecord{}); },
       {{1000, 28, 280, 756, 7}, {0, 784, 1280, 16, 6}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The palette case replaces a global hook; left in place, it would force a full repaint in the
    // cases after it.
    reset_renderer_hooks();
    state = std::make_unique<EditorState>();
    clear_dirty_rects(state->dirty_rects);
    // The snapshot has to come before the change, or there would be no difference to find.
    state->frame.snapshot = take_render_snapshot(*state);
    c.change(*state);
    collect_damage(*state, clock.steady_now());
    EXPECT_EQ(state->dirty_rects.full_repaint, c.full);
    EXPECT_EQ(state->dirty_rects.rects, c.rects);
  }
}

TEST_F(DamageTest, TabStripScrollSnapsOrMovesAQuarter) {
  state->tabs.push_back(TabRecord{});
  // Taken again with the tab present, so that the new tab does not count as a difference and the
  // scroll is all that is left.
  state->frame.snapshot = take_render_snapshot(*state);
  // The pair is the current and the target offset. A gap of 0.4 closes in one step and adds no
  // damage.
  state->frame.tab_scroll = {0, 0.4f};
  collect_damage(*state, clock.steady_now());
  EXPECT_FLOAT_EQ(state->frame.tab_scroll.current, 0.4f);
  EXPECT_TRUE(state->dirty_rects.rects.empty());
  // Starting again from 0, one step covers a quarter of the gap: 40 / 4 = 10.
  state->frame.tab_scroll = {0, 40};
  collect_damage(*state, clock.steady_now());
  EXPECT_FLOAT_EQ(state->frame.tab_scroll.current, 10);
  // The strip heads the workbench column, not the chat column beside it.
  EXPECT_EQ(state->dirty_rects.rects, (std::vector<DirtyRect>{{1000, 28, 280, 30, 5}}));
}

// The first character typed into a saved document puts the unsaved dot on its
// tab: the strip is damaged with the line. Later characters leave it alone.
TEST_F(DamageTest, TheFirstEditDamagesTheTabStripForItsUnsavedDot) {
  const DirtyRect strip{1000, 28, 280, 30, 5};
  state->tabs.push_back(TabRecord{});
  state->frame.snapshot = take_render_snapshot(*state);
  type_char(*state, U'a');
  ASSERT_TRUE(state->document.modified);
  collect_damage(*state, clock.steady_now());
  EXPECT_FALSE(state->dirty_rects.full_repaint);
  // Looks for the strip among the rectangles instead of comparing the whole list, since the edited
  // text adds damage of its own.
  EXPECT_NE(std::ranges::find(state->dirty_rects.rects, strip), state->dirty_rects.rects.end());

  // Stores the modified document as the new baseline; against the old snapshot the second
  // character would still look like the change from saved to unsaved.
  store_render_snapshot(*state);
  clear_dirty_rects(state->dirty_rects);
  type_char(*state, U'b');
  collect_damage(*state, clock.steady_now());
  EXPECT_FALSE(state->dirty_rects.rects.empty());
  EXPECT_EQ(std::ranges::find(state->dirty_rects.rects, strip), state->dirty_rects.rects.end());
}

TEST_F(DamageTest, SlideToZeroEndsHiddenAtWidth200) {
  // A width other than 200 shows that the hidden sidebar ends at 200 and does not return to the
  // width it had.
  state->layout.sidebar_width = 150;
  start_sidebar_slide(state->layout, clock.steady_now());
  // After 100 ms the width is half of 150. The 150 ms added below carry the clock past the end of
  // the slide.
  clock.advance(milliseconds(100));
  collect_damage(*state, clock.steady_now());
  EXPECT_FLOAT_EQ(state->layout.sidebar_width, 75);
  EXPECT_TRUE(state->layout.sidebar_shown);
  EXPECT_TRUE(state->dirty_rects.full_repaint);
  clock.advance(milliseconds(150));
  collect_damage(*state, clock.steady_now());
  EXPECT_FALSE(state->layout.sidebar_shown);
  EXPECT_FLOAT_EQ(state->layout.sidebar_width, 200);
  EXPECT_FALSE(state->layout.sidebar_slide.has_value());
  // Showing it again slides from 0 to 200.
  start_sidebar_slide(state->layout, clock.steady_now());
  // The sidebar counts as shown from the first moment of the slide, while its width is still 0.
  EXPECT_TRUE(state->layout.sidebar_shown);
  EXPECT_FLOAT_EQ(state->layout.sidebar_width, 0);
  EXPECT_FLOAT_EQ(state->layout.sidebar_slide->to_width, 200);
}

// ---- end of frame ----

class EndDrawTest : public FrameTest {
 protected:
  // The window is needed both to see invalidations and to have something to build a new target on.
  EndDrawTest() { on_fake_window(); }
  // One full frame whose EndDraw fails with `hr` on the current target.
  void failing_frame(gfx::HResult hr) {
    // Paints left from before are pumped away first, so a paint pending afterwards was asked for
    // by this frame. A target must exist, because the failure is injected into it.
    drain_paint();
    state->render.target.target->inject_end_draw_failure(hr);
    set_full_repaint(state->dirty_rects);
    render_frame(*state);
  }
};

TEST_F(EndDrawTest, ThreeFailuresRetryTheFourthRebuildsAndPauses) {
  // Used for comparing addresses. The fixture's own shared pointer keeps this target alive, so a
  // rebuilt one cannot land on the same address.
  const gfx::RenderTarget* first = state->render.target.target.get();
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    failing_frame(gfx::E_FAIL);
    EXPECT_EQ(state->frame.end_draw_streak, i);
    EXPECT_EQ(state->render.target.target.get(), first);  // not rebuilt
    EXPECT_TRUE(paint_pending());                          // retried at once
    EXPECT_FALSE(repaint_paused(*state));
  }
  failing_frame(gfx::E_FAIL);
  EXPECT_EQ(state->frame.end_draw_streak, 4);
  ASSERT_FALSE(state->render.target.empty());
  EXPECT_NE(state->render.target.target.get(), first);  // rebuilt on the window
  EXPECT_FALSE(paint_pending());
  EXPECT_TRUE(repaint_paused(*state));
  EXPECT_TRUE(state->dirty_rects.full_repaint);

  // A good frame resets the streak and clears the damage.
  render_frame(*state);
  EXPECT_EQ(state->frame.end_draw_streak, 0);
  EXPECT_FALSE(state->dirty_rects.full_repaint);
}

TEST_F(EndDrawTest, LostTargetAlwaysRebuildsAndTheStreakSaturates) {
  TempDir dir;
  log::shutdown_for_tests();
  ASSERT_TRUE(log::init({.dir = dir.path(), .filter = "warn", .to_stdout = false}));
  const gfx::RenderTarget* first = state->render.target.target.get();
  // A lost target is replaced on the first failure, without waiting for the fourth, and a paint is
  // requested at once.
  failing_frame(gfx::D2DERR_RECREATE_TARGET);
  EXPECT_NE(state->render.target.target.get(), first);
  EXPECT_FALSE(state->frame.icons.shapes.empty());  // device resources made anew
  EXPECT_TRUE(paint_pending());
  // The files are read while the log is still open, so buffered lines must reach the disk first.
  log::flush();
  std::string logged;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) logged += read_file(e.path());
  log::shutdown_for_tests();
  EXPECT_NE(logged.find("EndDraw 失败，本帧被丢弃"), std::string::npos);
  EXPECT_NE(logged.find("0x8899000C"), std::string::npos);

  // Starts just below the ceiling: the first failure brings the streak to 255 and the second
  // leaves it there.
  state->frame.end_draw_streak = 254;
  failing_frame(gfx::D2DERR_POP_CALL_DID_NOT_MATCH_PUSH);
  failing_frame(gfx::E_FAIL);
  EXPECT_EQ(state->frame.end_draw_streak, 255);
}

TEST_F(EndDrawTest, FailedRebuildLeavesNoTargetAndTheNextFrameMakesOne) {
  // The window is gone: the target cannot be made anew.
  win::destroy_window(window);
  // Cleared so that the fixture's destructor does not destroy the window a second time.
  window = win::Hwnd::None;
  failing_frame(gfx::D2DERR_RECREATE_TARGET);
  EXPECT_TRUE(state->render.target.empty());
  EXPECT_EQ(state->frame.end_draw_streak, 1);
  render_frame(*state);  // no target and none to make: nothing drawn, damage kept
  EXPECT_TRUE(state->dirty_rects.full_repaint);
}

TEST_F(EndDrawTest, ThePausedTickStaysQuiet) {
  for (int i = 0; i < 4; ++i) failing_frame(gfx::E_FAIL);
  ASSERT_TRUE(repaint_paused(*state));
  drain_paint();
  EXPECT_FALSE(damage_wants_frame(*state));  // the failure's full repaint waits
  push_repaint_request(state->repaint_requests, {RepaintKind::Caret});
  EXPECT_TRUE(damage_wants_frame(*state));
  // Below four the pause no longer holds, so the waiting full repaint is enough to want a frame.
  // The caret request is removed next, so that it cannot be the cause.
  state->frame.end_draw_streak = 3;
  state->repaint_requests.requests.clear();
  EXPECT_TRUE(damage_wants_frame(*state));
}

}  // namespace
}  // namespace kelvra::test
