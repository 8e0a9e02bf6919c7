// The idle state on a manual clock: when a window freezes, what freezing stops
// and keeps, and what brings it back.
#include <gtest/gtest.h>

#include "app/power.h"
#include "app/window_timers.h"
#include "shell_fixture.h"

namespace kelvra::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Tests drive a window with the messages the system would send and with a clock moved by hand,
// then read the frozen flag, the armed timers and counters kept by replaced hooks. Idle time and
// minimizing are two separate ways into the frozen state, and they differ in what leads out again.
// A few cases call the enter and exit functions directly to look at saving and cache trimming. The
// last two tests need no window: they check the byte count of a trimmed line cache and the parsing
// of process memory figures.
class PowerTest : public ShellTest {};

TEST_F(PowerTest, UnfocusedWindowFreezesAfterTenMinutesWithoutInputAFocusedOneNever) {
  const win::Hwnd h = open();
  advance(minutes(180), seconds(30));
  EXPECT_FALSE(state_of(h).power.frozen);  // focused

  win::send_message(h, win::WM_KILLFOCUS, 0, 0);
  // The three hours above already exceed the limit, so this move restarts the idle count. The 19
  // steps of 30 s that follow end at 570 s, one step short of it.
  win::send_message(h, win::WM_MOUSEMOVE, 0, 0);  // input at t0
  advance(seconds(570), seconds(30));
  EXPECT_FALSE(state_of(h).power.frozen);
  advance(seconds(60), seconds(30));  // the first check at or past 600 s
  const EditorState& s = state_of(h);
  ASSERT_TRUE(s.power.frozen);
  // With no work pending the activity timer is off too; pending work would keep it running.
  for (std::uintptr_t id : {TIMER_ANIMATION, TIMER_CARET_BLINK, TIMER_SMOOTH_SCROLL, TIMER_ACTIVITY})
    EXPECT_FALSE(timers.armed(h, id)) << std::hex << id;
  // The idle check and the flush are not part of what freezing stops.
  for (std::uintptr_t id : {TIMER_IDLE_CHECK, TIMER_HOT_DATA_FLUSH}) EXPECT_TRUE(timers.armed(h, id)) << std::hex << id;
  EXPECT_TRUE(s.language.services_frozen);
  EXPECT_TRUE(s.render.target.empty());  // drawing resources given back

  // Input thaws it; the caret blinks again, the tick stays off with nothing pending.
  clock.advance(seconds(1));
  win::send_message(h, win::WM_KEYDOWN, 'A', 0);
  EXPECT_FALSE(s.power.frozen);
  EXPECT_EQ(s.power.last_input_time, clock.steady_now());
  // An unfocused window shows no caret; with the focus back it blinks again.
  EXPECT_FALSE(timers.armed(h, TIMER_CARET_BLINK));
  win::send_message(h, win::WM_SETFOCUS, 0, 0);
  EXPECT_TRUE(timers.armed(h, TIMER_CARET_BLINK));
  EXPECT_FALSE(timers.armed(h, TIMER_ANIMATION));
  EXPECT_TRUE(s.language.services_frozen);  // until a file is opened or edited
}

TEST_F(PowerTest, MinimizeFreezesAtOnceAndOnlyRestoreThaws) {
  const win::Hwnd h = open();
  int trims = 0;
  later_hooks().shrink_memory = [&](EditorState&) { ++trims; };
  // The window still has the focus and no time has passed, so minimizing alone causes the freeze.
  win::show_window(h, win::SW_MINIMIZE);
  const EditorState& s = state_of(h);
  ASSERT_TRUE(s.power.frozen);
  EXPECT_TRUE(s.display.window_minimized);
  clock.advance(seconds(2));
  // The same key press thaws a window frozen by idling, but not a minimized one.
  win::send_message(h, win::WM_KEYDOWN, 'A', 0);
  win::send_message(h, win::WM_SETFOCUS, 0, 0);
  EXPECT_TRUE(s.power.frozen);
  EXPECT_EQ(s.power.last_input_time, clock.steady_now());  // noted all the same
  win::show_window(h, win::SW_MINIMIZE);  // freezing twice does nothing more
  EXPECT_EQ(trims, 1);

  int frames = 0;
  // Installed after the freeze, so the count covers only frames drawn from the restore on.
  later_hooks().render_frame = [&](EditorState&) { ++frames; };
  win::show_window(h, win::SW_RESTORE);
  EXPECT_FALSE(s.power.frozen);
  EXPECT_FALSE(s.display.window_minimized);
  EXPECT_EQ(frames, 1);  // the thawed window painted at once
}

TEST_F(PowerTest, PendingWorkKeepsTheSlowPumpWhileFrozenAndTheTickAfter) {
  const win::Hwnd h = open();
  bool pending = true;
  int pumps = 0;
  // Reads the local flag by reference, so the test can end and resume the pending work midway.
  later_hooks().pending_work = [&](const EditorState&) { return pending; };
  later_hooks().tick_pump = [&](EditorState&) {
    ++pumps;
    return false;
  };
  win::send_message(h, win::WM_KILLFOCUS, 0, 0);
  win::show_window(h, win::SW_MINIMIZE);
  EXPECT_EQ(timers.period(h, TIMER_ACTIVITY), 250u);
  EXPECT_FALSE(timers.armed(h, TIMER_ANIMATION));
  // 1000 ms at one pump per 250 ms gives the four pumps expected below.
  advance(milliseconds(1000), milliseconds(250));
  EXPECT_EQ(pumps, 4);  // the reply still arrives while the window sleeps
  pending = false;
  // The next firing finds nothing pending, and the timer is disarmed.
  advance(milliseconds(250), milliseconds(250));
  EXPECT_FALSE(timers.armed(h, TIMER_ACTIVITY));

  pending = true;
  // The focus was lost earlier and never given back: pending work alone is enough to arm the 16 ms
  // tick.
  win::show_window(h, win::SW_RESTORE);
  EXPECT_EQ(timers.period(h, TIMER_ANIMATION), 16u);
}

