#include "app/window/lifecycle.h"

#include <cstdio>
#include <fmt/format.h>
#include <string>
#include <vector>

#include "app/editor/tabs.h"
#include "app/editor_state.h"
#include "app/power.h"
#include "app/render/end_of_frame.h"
#include "app/session_keep.h"
#include "app/window/caret_blink.h"
#include "app/window/handler_support.h"
#include "app/keyboard_hook.h"
#include "app/window/later_hooks.h"
#include "app/window/units.h"
#include "base/log.h"
#include "platform/win/dialogs.h"
#include "platform/win/window.h"
#include "settings/settings_store.h"

namespace kelvra {

namespace win = platform::win;
using win::LRESULT;

namespace {
constexpr const char* kMessagesTarget = "kelvra_win32::window::window_messages";
constexpr const char* kCloseWindowCaption = "关闭窗口";
constexpr const char* kExitCaption = "退出";
// WM_CLOSE's wParam from close_every_window: the questions are behind us.
constexpr win::WPARAM kCloseAnswered = 0x4B41;
// lParam of a focus change kept while a modal loop held the state.
constexpr win::LPARAM kFocusChangeKept = 0x4B46;

// A focus change that comes while a modal loop holds the state (the question
// box that took the focus) runs once the loop is over: dropped, the window
// would go on blinking carets it no longer has the focus for.
std::optional<StateBorrow> take_for_focus_change(const WindowMessage& m) {
  if (auto borrow = take_window_state(m, IfBorrowed::Skip)) return borrow;
  (void)take_window_state({m.hwnd, m.msg, m.wparam, kFocusChangeKept}, IfBorrowed::Defer);
  return std::nullopt;
}

// By the time a kept change runs the focus may have moved on again: the
// window's focus as it is now decides.
bool kept_change_outdated(const WindowMessage& m, bool gaining) {
  return m.lparam == kFocusChangeKept && (win::get_focus() == m.hwnd) != gaining;
}
}  // namespace

std::atomic<std::uint64_t>& live_window_count() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

LRESULT on_size(const WindowMessage& m) {
  const auto client = win::get_client_rect(m.hwnd);
  if (!client) return 0;
  bool thawed = false;
  {
    auto borrow = take_window_state(m, IfBorrowed::Defer);
    if (!borrow) return 0;
    EditorState& s = borrow->state();
    s.display.window_maximized = m.wparam == win::SIZE_MAXIMIZED;
    thawed = m.wparam != win::SIZE_MINIMIZED && s.power.frozen;
    if (m.wparam == win::SIZE_MINIMIZED) {
      s.display.window_minimized = true;
      enter_frozen(s);
      return 0;
    }
    const bool was_minimized = s.display.window_minimized;
    s.display.window_minimized = false;
    const auto width = static_cast<std::uint32_t>(std::max(client->width(), 0));
    const auto height = static_cast<std::uint32_t>(std::max(client->height(), 0));
    // The size a window was made with, confirmed when it is first shown: its
    // first frame already shows that, so there is nothing to draw again.
    if (!was_minimized && !s.power.frozen && !s.render.target.empty() && s.render.target.pixel_width == width &&
        s.render.target.pixel_height == height)
      return 0;
    const float scale = s.display.dpi_scale;
    const ClientSizeDips size = set_window_layout_size(s.layout, s.dirty_rects, width, height, scale);
    s.display.client_width_dips = size.width;
    s.display.client_height_dips = size.height;
    if (!s.render.target.empty()) (void)resize_render_target(s.render.target, width, height);
    push_repaint_request(s.repaint_requests, {RepaintKind::Full});
    if (s.power.frozen) exit_frozen(s);
    if (m.wparam == win::SIZE_MAXIMIZED && s.settings.ui.show_taskbar_when_maximized) {
      if (auto work = win::monitor_work_area(m.hwnd); work && win::get_window_rect(m.hwnd) != work)
        win::set_window_pos(m.hwnd, work->left, work->top, work->width(), work->height(),
                            win::SWP_NOZORDER | win::SWP_NOACTIVATE | win::SWP_FRAMECHANGED);
    }
  }
  win::invalidate_rect(m.hwnd);
  // A thawed window paints at once; the borrow is given back first so the
  // paint can take it.
  if (thawed) win::update_window(m.hwnd);
  return 0;
}

LRESULT on_set_focus(const WindowMessage& m) {
  if (kept_change_outdated(m, true)) return 0;
  auto borrow = take_for_focus_change(m);
  if (!borrow) return 0;
  EditorState& s = borrow->state();
  s.power.window_focused = true;
  s.power.last_input_time = steady_now();
  if (s.power.frozen && !s.display.window_minimized) exit_frozen(s);
  show_carets(s);
  if (damage_wants_frame(s)) win::invalidate_rect(m.hwnd);
  return 0;
}

LRESULT on_kill_focus(const WindowMessage& m) {
  if (kept_change_outdated(m, false)) return 0;
  auto borrow = take_for_focus_change(m);
  if (!borrow) {
    if (state_borrowed(window_state_cell(m.hwnd)))
      KLOG_DEBUG(kMessagesTarget, "on_kill_focus: EditorState 已被借用（可能是模态对话框），待其结束后处理");
    return 0;
  }
  EditorState& s = borrow->state();
  s.power.window_focused = false;
  if (s.auto_save.enabled && s.auto_save.focus_loss_save) later_hooks().autosave_check(s);
  // Without the focus no caret is drawn: their places are all that changes.
  hide_carets(s);
  if (damage_wants_frame(s)) win::invalidate_rect(m.hwnd);
  return 0;
}

LRESULT on_paint(const WindowMessage& m) {
  auto borrow = take_window_state(m, IfBorrowed::Skip);
  if (!borrow) return 0;
  EditorState& s = borrow->state();
  // A paint nobody announced redraws everything. Repaint requests announce
  // their damage too: the frame turns them into rectangles.
  if (s.dirty_rects.rects.empty() && !s.dirty_rects.full_repaint && s.repaint_requests.requests.empty())
    set_full_repaint(s.dirty_rects);
  later_hooks().render_frame(s);
  return 0;
}

LRESULT on_close(const WindowMessage& m) {
  StateCell* cell = window_state_cell(m.hwnd);
  if (!cell) return win::def_window_proc(m.hwnd, m.msg, m.wparam, m.lparam);
  const bool answered = m.wparam == kCloseAnswered;
  // A handler is inside a modal loop: closing now would pull the state from
  // under it. A close already answered waits for that loop to end.
  if (state_borrowed(cell)) {
    if (answered) (void)take_window_state(m, IfBorrowed::Defer);
    return 0;
  }
  if (!answered && !later_hooks().confirm_close(m.hwnd)) return 0;
  win::destroy_window(m.hwnd);
  return 0;
}

LRESULT on_end_session(const WindowMessage& m) {
  if (m.wparam == 0) return 0;
  StateCell* cell = window_state_cell(m.hwnd);
  if (!cell) {
    win::destroy_window(m.hwnd);
    return 0;
  }
  // A handler below us holds the state inside a modal loop; its dialog is
  // being dismissed, and the message comes again.
  if (state_borrowed(cell)) return 0;
  {
    auto borrow = take_window_state(m, IfBorrowed::Skip);
    if (!borrow) return 0;
    // Nobody can be asked: what autosave would keep is saved now, every
    // other modified text goes to a recovery file. The window state is
    // stored by WM_DESTROY as on every close.
    keep_documents_at_session_end(borrow->state());
  }
  win::destroy_window(m.hwnd);
  return 0;
}

bool ask_close_with_modified_documents(win::Hwnd hwnd) {
  auto borrow = take_window_state({hwnd, win::WM_CLOSE, 0, 0}, IfBorrowed::Skip);
  if (!borrow) return false;
  // Held through the questions, as a menu command holds it: what the dialogs'
  // loop dispatches to this window waits or is skipped.
  const bool go = confirm_drop_all_documents(borrow->state(), kCloseWindowCaption);
  if (!go) win::invalidate_rect(hwnd);
  return go;
}

std::vector<win::Hwnd>& main_window_list() {
  static std::vector<win::Hwnd> windows;
  return windows;
}

bool confirm_exit_all_windows(EditorState& own) {
  if (!confirm_drop_all_documents(own, kExitCaption)) return false;
  const std::vector<win::Hwnd> others = main_window_list();
  for (const win::Hwnd h : others) {
    if (h == own.window) continue;
    StateCell* cell = window_state_cell(h);
    if (!cell) continue;
    auto borrow = StateBorrow::take(cell);
    if (!borrow) {
      // That window is inside a question of its own: it cannot be asked now.
      own.status_text = "另一个窗口正在等待回答，已取消退出";
      return false;
    }
    EditorState& other = borrow->state();
    const bool go = confirm_drop_all_documents(other, kExitCaption);
    win::invalidate_rect(h);
    if (!go) {
      own.status_text = other.status_text;
      return false;
    }
  }
  return true;
}

void close_every_window() {
  for (const win::Hwnd h : main_window_list()) win::post_message(h, win::WM_CLOSE, kCloseAnswered, 0);
}

void store_window_placement(UiSettings& ui, const win::Rect& r, bool maximized) {
  if (!maximized && r.width() >= 200 && r.height() >= 150) {
    ui.window_x = r.left;
    ui.window_y = r.top;
    ui.window_width = static_cast<std::uint32_t>(r.width());
    ui.window_height = static_cast<std::uint32_t>(r.height());
  }
  ui.window_maximized = maximized;
}

namespace {
void persist_window_state(EditorState& s, win::Hwnd hwnd) {
  AppSettings settings = load_settings();
  if (auto r = win::get_window_rect(hwnd)) store_window_placement(settings.ui, *r, s.display.window_maximized);
  later_hooks().persist_ai_open_tabs(s, settings.ui);
  if (auto saved = save_settings(settings); !saved)
    std::fprintf(stderr, "警告: 持久化窗口状态失败: %s\n", saved.error().message.c_str());
}
}  // namespace

LRESULT on_destroy(const WindowMessage& m) {
  uninstall_keyboard_hook(m.hwnd);
  if (StateCell* cell = window_state_cell(m.hwnd)) {
    clear_current_state_if(cell);
    // With the state borrowed (a modal loop of a handler below us), the
    // borrower's reference keeps it alive and the teardown follows its end;
    // what would need the state is skipped.
    if (auto borrow = StateBorrow::take(cell)) {
      EditorState& s = borrow->state();
      later_hooks().archive_all_conversations(s);
      if (s.display.is_primary_window) persist_window_state(s, m.hwnd);
    }
    win::set_window_user_data(m.hwnd, 0);
    StateRef user_data_reference(cell);  // adopted, and released here
  }
  std::erase(main_window_list(), m.hwnd);
  auto& count = live_window_count();
  std::uint64_t before = count.load();
  while (before > 0 && !count.compare_exchange_weak(before, before - 1)) {
  }
  if (before == 1) win::post_quit_message(0);
  return 0;
}

}  // namespace kelvra
