// What the window's timers do when they expire.
#include <gtest/gtest.h>

#include "app/window/timers.h"
#include "app/window_timers.h"
#include "core/buffer/piece_table.h"
#include "shell_fixture.h"

namespace kelvra::test {
namespace {

using std::chrono::milliseconds;

using TimersTest = ShellTest;

// Delivers the expiry straight to the window procedure, whether or not the timer is armed and
// without moving the clock, so a test sees what the handler does apart from when it would have
// run.
win::LRESULT fire(win::Hwnd h, std::uintptr_t id) { return win::send_message(h, win::WM_TIMER, id, 0); }

TEST_F(TimersTest, LongPressEntersCustomOrderOnlyAfterHalfASecond) {
  const win::Hwnd h = open();
  EditorState& s = state_of(h);
  s.timers.long_press = {true, LongPressBar::Activity, clock.steady_now(), 0};
  clock.advance(milliseconds(499));
  // Armed only so the check below can see the handler kill it; the expiry itself is sent by hand.
  win::set_timer(h, TIMER_LONG_PRESS, 500);
  fire(h, TIMER_LONG_PRESS);
  EXPECT_FALSE(s.activity_bar.custom_order_mode);
  EXPECT_FALSE(timers.armed(h, TIMER_LONG_PRESS));  // one-shot
  clock.advance(milliseconds(1));
  // The handler measures by the clock, not by the timer: 499 + 1 ms since the press is exactly
  // 500, which is already enough.
  fire(h, TIMER_LONG_PRESS);
  EXPECT_TRUE(s.activity_bar.custom_order_mode);
  ASSERT_TRUE(s.activity_bar.drag);
  EXPECT_TRUE(s.activity_bar.drag->dragging);
  EXPECT_EQ(s.status_text, "活动栏自定义模式（拖拽排序，Esc 退出）");
  // Entering the mode uses the press up.
  EXPECT_FALSE(s.timers.long_press.pressed_at);
}

TEST_F(TimersTest, PeriodicAutosaveSkipsLargeDocumentsAndTheEditDebounceSaves) {
  const win::Hwnd h = open();
  EditorState& s = state_of(h);
  int saves = 0;
  later_hooks().autosave_check = [&](EditorState&) { ++saves; };
  s.auto_save.enabled = true;
  s.auto_save.periodic_save_ms = 30000;
  // The limit is inclusive: ten characters are saved, eleven are skipped, and a limit of 0 further
  // down lets the same eleven through.
  s.auto_save.large_file_threshold = 10;
  s.document.buffer = piece_table_from_text("0123456789");
  fire(h, TIMER_AUTOSAVE);
  EXPECT_EQ(saves, 1);
  s.document.buffer = piece_table_from_text("0123456789A");
  fire(h, TIMER_AUTOSAVE);
  EXPECT_EQ(saves, 1);
  s.auto_save.large_file_threshold = 0;
  fire(h, TIMER_AUTOSAVE);
  EXPECT_EQ(saves, 2);

  // The edit debounce keeps firing until a save stops it: a check that
  // declined to write (here: nothing killed it) tries again a period later.
  win::set_timer(h, TIMER_EDIT_DEBOUNCE, 1000);
  advance(milliseconds(1000), milliseconds(1000));
  EXPECT_EQ(saves, 3);
  EXPECT_TRUE(timers.armed(h, TIMER_EDIT_DEBOUNCE));
  advance(milliseconds(1000), milliseconds(1000));
  EXPECT_EQ(saves, 4);
  // Here the hook stops the timer as a real save would, so the count rises once more and nothing
  // stays armed.
  later_hooks().autosave_check = [&](EditorState&) { ++saves, win::kill_timer(h, TIMER_EDIT_DEBOUNCE); };
  advance(milliseconds(1000), milliseconds(1000));
  EXPECT_EQ(saves, 5);
  EXPECT_FALSE(timers.armed(h, TIMER_EDIT_DEBOUNCE));
}

TEST_F(TimersTest, ActivityTimerRepaintsWhileBusyAndStopsItselfAfter) {
  const win::Hwnd h = open();
  bool busy = true;
  later_hooks().reply_busy = [&](const EditorState&) { return busy; };
  // Drains the paint left from opening, so the one found pending below comes from the timer.
  win::pump_messages();
  win::set_timer(h, TIMER_ACTIVITY, 80);
  fire(h, TIMER_ACTIVITY);
  EXPECT_TRUE(timers.armed(h, TIMER_ACTIVITY));
  EXPECT_TRUE(win::fake_paint_pending(h));
  busy = false;
  fire(h, TIMER_ACTIVITY);
  EXPECT_FALSE(timers.armed(h, TIMER_ACTIVITY));
  // A borrowed state also stops it.
  win::set_timer(h, TIMER_ACTIVITY, 80);
  {
    // The cell stays taken until this scope ends, so the expiry finds no state to read.
    auto borrow = StateBorrow::take(window_state_cell(h));
    fire(h, TIMER_ACTIVITY);
  }
  EXPECT_FALSE(timers.armed(h, TIMER_ACTIVITY));
}

TEST_F(TimersTest, TickRepaintsOnlyForChangesAndTheSmoothScrollTimerScrolls) {
  const win::Hwnd h = open();
  EditorState& s = state_of(h);
  bool changed = false;
  later_hooks().tick_pump = [&](EditorState&) { return changed; };
  win::pump_messages();  // the first frame clears the damage
  fire(h, TIMER_ANIMATION);
  EXPECT_FALSE(win::fake_paint_pending(h));  // an idle window does not repaint
  changed = true;
  fire(h, TIMER_ANIMATION);
  EXPECT_TRUE(win::fake_paint_pending(h));
  changed = false;

  // The editor's scroll animation moves on the smooth-scroll timer, not on the tick.
  s.smooth_scroll_active = true;
  s.timers.editor_scroll = {100, 0};
  fire(h, TIMER_ANIMATION);
  EXPECT_FLOAT_EQ(s.document.scroll_y, 0);
  win::set_timer(h, TIMER_SMOOTH_SCROLL, 16);
  fire(h, TIMER_SMOOTH_SCROLL);
  // One step covers 0.128 of the 100 still to go.
  EXPECT_FLOAT_EQ(s.document.scroll_y, 12.8f);
  // Bounded, so an animation that never settles fails the next check instead of hanging the test.
  for (int i = 0; i < 200 && s.smooth_scroll_active; ++i) fire(h, TIMER_SMOOTH_SCROLL);
  EXPECT_FALSE(s.smooth_scroll_active);
  EXPECT_FLOAT_EQ(s.document.scroll_y, 100);
  fire(h, TIMER_SMOOTH_SCROLL);
  EXPECT_FALSE(timers.armed(h, TIMER_SMOOTH_SCROLL));  // nothing moves any more

  ScrollAnimation panel{10, 0};
  // A step covers the given share of what is left: 0 + (10 - 0) * 0.25 = 2.5, and true means it is
  // still moving.
  EXPECT_TRUE(step_scroll_animation(panel, 0.25f));
  EXPECT_FLOAT_EQ(panel.current, 2.5f);
  // Only 0.4 short, the step lands on 10 exactly instead of 9.7 and reports the end.
  panel.current = 9.6f;
  EXPECT_FALSE(step_scroll_animation(panel, 0.25f));
  EXPECT_FLOAT_EQ(panel.current, 10);
}

}  // namespace
}  // namespace kelvra::test
