// Simulated input through XTest reaching a real window of ours.
#include <gtest/gtest.h>

#include <string>

#include "app/input_sim/run_input_action.h"
#include "app/keyboard_hook.h"
#include "app/window/app_messages.h"
#include "base/text.h"
#include "support/painted_window.h"

using namespace kelvra;
namespace win = kelvra::platform::win;
namespace os = kelvra::platform::os;

namespace {

class InputSimDisplayTest : public test::PaintedWindowTest {
 protected:
  void SetUp() override {
    PaintedWindowTest::SetUp();
    auto inj = os::open_xtest_injector();
    ASSERT_TRUE(inj) << inj.error().message;
    injector = std::move(*inj);
  }
  void TearDown() override {
    injector.reset();
    clear_injected_key_presses();
    PaintedWindowTest::TearDown();
  }
  void run(const InputAction& a) {
    auto r = run_input_action(a, hwnd, *injector);
    ASSERT_TRUE(r) << r.error().message;
  }
  std::string typed_text() const {
    std::u16string units;
    for (auto& m : only(win::WM_CHAR)) units.push_back(static_cast<char16_t>(m.w));
    return utf16_to_utf8_lossy(units);
  }
  std::unique_ptr<os::InputInjector> injector;
};

TEST_F(InputSimDisplayTest, TypedTextAndWindowClickArriveExactly) {
  run({InputAction::Type{"héllo 你好😀"}});
  ASSERT_TRUE(pump_until([&] { return typed_text() == "héllo 你好😀"; })) << typed_text();
  pump_for(100);
  EXPECT_EQ(typed_text(), "héllo 你好😀") << "nothing more arrives";

  run({InputAction::Click{{10, 10, true}, MouseButton::Left}});
  ASSERT_TRUE(pump_until([&] { return has(win::WM_LBUTTONUP); }));
  const auto downs = only(win::WM_LBUTTONDOWN);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(win::get_x_lparam(downs[0].l), 10);
  EXPECT_EQ(win::get_y_lparam(downs[0].l), 10);
}

TEST_F(InputSimDisplayTest, InjectedPressesPassTheTerminalKeyFilter) {
  install_keyboard_hook(hwnd);
  set_hook_terminal_focus(hwnd, true);
  // A Backspace of the user goes to the terminal route...
  run({InputAction::Key{{}, "backspace"}});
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
  const os::SynthEvent bs[] = {{os::SynthKind::KeyDown, 0xff08}, {os::SynthKind::KeyUp, 0xff08}};
  ASSERT_EQ(injector->send(bs), 2u);
  ASSERT_TRUE(pump_until([&] { return has(WM_APP_TERMINAL_BACKSPACE); }));
  EXPECT_TRUE(only(win::WM_KEYDOWN).empty());
  uninstall_keyboard_hook(hwnd);
}

TEST_F(InputSimDisplayTest, ReleaseHeldLetsGoOfKeysAndButtons) {
  const os::SynthEvent held[] = {{os::SynthKind::KeyDown, 0xffe3}, {os::SynthKind::Motion, 0, kX + 50, kY + 50},
                                 {os::SynthKind::ButtonDown, os::kButtonLeft}};
  ASSERT_EQ(injector->send(held), 3u);
  ASSERT_TRUE(pump_until([&] { return has(win::WM_LBUTTONDOWN); }));
  injector->release_held();
  ASSERT_TRUE(pump_until([&] { return has(win::WM_LBUTTONUP) && has(win::WM_KEYUP); }));
  EXPECT_EQ(only(win::WM_KEYUP).back().w, win::VK_CONTROL);
}

}  // namespace