TEST_F(PowerTest, FrozenTickStopsItselfAndTheIdleCheckSkipsABorrowedState) {
  const win::Hwnd h = open();
  state_of(h).power.window_focused = false;
  // Eleven minutes is past the limit, so only the borrow below can hold back the first idle check.
  clock.advance(minutes(11));
  {
    // Held until the end of this block; the same message sent after it freezes the window.
    auto borrow = StateBorrow::take(window_state_cell(h));
    win::send_message(h, win::WM_TIMER, TIMER_IDLE_CHECK, 0);
  }
  EXPECT_FALSE(state_of(h).power.frozen);
  win::send_message(h, win::WM_TIMER, TIMER_IDLE_CHECK, 0);
  EXPECT_TRUE(state_of(h).power.frozen);
  // Freezing had stopped this timer, so it is armed by hand to show that a tick arriving in a
  // frozen window disarms it.
  win::set_timer(h, TIMER_ANIMATION, 16);
  win::send_message(h, win::WM_TIMER, TIMER_ANIMATION, 0);
  EXPECT_FALSE(timers.armed(h, TIMER_ANIMATION));
}

TEST_F(PowerTest, FreezingSavesOnlyWithFocusLossSaveAndReportsTheTrimmedCache) {
  const win::Hwnd h = open();
  EditorState& s = state_of(h);
  int saves = 0;
  later_hooks().autosave_check = [&](EditorState&) { ++saves; };
  s.auto_save.enabled = true;
  // Auto-save as a whole stays on, so this flag alone decides whether freezing saves.
  s.auto_save.focus_loss_save = false;
  s.document.line_cache.line_texts = {std::string(3000, 'x'), "abc"};
  s.document.line_cache.line_versions = {0, 0};
  TabRecord tab;
  // A tab holds a document of its own, whose cache must be emptied along with the current one.
  tab.document.line_cache.line_texts = {std::string(2048, 'y')};
  tab.document.line_cache.line_versions = {0};
  s.tabs.push_back(std::move(tab));
  enter_frozen(s);
  EXPECT_EQ(saves, 0);
  EXPECT_TRUE(s.document.line_cache.line_texts.empty());
  EXPECT_TRUE(s.tabs[0].document.line_cache.line_texts.empty());
  // Entering again while frozen would do nothing, so the state is left before the second attempt.
  exit_frozen(s);
  s.auto_save.focus_loss_save = true;
  enter_frozen(s);
  EXPECT_EQ(saves, 1);
}

TEST(TrimRenderCache, CountsTheBytesOfTheCachedLines) {
  DocumentState d = new_document_state();
  EXPECT_EQ(trim_render_cache(d), 0u);
  d.line_cache.line_texts = {"hello", "世界"};
  d.line_cache.line_versions = {0, 0};
  d.line_cache.line_tokens = {{}, {}};
  // A start other than zero makes the reset visible.
  d.line_cache.window_first_line = 40;
  // "hello" is 5 bytes and the two Chinese characters take 3 bytes each in UTF-8: 5 + 6 = 11.
  EXPECT_EQ(trim_render_cache(d), 11u);
  EXPECT_TRUE(d.line_cache.line_texts.empty());
  EXPECT_TRUE(d.line_cache.line_versions.empty());
  EXPECT_EQ(d.line_cache.window_first_line, 0u);
}

TEST(MemoryCounters, ReadFromTheProcessStatus) {
  const char* status =
      "Name:\tkelvra\nVmHWM:\t  204800 kB\nVmRSS:\t  102400 kB\nRssAnon:\t   51200 kB\nVmSwap:\t    1024 kB\n";
  auto c = parse_memory_counters(status);
  ASSERT_TRUE(c);
  // 102400 kB is 100 × 1024 × 1024 bytes, hence the shift by 20.
  EXPECT_EQ(c->working_set, 100u << 20);
  EXPECT_EQ(c->peak_working_set, 200u << 20);
  // Commit is the anonymous memory plus the swapped part: 51200 kB + 1024 kB.
  EXPECT_EQ(c->commit, (50u << 20) + (1u << 20));
  // No swap line: nothing swapped. A missing counter: no telemetry.
  EXPECT_EQ(parse_memory_counters("VmHWM: 8 kB\nVmRSS: 4 kB\nRssAnon: 2 kB\n")->commit, 2048u);
  EXPECT_FALSE(parse_memory_counters("VmHWM: 8 kB\nRssAnon: 2 kB\n"));
  // The name must match up to its colon; a longer name starting with VmRSS does not count.
  EXPECT_FALSE(parse_memory_counters("VmRSSx: 4 kB\nVmHWM: 8 kB\nRssAnon: 2 kB\n"));
  auto own = read_memory_counters();
  ASSERT_TRUE(own);
  EXPECT_GT(own->working_set, 0u);
  // The real figures vary from run to run, so only their relation is checked.
  EXPECT_GE(own->peak_working_set, own->working_set);
}

}  // namespace
}  // namespace kelvra::test
