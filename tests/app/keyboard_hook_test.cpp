// Terminal keys taken by the window's key pre-filter, on fake windows.
#include <gtest/gtest.h>

#include "app/keyboard_hook.h"
#include "platform/win/fake_window.h"

namespace kelvra {
namespace {

namespace win = platform::win;

// Feeds key presses to a fake window whose hook may swap a terminal key for an app message, and
// compares the messages the window procedure receives. Each press clears the record, simulates the
// key, pumps the queue and returns what arrived, so an expectation covers one press. The terminal
// and composing flags are set per window, while the count of injected presses takes no window and
// is shared. The procedure captures the object's address, so a window has to stay where it was
// constructed.
struct HookWindow {
  win::Hwnd hwnd{};
  std::vector<std::pair<win::UINT, win::WPARAM>> seen;
  HookWindow() {
    win::FakeWindowConfig c;
    c.proc = [this](win::Hwnd, win::UINT m, win::WPARAM w, win::LPARAM) -> win::LRESULT {
      // Other messages are left out so that they cannot upset the exact comparison.
      if (m == win::WM_KEYDOWN || (m >= WM_APP_TERMINAL_BACKSPACE && m <= WM_APP_TERMINAL_ARROW)) seen.push_back({m, w});
      return 0;
    };
    hwnd = win::create_fake_window(c);
    install_keyboard_hook(hwnd);
  }
  ~HookWindow() {
    uninstall_keyboard_hook(hwnd);
    win::destroy_window(hwnd);
  }
  // What the window procedure received for one press.
  std::vector<std::pair<win::UINT, win::WPARAM>> press(std::uint32_t vk, bool ime_composing = false) {
    seen.clear();
    win::fake_key_press(hwnd, vk, ime_composing);
    win::pump_messages();
    return seen;
  }
};

using Seen = std::vector<std::pair<win::UINT, win::WPARAM>>;

TEST(KeyboardHook, TerminalKeysAreTakenOnlyWhileTheTerminalHasTheKeyboard) {
  HookWindow w;
  struct Case {
    const char* name;
    // Either composing, the flag set on the hook, or ime_composing, the state passed with the
    // press, is enough to leave the key a plain WM_KEYDOWN.
    bool terminal, composing, ime_composing;
    std::uint32_t vk;
    Seen seen;
  } cases[] = {
      {"Backspace", true, false, false, win::VK_BACK, {{WM_APP_TERMINAL_BACKSPACE, 0}}},
      {"Delete", true, false, false, win::VK_DELETE, {{WM_APP_TERMINAL_DELETE, 0}}},
      {"Up", true, false, false, win::VK_UP, {{WM_APP_TERMINAL_ARROW, 0}}},
      {"Down", true, false, false, win::VK_DOWN, {{WM_APP_TERMINAL_ARROW, 1}}},
      {"Left", true, false, false, win::VK_LEFT, {{WM_APP_TERMINAL_ARROW, 2}}},
      {"Right", true, false, false, win::VK_RIGHT, {{WM_APP_TERMINAL_ARROW, 3}}},
      {"another key", true, false, false, 'A', {{win::WM_KEYDOWN, 'A'}}},
      {"editor has the keyboard", false, false, false, win::VK_BACK, {{win::WM_KEYDOWN, win::VK_BACK}}},
      {"composition flag", true, true, false, win::VK_BACK, {{win::WM_KEYDOWN, win::VK_BACK}}},
      {"input method composing", true, false, true, win::VK_LEFT, {{win::WM_KEYDOWN, win::VK_LEFT}}},
  };
  for (const auto& c : cases) {
    // Both flags are written for each case because the cases share one window.
    set_hook_terminal_focus(w.hwnd, c.terminal);
    set_hook_composing(w.hwnd, c.composing);
    EXPECT_EQ(w.press(c.vk, c.ime_composing), c.seen) << c.name;
  }
}

TEST(KeyboardHook, InjectedPressesPassAndEachWindowKeepsItsOwnFlags) {
  HookWindow a;
  // Held by pointer so that it can be destroyed before a.
  auto b = std::make_unique<HookWindow>();
  set_hook_terminal_focus(a.hwnd, true);
  set_hook_terminal_focus(b->hwnd, false);
  EXPECT_EQ(b->press(win::VK_BACK), (Seen{{win::WM_KEYDOWN, win::VK_BACK}}));

  // Any press uses one up, terminal key or not: Backspace takes the count from 2 to 1, X from 1 to
  // 0.
  note_injected_key_presses(2);
  EXPECT_EQ(a.press(win::VK_BACK), (Seen{{win::WM_KEYDOWN, win::VK_BACK}}));
  EXPECT_EQ(a.press('X'), (Seen{{win::WM_KEYDOWN, 'X'}}));
  EXPECT_EQ(pending_injected_key_presses(), 0u);
  EXPECT_EQ(a.press(win::VK_BACK), (Seen{{WM_APP_TERMINAL_BACKSPACE, 0}})) << "the count is used up";
  note_injected_key_presses(5);
  clear_injected_key_presses();
  EXPECT_EQ(a.press(win::VK_DELETE), (Seen{{WM_APP_TERMINAL_DELETE, 0}}));

  // Closing one window leaves the other's routing as it was.
  b.reset();
  EXPECT_EQ(a.press(win::VK_UP), (Seen{{WM_APP_TERMINAL_ARROW, 0}}));
}

}  // namespace
}  // namespace kelvra
