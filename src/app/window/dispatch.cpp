#include "app/window/dispatch.h"

#include <array>

#include "app/editor_state.h"
#include "app/window/app_messages.h"
#include "app/window/dpi.h"
#include "app/window/focus.h"
#include "app/window/handler_support.h"
#include "app/keyboard_hook.h"
#include "app/power.h"
#include "app/window/automation.h"
#include "app/window/copy_data.h"
#include "app/window/deferred_commands.h"
#include "app/window/hit_test.h"
#include "app/window/later_hooks.h"
#include "app/window/lifecycle.h"
#include "app/window/main_window.h"
#include "app/window/timers.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;
using win::LRESULT;
using win::UINT;

namespace {

using Handler = LRESULT (*)(const WindowMessage&);

LRESULT def(const WindowMessage& m) { return win::def_window_proc(m.hwnd, m.msg, m.wparam, m.lparam); }
LRESULT answer_zero(const WindowMessage&) { return 0; }
LRESULT answer_one(const WindowMessage&) { return 1; }

// Keyboard, mouse, input method and dropped files go to the input handlers;
// with the state borrowed they are dropped, as the prelude drops their time.
LRESULT on_input(const WindowMessage& m) {
  auto borrow = take_window_state(m, IfBorrowed::Skip);
  if (!borrow) return m.msg == win::WM_KEYDOWN || m.msg == win::WM_SYSKEYDOWN ? def(m) : 0;
  return later_hooks().input_message(borrow->state(), m.hwnd, m.msg, m.wparam, m.lparam);
}

LRESULT on_copy_data(const WindowMessage& m) {
  StateCell* cell = window_state_cell(m.hwnd);
  if (!cell || m.lparam == 0) return 0;
  // The sender asks again later; a request is never applied inside a modal loop.
  if (state_borrowed(cell)) return COPYDATA_STATE_BUSY;
  auto borrow = take_window_state(m, IfBorrowed::Skip);
  if (!borrow) return 0;
  return handle_copy_data(borrow->state(), m.hwnd, *reinterpret_cast<const win::CopyDataRecord*>(m.lparam));
}

// Results and requests posted to the window. Each carries at most one record,
// which its handler frees in every outcome; one that finds the state borrowed
// waits for the borrow to end.
LRESULT on_custom(const WindowMessage& m) {
  if (!window_state_cell(m.hwnd)) return later_hooks().custom_message(nullptr, m.hwnd, m.msg, m.wparam, m.lparam);
  auto borrow = take_window_state(m, IfBorrowed::Defer);
  if (!borrow) return 0;
  return later_hooks().custom_message(&borrow->state(), m.hwnd, m.msg, m.wparam, m.lparam);
}

LRESULT on_automation(const WindowMessage& m) {
  auto borrow = take_window_state(m, IfBorrowed::Defer);
  if (!borrow) return 0;
  return handle_automation_message(borrow->state(), m.hwnd, m.msg, m.wparam, m.lparam);
}

// Deferred while the state is borrowed, so a wake-up during a modal loop is
// not lost.
LRESULT on_work_arrived_message(const WindowMessage& m) {
  if (auto borrow = take_window_state(m, IfBorrowed::Defer)) on_work_arrived(borrow->state());
  return 0;
}

struct Route {
  UINT msg;
  Handler handler;
};

// The one table: message number -> handler.
constexpr Route kRoutes[] = {
    {win::WM_DESTROY, on_destroy},
    {win::WM_SIZE, on_size},
    {win::WM_SETFOCUS, on_set_focus},
    {win::WM_KILLFOCUS, on_kill_focus},
    {win::WM_PAINT, on_paint},
    {win::WM_CLOSE, on_close},
    {win::WM_ENDSESSION, on_end_session},
    {win::WM_ERASEBKGND, answer_one},
    {win::WM_SETCURSOR, on_set_cursor},
    {win::WM_COPYDATA, on_copy_data},
    {win::WM_NCCALCSIZE, on_nc_calc_size},
    {win::WM_NCHITTEST, on_nc_hit_test},
    {win::WM_KEYDOWN, on_input},
    {win::WM_CHAR, on_input},
    {win::WM_SYSKEYDOWN, on_input},
    {win::WM_IME_STARTCOMPOSITION, answer_zero},
    {win::WM_IME_ENDCOMPOSITION, on_input},
    {win::WM_IME_COMPOSITION, on_input},
    {win::WM_TIMER, on_timer},
    {win::WM_MOUSEMOVE, on_input},
    {win::WM_LBUTTONDOWN, on_input},
    {win::WM_LBUTTONUP, on_input},
    {win::WM_LBUTTONDBLCLK, on_input},
    {win::WM_RBUTTONDOWN, on_input},
    {win::WM_RBUTTONUP, on_input},
    {win::WM_MBUTTONDOWN, on_input},
    {win::WM_MBUTTONUP, on_input},
    {win::WM_MOUSEWHEEL, on_input},
    {win::WM_MOUSEHWHEEL, on_input},
    {win::WM_DROPFILES, on_input},
    {win::WM_IME_CHAR, answer_zero},
    {win::WM_DPICHANGED, on_dpi_changed},
    {WM_APP_NEW_WINDOW, on_new_window},
    {WM_APP_EDITOR_EVENT, on_custom},
    {WM_APP_GIT_CLONE_DONE, on_custom},
    {WM_APP_FOLDER_LISTING, on_custom},
    {WM_APP_UPDATE_RESULT, on_custom},
    {WM_APP_OPEN_FOLDER_DIALOG, on_deferred_command},
    {WM_APP_OPEN_FILE_DIALOG, on_deferred_command},
    {WM_APP_SAVE_AS_DIALOG, on_deferred_command},
    {WM_APP_TREE_LISTING, on_custom},
    {WM_APP_BROWSER_EVENTS, on_deferred_command},
    {WM_APP_FILE_READ_DONE, on_custom},
    {WM_APP_SELF_SCREENSHOT, on_automation},
    {WM_APP_SCRIPTED_CLICK, on_automation},
    {WM_APP_SCRIPTED_MESSAGE, on_automation},
    {WM_APP_SCRIPTED_MODEL_CONFIG, on_automation},
    {WM_APP_SECRET_SCAN_DONE, on_custom},
    {WM_APP_TERMINAL_BACKSPACE, on_deferred_command},
    {WM_APP_TERMINAL_DELETE, on_deferred_command},
    {WM_APP_TERMINAL_ARROW, on_deferred_command},
    {WM_APP_ATTACH_IMAGE_DIALOG, on_deferred_command},
    {WM_APP_WORK_ARRIVED, on_work_arrived_message},
};

// Dense slices of the table for the four ranges the dispatch tests.
template <UINT First, UINT Last>
constexpr std::array<Handler, Last - First + 1> slice() {
  std::array<Handler, Last - First + 1> out{};
  for (const Route& r : kRoutes)
    if (r.msg >= First && r.msg <= Last) out[r.msg - First] = r.handler;
  return out;
}

constexpr auto kWindowTable = slice<0x02, 0x4A>();
constexpr auto kKeyboardTable = slice<0x100, 0x113>();
constexpr auto kMouseTable = slice<0x200, 0x233>();
constexpr auto kCustomTable = slice<0x8002, 0x801C>();

Handler route(UINT msg) {
  if (msg > 0x285) {
    if (msg - 0x8002u <= 26) return kCustomTable[msg - 0x8002];
    if (msg == win::WM_IME_CHAR) return answer_zero;
    if (msg == win::WM_DPICHANGED) return on_dpi_changed;
    return nullptr;
  }
  if (msg >= 0x86) {
    if (msg - 0x200u <= 51) return kMouseTable[msg - 0x200];
    if (msg - 0x100u <= 19) return kKeyboardTable[msg - 0x100];
    if (msg == win::WM_NCACTIVATE) return answer_one;
    return nullptr;
  }
  if (msg - 2u <= 72) return kWindowTable[msg - 2];
  if (msg == win::WM_NCCALCSIZE) return on_nc_calc_size;
  if (msg == win::WM_NCHITTEST) return on_nc_hit_test;
  return nullptr;
}

// Notes the input and wakes a frozen window, unless the state is borrowed
// (a modal loop) or the window is minimized.
void input_prelude(win::Hwnd hwnd) {
  StateCell* cell = window_state_cell(hwnd);
  if (!cell) return;
  set_current_state(StateRef::share(cell));
  auto borrow = StateBorrow::take(cell);
  if (!borrow) return;
  EditorState& s = borrow->state();
  s.power.last_input_time = steady_now();
  if (s.power.frozen && !s.display.window_minimized) exit_frozen(s);
}

// Whatever a message started that only the tick moves on gets its tick here,
// so no start of work has to remember it; a window with none sleeps.
void arm_tick_for_work(win::Hwnd hwnd, UINT msg) {
  StateCell* cell = window_state_cell(hwnd);
  if (!cell || !cell->state || state_borrowed(cell)) return;
  keep_tick_for_work(*cell->state, msg == win::WM_PAINT);
}

}  // namespace

namespace {
AfterMessageCheck g_after_message_check = nullptr;

// Whatever the message did (a press, a key, a command, a resize that hid a
// panel), at most one field keeps the focus, and only one that is on screen.
void settle_window_focus(win::Hwnd hwnd) {
  StateCell* cell = window_state_cell(hwnd);
  if (!cell || !cell->state || state_borrowed(cell)) return;
  auto borrow = StateBorrow::take(cell);
  if (borrow) settle_focus(borrow->state());
}
}  // namespace

void set_after_message_check(AfterMessageCheck check) { g_after_message_check = check; }

LRESULT handle_window_message(win::Hwnd hwnd, UINT msg, win::WPARAM wparam, win::LPARAM lparam) {
  if (is_input_message(msg)) input_prelude(hwnd);
  const WindowMessage m{hwnd, msg, wparam, lparam};
  const Handler h = route(msg);
  const LRESULT result = h ? h(m) : def(m);
  settle_window_focus(hwnd);
  arm_tick_for_work(hwnd, msg);
  if (g_after_message_check) g_after_message_check(hwnd, msg);
  return result;
}

}  // namespace kelvra
