// The window procedure: which messages count as input, what each answers,
// and what happens to a message that finds the state borrowed.
#include <gtest/gtest.h>

#include "app/window/app_messages.h"
#include "app/window/dispatch.h"
#include "app/window/copy_data.h"
#include "app/window_timers.h"
#include "shell_fixture.h"

namespace kelvra::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Replaces the input and custom-message handlers with recorders that answer 0, so a test reads
// from the two lists how far a message got. The hooks capture this fixture and write to its
// members. A test that needs the real handlers has to reset the hooks first.
class WindowMessagesTest : public ShellTest {
 protected:
  WindowMessagesTest() {
    later_hooks().input_message = [this](EditorState&, win::Hwnd, win::UINT msg, win::WPARAM, win::LPARAM) {
      inputs.push_back(msg);
      return win::LRESULT{0};
    };
    later_hooks().custom_message = [this](EditorState* s, win::Hwnd, win::UINT msg, win::WPARAM,
                                          win::LPARAM) -> win::LRESULT {
      // The state pointer is null for a window that has no state, and the recorder keeps that fact
      // instead of using the pointer.
      customs.push_back({msg, s != nullptr});
      return 0;
    };
  }
  std::vector<win::UINT> inputs;
  std::vector<std::pair<win::UINT, bool>> customs;
};

TEST_F(WindowMessagesTest, OnlyUserInputMovesTheInputTime) {
  struct Case {
    win::UINT msg;
    bool input;
  };
  const Case cases[] = {
      {win::WM_MOUSEMOVE, true},    {win::WM_LBUTTONDOWN, true},  {win::WM_LBUTTONUP, true},
      {win::WM_LBUTTONDBLCLK, false}, {win::WM_RBUTTONDOWN, true}, {win::WM_RBUTTONUP, false},
      {win::WM_MBUTTONDOWN, true},  {win::WM_MBUTTONUP, false},   {win::WM_MOUSEWHEEL, true},
      {win::WM_MOUSEHWHEEL, true},  {win::WM_KEYDOWN, true},      {win::WM_KEYUP, false},
      {win::WM_CHAR, true},         {win::WM_IME_COMPOSITION, true}, {win::WM_IME_CHAR, false},
      {win::WM_TIMER, false},       {WM_APP_FILE_READ_DONE, false}, {win::WM_DROPFILES, false},
  };
  const win::Hwnd h = open();
  for (const Case& c : cases) {
    EXPECT_EQ(is_input_message(c.msg), c.input) << std::hex << c.msg;
    // Each message gets a time of its own: if it counts as input the recorded time equals the
    // clock, and if not it stays at least five seconds behind.
    clock.advance(seconds(5));
    win::send_message(h, c.msg, c.msg == win::WM_TIMER ? 0x1234 : 0, 0);
    EXPECT_EQ(state_of(h).power.last_input_time == clock.steady_now(), c.input) << std::hex << c.msg;
  }
}

TEST_F(WindowMessagesTest, AnswersOfTheDispatch) {
  const win::Hwnd h = open();
  struct Case {
    win::UINT msg;
    win::WPARAM wparam;
    win::LRESULT want;
    bool reaches_input;
  };
  // Reaching the input handler and counting as user input are separate questions: a double click
  // reaches the handler here, yet it does not move the input time in the test above.
  const Case cases[] = {
      {win::WM_ERASEBKGND, 0, 1, false},
      {win::WM_NCACTIVATE, 0, 1, false},
      {win::WM_IME_CHAR, 'a', 0, false},
      {win::WM_IME_STARTCOMPOSITION, 0, 0, false},
      {win::WM_IME_ENDCOMPOSITION, 0, 0, true},
      {win::WM_TIMER, 0x1234, 0, false},
      {win::WM_TIMER, 0xA00E, 0, false},
      {win::WM_KEYUP, 'A', 0, false},
      {win::WM_CHAR, 'A', 0, true},
      {win::WM_LBUTTONDBLCLK, 0, 0, true},
      {win::WM_COPYDATA, 0, 0, false},  // no record: refused
  };
  for (const Case& c : cases) {
    // Emptied for each case, so the list speaks for this message alone.
    inputs.clear();
    EXPECT_EQ(win::send_message(h, c.msg, c.wparam, 0), c.want) << std::hex << c.msg;
    EXPECT_EQ(!inputs.empty(), c.reaches_input) << std::hex << c.msg;
  }
  // The custom range: the handled results reach their owner with the state;
  // numbers nothing sends go to the default.
  for (win::UINT m : {0x8003u, 0x8004u, 0x8005u, 0x8006u, 0x8007u, 0x8008u, 0x800Cu, 0x800Eu, 0x8013u,
                      0x8018u})
    EXPECT_EQ(win::send_message(h, m, 0, 0), 0) << std::hex << m;
  // Seven of the ten numbers arrive, in the order sent; 0x8004, 0x8006 and 0x8018 never reach the
  // hook, though they too were answered with 0.
  EXPECT_EQ(customs, (std::vector<std::pair<win::UINT, bool>>{
                         {0x8003, true}, {0x8005, true}, {0x8007, true}, {0x8008, true}, {0x800C, true}, {0x800E, true},
                         {0x8013, true}}));
}

