// Simulated input through XTest reaching a real window of ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/agent_tools/capture.h"
#include "app/editor_state.h"
#include "app/input_sim/input_sim_window.h"
#include "app/input_sim/run_input_action.h"
#include "app/keyboard_hook.h"
#include "app/window/app_messages.h"
#include "base/text.h"
#include "support/painted_window.h"
#include "support/test_support.h"

#include <filesystem>
#include <fstream>

using namespace kelvra;
namespace win = kelvra::platform::win;
namespace os = kelvra::platform::os;

namespace {

class InputSimDisplayTest : public test::PaintedWindowTest {
 protected:
  // The base class makes the window first. ASSERT_TRUE ends the set-up when the display has no
  // usable XTest, so the injector is never moved out of a failed result.
  void SetUp() override {
    PaintedWindowTest::SetUp();
    auto inj = os::open_xtest_injector();
    ASSERT_TRUE(inj) << inj.error().message;
    injector = std::move(*inj);
  }
  void TearDown() override {
    injector.reset();
    // Announced presses are counted outside the fixture. A count left over from one test would let
    // a key of the next test slip past the terminal filter.
    clear_injected_key_presses();
    PaintedWindowTest::TearDown();
  }
  // ASSERT_TRUE in a helper returns from the helper only. The calling test goes on after a failed
  // action, with the failure recorded.
  void run(const InputAction& a) {
    auto r = run_input_action(a, hwnd, *injector);
    ASSERT_TRUE(r) << r.error().message;
  }
  std::string typed_text() const {
    std::u16string units;
    // Each WM_CHAR carries one UTF-16 unit, so the emoji arrives as two messages. The units are
    // collected first and converted together, since half a surrogate pair has no UTF-8 form.
    for (auto& m : only(win::WM_CHAR)) units.push_back(static_cast<char16_t>(m.w));
    return utf16_to_utf8_lossy(units);
  }
  std::unique_ptr<os::InputInjector> injector;
};

TEST_F(InputSimDisplayTest, TypedTextAndWindowClickArriveExactly) {
  run({InputAction::Type{"héllo 你好😀"}});
  ASSERT_TRUE(pump_until([&] { return typed_text() == "héllo 你好😀"; })) << typed_text();
  // The wait above ends as soon as the text matches. Pumping a little longer gives repeated or
  // late characters the chance to show up and fail the next check.
  pump_for(100);
  EXPECT_EQ(typed_text(), "héllo 你好😀") << "nothing more arrives";

  // The point is relative to the window and the message reports client coordinates. Both are 10
  // because the client area of this window starts at the window's own corner.
  run({InputAction::Click{{10, 10, true}, MouseButton::Left}});
  ASSERT_TRUE(pump_until([&] { return has(win::WM_LBUTTONUP); }));
  const auto downs = only(win::WM_LBUTTONDOWN);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(win::get_x_lparam(downs[0].l), 10);
  EXPECT_EQ(win::get_y_lparam(downs[0].l), 10);
}

TEST_F(InputSimDisplayTest, InjectedPressesPassTheTerminalKeyFilter) {
  install_keyboard_hook(hwnd);
  // The filter takes Backspace for the terminal only while the terminal is marked as focused, so
  // both halves of this test need this call.
  set_hook_terminal_focus(hwnd, true);
  // A Backspace of the user goes to the terminal route...
  run({InputAction::Key{{}, "backspace"}});
  // The key-up is sent after the key-down, so once it is here the key-down has arrived too and can
  // be counted.
  ASSERT_TRUE(pump_until([&] { return has(win::WM_KEYUP); }));
  const auto keydowns = only(win::WM_KEYDOWN);
  // ...but the injected one was announced, so it reaches the procedure as typed.
  ASSERT_EQ(keydowns.size(), 1u);
  EXPECT_EQ(keydowns[0].w, win::VK_BACK);
  EXPECT_FALSE(has(WM_APP_TERMINAL_BACKSPACE));
  EXPECT_EQ(pending_injected_key_presses(), 0u) << "the announcement was used up";

  // With nothing announced the filter takes it.
  seen.clear();
  clear_injected_key_presses();
  // Sending straight through the injector skips run_input_action and with it the announcement. To
  // the filter this Backspace looks like one from the user.
  const os::SynthEvent bs[] = {{os::SynthKind::KeyDown, 0xff08}, {os::SynthKind::KeyUp, 0xff08}};
  ASSERT_EQ(injector->send(bs), 2u);
  ASSERT_TRUE(pump_until([&] { return has(WM_APP_TERMINAL_BACKSPACE); }));
  EXPECT_TRUE(only(win::WM_KEYDOWN).empty());
  uninstall_keyboard_hook(hwnd);
}

TEST_F(InputSimDisplayTest, ReleaseHeldLetsGoOfKeysAndButtons) {
  // Control and the left button go down and are never sent up, so the injector itself has to
  // remember them. The motion comes before the button so that the press lands inside the window.
  const os::SynthEvent held[] = {{os::SynthKind::KeyDown, 0xffe3}, {os::SynthKind::Motion, 0, kX + 50, kY + 50},
                                 {os::SynthKind::ButtonDown, os::kButtonLeft}};
  ASSERT_EQ(injector->send(held), 3u);
  ASSERT_TRUE(pump_until([&] { return has(win::WM_LBUTTONDOWN); }));
  injector->release_held();
  ASSERT_TRUE(pump_until([&] { return has(win::WM_LBUTTONUP) && has(win::WM_KEYUP); }));
  EXPECT_EQ(only(win::WM_KEYUP).back().w, win::VK_CONTROL);
}


// Bright pixels in the strip at the screen's top centre: the run's note.
bool note_on_screen() {
  // The strip is 200 by 60 pixels, 12000 in all, and more than 500 of them must have a first
  // channel above 150. A few bright pixels of the background are not enough to count as the note.
  auto shot = capture_screen();
  if (!shot) return false;
  int bright = 0;
  for (std::uint32_t y = 0; y < 60; ++y)
    for (std::uint32_t x = shot->width / 2 - 100; x < shot->width / 2 + 100; ++x)
      if (shot->pixels[(static_cast<std::size_t>(y) * shot->width + x) * 4] > 150) ++bright;
  return bright > 500;
}

TEST_F(InputSimDisplayTest, EscapeFromTheUserStopsARunWithSleepsAndTheNoteGoes) {
  test::UserDirsSandbox dirs;
  auto state = std::make_unique<EditorState>();
  state->window = hwnd;
  queue_input_actions(*state, {InputAction{InputAction::Key{{"shift"}, "f5"}}, InputAction{InputAction::Type{"x"}},
                               InputAction{InputAction::Sleep{5000}}, InputAction{InputAction::Type{"late"}}});
  ASSERT_TRUE(state->input_sim.running) << state->status_text;
  // Three steps send the key chord, type the x and start the five second sleep. The text "late"
  // stays queued behind that sleep, so the stop below has something to prevent.
  for (int i = 0; i < 3; ++i) input_sim_step(*state);
  // Shift with F5 produces no character message, so x is the whole typed text.
  ASSERT_TRUE(pump_until([&] { return typed_text() == "x"; })) << typed_text();
  ASSERT_TRUE(pump_until(note_on_screen));
  {
    auto shot = capture_screen();
    ASSERT_TRUE(shot);
    auto file = save_screenshot_png(*shot);
    ASSERT_TRUE(file) << file.error().message;
    std::filesystem::create_directories(KELVRA_TEST_OUTPUT_DIR);
    // Overwriting is needed because copy_file reports an error when an earlier run has left the
    // picture there.
    std::filesystem::copy_file(*file, std::filesystem::path(KELVRA_TEST_OUTPUT_DIR) / "input_sim_indicator.png",
                               std::filesystem::copy_options::overwrite_existing);
  }

  // The user presses Escape while another window has the keyboard.
  const os::SynthEvent esc[] = {{os::SynthKind::KeyDown, 0xff1b}, {os::SynthKind::KeyUp, 0xff1b}};
  ASSERT_EQ(injector->send(esc), 2u);
  // Escape only raises a flag through the watch. The run itself ends in the next input_sim_step,
  // which is why the status is checked after that call.
  ASSERT_TRUE(pump_until([&] { return state->input_sim.stop_requested->load(); }));
  // The key-downs of Shift and F5 are already in the list, so only the last one is looked at. The
  // has() test comes first because back() on an empty list is undefined.
  EXPECT_FALSE(has(win::WM_KEYDOWN) && only(win::WM_KEYDOWN).back().w == win::VK_ESCAPE)
      << "the grab keeps Escape from the focused window";
  input_sim_step(*state);
  EXPECT_EQ(state->status_text, "模拟输入已被用户停止");
  EXPECT_FALSE(state->input_sim.running);
  // Messages still on their way are pumped before counting, otherwise a late action or a second
  // key-up could be missed.
  pump_for(200);
  EXPECT_EQ(typed_text(), "x") << "no later action arrives";
  const auto shift_count = [&](win::UINT m) {
    return std::ranges::count_if(only(m), [](const auto& k) { return k.w == win::VK_SHIFT; });
  };
  EXPECT_EQ(shift_count(win::WM_KEYDOWN), 1);
  // Exactly one key-up also shows that the stop does not release Shift a second time after the
  // chord has already let it go.
  EXPECT_EQ(shift_count(win::WM_KEYUP), 1) << "the modifier is up";
  EXPECT_FALSE(note_on_screen());
  state.reset();
}

}  // namespace
