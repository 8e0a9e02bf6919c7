#include "app/window/timers.h"

#include <chrono>
#include <cmath>

#include "app/editor_state.h"
#include "app/render/end_of_frame.h"
#include "app/power.h"
#include "app/window/caret_blink.h"
#include "app/window/handler_support.h"
#include "app/window/later_hooks.h"
#include "app/window_timers.h"
#include "core/buffer/piece_table.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;
using win::LRESULT;

bool step_scroll_animation(ScrollAnimation& a, float fraction) {
  if (std::fabs(a.target - a.current) < 0.5f) {
    a.current = a.target;
    return false;
  }
  a.current += (a.target - a.current) * fraction;
  return true;
}

namespace {

constexpr float kEditorScrollStep = 8.0f * 0.016f;
constexpr float kPanelScrollStep = 0.25f;

void on_long_press(const WindowMessage& m) {
  win::kill_timer(m.hwnd, TIMER_LONG_PRESS);
  auto borrow = take_window_state(m, IfBorrowed::Skip);
  if (!borrow) return;
  EditorState& s = borrow->state();
  LongPress& p = s.timers.long_press;
  if (!p.pending || p.bar == LongPressBar::None || !p.pressed_at) return;
  if (steady_now() - *p.pressed_at < std::chrono::milliseconds(500)) return;
  if (p.bar == LongPressBar::Activity) {
    s.activity_bar.custom_order_mode = true;
    s.activity_bar.drag = ActivityDrag{p.item, true, p.item};
    s.status_text = "活动栏自定义模式（拖拽排序，Esc 退出）";
  } else {
    s.menu_bar.reorder_mode = 1;
    s.menu_bar.drag_source = s.menu_bar.drop_target = p.item;
    close_menus(s.menu_bar);
    s.status_text = "菜单栏自定义模式（拖拽排序，Esc 退出）";
  }
  p.pressed_at.reset();
  win::invalidate_rect(m.hwnd);
}

void on_tick(const WindowMessage& m) {
  auto borrow = take_window_state(m, IfBorrowed::Skip);
  if (!borrow) return;
  EditorState& s = borrow->state();
  if (s.power.frozen) {
    win::kill_timer(m.hwnd, TIMER_ANIMATION);
    return;
  }
  bool changed = later_hooks().tick_pump(s);
  changed = later_hooks().tick_extras(s) || changed;
  const bool panel_moved = step_scroll_animation(s.timers.panel_scroll, kPanelScrollStep);
  if (changed || panel_moved || damage_wants_frame(s)) win::invalidate_rect(m.hwnd);
  // Nothing left to move on: the tick sleeps until a message starts work.
  if (!panel_moved && !later_hooks().pending_work(s)) win::kill_timer(m.hwnd, TIMER_ANIMATION);
}

// 0xA008: the editor's scroll animation that a tab switch starts, then the
// hover fades; the fades' step stops the timer once neither moves.
void on_smooth_scroll(const WindowMessage& m) {
  auto borrow = take_window_state(m, IfBorrowed::Skip);
  if (!borrow) return;
  EditorState& s = borrow->state();
  if (s.smooth_scroll_active) {
    s.smooth_scroll_active = step_scroll_animation(s.timers.editor_scroll, kEditorScrollStep);
    s.document.scroll_y = s.timers.editor_scroll.current;
    win::invalidate_rect(m.hwnd);
  }
  later_hooks().hover_fade_step(s);
}

// A blink damages the carets' own places; an unfocused window draws no
// caret, and a window with none drawn stops the timer.
void on_caret_blink(const WindowMessage& m) {
  auto borrow = take_window_state(m, IfBorrowed::Skip);
  if (!borrow) return;
  EditorState& s = borrow->state();
  if (!s.power.window_focused) {
    hide_carets(s);
  } else {
    const bool fields = later_hooks().blink_field_carets(s);
    if (!blink_editor_caret(s) && !fields) {
      s.timers.editor_caret_visible = true;  // a caret drawn later shows at once
      win::kill_timer(m.hwnd, TIMER_CARET_BLINK);
    }
  }
  if (damage_wants_frame(s)) win::invalidate_rect(m.hwnd);
}

void on_activity(const WindowMessage& m) {
  StateCell* cell = window_state_cell(m.hwnd);
  if (!cell || state_borrowed(cell)) {
    win::kill_timer(m.hwnd, TIMER_ACTIVITY);
    return;
  }
  auto borrow = take_window_state(m, IfBorrowed::Skip);
  EditorState& s = borrow->state();
  const bool busy = later_hooks().reply_busy(s);
  if (!s.power.frozen) {
    if (busy)
      win::invalidate_rect(m.hwnd);
    else
      win::kill_timer(m.hwnd, TIMER_ACTIVITY);
    return;
  }
  // Frozen: the slow pump keeps what is pending moving, and repaints nothing.
  later_hooks().tick_pump(s);
  later_hooks().tick_extras(s);  // a connection test a script started
  if (!busy && !later_hooks().pending_work(s)) win::kill_timer(m.hwnd, TIMER_ACTIVITY);
}

void on_autosave(const WindowMessage& m) {
  auto borrow = take_window_state(m, IfBorrowed::Skip);
  if (!borrow) return;
  EditorState& s = borrow->state();
  const AutoSaveSettings& a = s.auto_save;
  const bool small = a.large_file_threshold == 0 ||
                     piece_table_text_length(s.document.buffer) <= a.large_file_threshold;
  if (a.enabled && a.periodic_save_ms != 0 && small) later_hooks().autosave_check(s);
  // A save marks what it changed (the tab's dot, the status line); a check
  // that wrote nothing leaves the window as it is.
  if (damage_wants_frame(s)) win::invalidate_rect(m.hwnd);
}

// Fires until a save stops it: a check that declines to write tries again.
void on_edit_debounce(const WindowMessage& m) {
  if (auto borrow = take_window_state(m, IfBorrowed::Skip)) {
    EditorState& s = borrow->state();
    later_hooks().autosave_check(s);
    // A save took the unsaved dot off the tab and changed the status line.
    if (damage_wants_frame(s)) win::invalidate_rect(m.hwnd);
  } else if (!window_state_cell(m.hwnd)) {
    win::kill_timer(m.hwnd, TIMER_EDIT_DEBOUNCE);
  }
}

void on_idle_check(const WindowMessage& m) {
  auto borrow = take_window_state(m, IfBorrowed::Skip);
  if (!borrow) return;
  EditorState& s = borrow->state();
  if (!s.power.frozen && !s.power.window_focused && idle_long_enough(s.power, steady_now())) enter_frozen(s);
}

void on_sandbox_poll(const WindowMessage& m) {
  auto borrow = take_window_state(m, IfBorrowed::Skip);
  if (!borrow) {
    if (!window_state_cell(m.hwnd)) win::kill_timer(m.hwnd, TIMER_SANDBOX_POLL);
    return;
  }
  if (!later_hooks().sandbox_poll(borrow->state())) {
    win::kill_timer(m.hwnd, TIMER_SANDBOX_POLL);
    win::invalidate_rect(m.hwnd);
  }
}

// One-shot timers kill themselves first, so a late expiry never repeats.
void run_hook(const WindowMessage& m, std::function<void(EditorState&)>& hook, bool one_shot) {
  if (one_shot) win::kill_timer(m.hwnd, m.wparam);
  if (auto borrow = take_window_state(m, IfBorrowed::Skip)) hook(borrow->state());
}

}  // namespace

LRESULT on_timer(const WindowMessage& m) {
  LaterHooks& hooks = later_hooks();
  switch (m.wparam) {
    case TIMER_LONG_PRESS: on_long_press(m); break;
    case TIMER_ANIMATION: on_tick(m); break;
    case TIMER_HOVER: run_hook(m, hooks.tree_path_tooltip, true); break;
    case TIMER_CARET_BLINK: on_caret_blink(m); break;
    case TIMER_ACTIVITY: on_activity(m); break;
    case TIMER_AUTOSAVE: on_autosave(m); break;
    case TIMER_HOT_DATA_FLUSH: run_hook(m, hooks.hand_off_conversations, false); break;
    case TIMER_SMOOTH_SCROLL: on_smooth_scroll(m); break;
    case TIMER_IDLE_CHECK: on_idle_check(m); break;
    case TIMER_SANDBOX_POLL: on_sandbox_poll(m); break;
    case TIMER_TOOLTIP: run_hook(m, hooks.hover_tooltip, true); break;
    case TIMER_INPUT_SIM: run_hook(m, hooks.input_sim_step, false); break;
    case TIMER_EDIT_DEBOUNCE: on_edit_debounce(m); break;
    default: break;
  }
  return 0;
}

}  // namespace kelvra