TEST_F(WindowMessagesTest, TerminalKeysFromThePreFilterBecomeTheirBytes) {
  const win::Hwnd h = open();
  std::vector<std::string> sent;
  // The bytes are copied into strings because the view need not outlive the call.
  later_hooks().send_hook_key_to_terminal = [&](EditorState&, std::string_view b) { sent.emplace_back(b); };
  win::send_message(h, WM_APP_TERMINAL_BACKSPACE, 0, 0);
  win::send_message(h, WM_APP_TERMINAL_DELETE, 0, 0);
  // Directions 0 to 3 are up, down, left and right, hence the order A, B, D, C below. Direction 4
  // is out of range and sends nothing, so seven messages give six entries.
  for (win::WPARAM dir = 0; dir <= 4; ++dir) win::send_message(h, WM_APP_TERMINAL_ARROW, dir, 0);
  EXPECT_EQ(sent, (std::vector<std::string>{"\x7f", "\x1b[3~", "\x1b[A", "\x1b[B", "\x1b[D", "\x1b[C"}));
}

TEST_F(WindowMessagesTest, MessagesThatFindTheStateBorrowedRunWhenTheBorrowEnds) {
  const win::Hwnd h = open();
  StateCell* cell = window_state_cell(h);
  const SteadyTime before = state_of(h).power.last_input_time;
  {
    auto borrow = StateBorrow::take(cell);  // a handler sits in a modal loop
    ASSERT_TRUE(borrow);
    // Moves the clock off the saved time, so a message that touched the input time during the
    // borrow would show.
    clock.advance(seconds(3));
    win::fake_resize(h, 1000, 600);
    win::fake_dpi_change(h, 144);
    win::send_message(h, WM_APP_FILE_READ_DONE, 0, 42);
    win::send_message(h, win::WM_MOUSEMOVE, 0, 0);
    win::send_message(h, win::WM_CLOSE, 0, 0);
    platform::win::CopyDataRecord record{0, "{}"};
    // This one is answered at once and not kept: the sender waits for the result, and the record
    // is only valid during the call.
    EXPECT_EQ(win::send_message(h, win::WM_COPYDATA, 0, reinterpret_cast<win::LPARAM>(&record)),
              COPYDATA_STATE_BUSY);
    EXPECT_TRUE(win::is_window(h));  // close is ignored
    EXPECT_TRUE(customs.empty());
    EXPECT_TRUE(inputs.empty());
    EXPECT_EQ(borrow->state().power.last_input_time, before);  // the prelude skipped
    // Still the width from before: neither the resize nor the new DPI has touched the layout.
    EXPECT_FLOAT_EQ(borrow->state().layout.width, 1280);
  }
  // The borrow has ended, so the kept messages can now run against the state.
  win::pump_messages();
  const EditorState& s = state_of(h);
  EXPECT_EQ(customs, (std::vector<std::pair<win::UINT, bool>>{{WM_APP_FILE_READ_DONE, true}}));
  // 144 / 96 = 1.5, and the title bar's 28 becomes 28 * 1.5 = 42.
  EXPECT_FLOAT_EQ(s.display.dpi_scale, 1.5f);
  EXPECT_FLOAT_EQ(s.layout.title_bar_height, 42);
  // The window grew with its DPI (1000 px to 1500 px): 1000 DIPs at 150 %.
  EXPECT_EQ(s.display.client_width_dips, 1000u);
  EXPECT_TRUE(cell->deferred.empty());
}

