// Linked into every test program of the window: after each message a main
// window handled, work that only the window's timers move on must have one
// of them armed. A start that forgot to wake the pump fails the test that
// made it, at the message that left it so.
#include <gtest/gtest.h>

#include "app/power.h"
#include "app/state_cell.h"
#include "app/window/dispatch.h"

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

const bool installed = (set_after_message_check(&check_pending_work_polled), true);

}  // namespace
}  // namespace kelvra::test
