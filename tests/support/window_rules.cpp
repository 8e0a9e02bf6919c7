// Linked into every test program of the window: after each message a main
// window handled, work that only the window's timers move on must have one
// of them armed. A start that forgot to wake the pump fails the test that
// made it, at the message that left it so. Likewise at most one text field
// holds the keyboard focus, and only one the next frame draws.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/power.h"
#include "app/state_cell.h"
#include "app/window/dispatch.h"
#include "app/window/focus.h"

namespace kelvra::test {
namespace {

namespace win = platform::win;

void check_pending_work_polled(win::Hwnd hwnd, win::UINT msg) {
  const StateCell* cell = window_state_cell(hwnd);
  // Inside a borrow the handler below is mid-change; its own end is checked.
  if (!cell || !cell->state || state_borrowed(cell)) return;
  const EditorState& s = *cell->state;
  if (pending_work_polled(s)) return;
  // Once per test: every later message would say the same.
  static const ::testing::TestInfo* told = nullptr;
  const ::testing::TestInfo* now = ::testing::UnitTest::GetInstance()->current_test_info();
  if (now && now == told) return;
  told = now;
  ADD_FAILURE() << "pending work with no timer polling it after message 0x" << std::hex << msg << std::dec << ": "
                << (s.power.frozen ? "the window idles and its activity timer (0xA005)"
                                   : "the window is awake and its tick (0xA002)")
                << " is not armed";
}

// Once per test, as above.
void fail_once(const std::string& what) {
  static const ::testing::TestInfo* told = nullptr;
  const ::testing::TestInfo* now = ::testing::UnitTest::GetInstance()->current_test_info();
  if (now && now == told) return;
  told = now;
  ADD_FAILURE() << what;
}

void check_one_focus(win::Hwnd hwnd, win::UINT msg) {
  const StateCell* cell = window_state_cell(hwnd);
  if (!cell || !cell->state || state_borrowed(cell)) return;
  const EditorState& s = *cell->state;
  const std::vector<FocusField> focused = focused_fields(s);
  std::string names;
  for (FocusField f : focused) names += std::string(names.empty() ? "" : ", ") + std::string(focus_field_name(f));
  const auto at = [&] {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", msg);
    return std::string(" after message ") + hex;
  };
  if (focused.size() > 1) return fail_once("more than one field has the focus" + at() + ": " + names);
  if (!focused.empty() && !focus_field_on_screen(s, focused.front()))
    fail_once("the " + names + " has the focus but is not on screen" + at());
}

void check_window_rules(win::Hwnd hwnd, win::UINT msg) {
  check_pending_work_polled(hwnd, msg);
  check_one_focus(hwnd, msg);
}

const bool installed = (set_after_message_check(&check_window_rules), true);

}  // namespace
}  // namespace kelvra::test