TEST_F(WindowMessagesTest, ResultsForAWindowWithoutStateAreFreedByTheirOwner) {
  win::FakeWindowConfig f;
  // The window gets the real procedure but no state is attached to it.
  f.proc = handle_window_message;
  f.timers = &timers;
  const win::Hwnd bare = win::create_fake_window(f);
  windows.push_back(bare);
  EXPECT_EQ(win::send_message(bare, WM_APP_EDITOR_EVENT, 0, 0), 0);
  EXPECT_EQ(customs, (std::vector<std::pair<win::UINT, bool>>{{WM_APP_EDITOR_EVENT, false}}));
  EXPECT_EQ(win::send_message(bare, win::WM_PAINT, 0, 0), 0);
  // With no state to ask, close destroys the window, unlike the borrowed case above, where it is
  // ignored.
  win::send_message(bare, win::WM_CLOSE, 0, 0);
  EXPECT_FALSE(win::is_window(bare));
}

TEST_F(WindowMessagesTest, UnannouncedPaintRedrawsEverythingAndClearsTheDamage) {
  const win::Hwnd h = open();
  int frames = 0;
  bool full = false;
  later_hooks().render_frame = [&](EditorState& s) {
    ++frames;
    // Read before the damage is cleared, since clearing resets the flag.
    full = s.dirty_rects.full_repaint;
    clear_dirty_rects(s.dirty_rects);
  };
  win::send_message(h, win::WM_PAINT, 0, 0);
  EXPECT_EQ(frames, 1);
  EXPECT_TRUE(full);
  // The default frame is the real one: a full repaint starts white, and the
  // right column has nothing drawn over it yet.
  reset_later_hooks();
  // The pump delivers a paint only if one is pending, so the window has to be invalidated first.
  win::invalidate_rect(h);
  win::pump_messages();
  auto shot = win::capture_window(h);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->pixel(1140, 400), 0xFFFFFFFFu);
  EXPECT_TRUE(state_of(h).dirty_rects.rects.empty());
  EXPECT_FALSE(state_of(h).dirty_rects.full_repaint);
}

// A typed character announces its damage as repaint requests: its paint
// stays partial, not a redraw of the whole window.
TEST_F(WindowMessagesTest, APaintAnnouncedByRepaintRequestsStaysPartial) {
  const win::Hwnd h = open();
  // Starts as true, so the test also fails if no frame is drawn at all.
  bool full = true;
  later_hooks().render_frame = [&](EditorState& s) { full = s.dirty_rects.full_repaint; };
  // With the old damage gone, the caret request is all that announces this paint.
  clear_dirty_rects(state_of(h).dirty_rects);
  push_repaint_request(state_of(h).repaint_requests, {RepaintKind::Caret});
  win::send_message(h, win::WM_PAINT, 0, 0);
  EXPECT_FALSE(full);
}

TEST_F(WindowMessagesTest, FocusLossRunsTheFocusLossSaveAndWaitsWhileBorrowed) {
  const win::Hwnd h = open();
  int saves = 0;
  later_hooks().autosave_check = [&](EditorState&) { ++saves; };
  state_of(h).auto_save.enabled = true;
  state_of(h).auto_save.focus_loss_save = true;
  win::send_message(h, win::WM_KILLFOCUS, 0, 0);
  EXPECT_EQ(saves, 1);
  EXPECT_FALSE(state_of(h).power.window_focused);
  win::send_message(h, win::WM_SETFOCUS, 0, 0);
  EXPECT_TRUE(state_of(h).power.window_focused);
  {
    auto borrow = StateBorrow::take(window_state_cell(h));
    win::send_message(h, win::WM_KILLFOCUS, 0, 0);
    EXPECT_EQ(saves, 1);
  }
  // Kept while the state was held, the loss runs once it is free.
  win::pump_messages();
  EXPECT_EQ(saves, 2);
  EXPECT_FALSE(state_of(h).power.window_focused);
  // A loss kept while the window has the focus back by the time it runs
  // is out of date.
  win::send_message(h, win::WM_SETFOCUS, 0, 0);
  // The message sent above only runs the handler; this makes the window the actual holder of the
  // focus, which is what a kept loss is checked against when it finally runs.
  win::set_focus(h);
  {
    auto borrow = StateBorrow::take(window_state_cell(h));
    win::send_message(h, win::WM_KILLFOCUS, 0, 0);
  }
  win::pump_messages();
  // The outdated loss is dropped whole: it saves nothing and leaves the focus flag set.
  EXPECT_EQ(saves, 2);
  EXPECT_TRUE(state_of(h).power.window_focused);
}

}  // namespace
}  // namespace kelvra::test
