#include "app/session_keep.h"

#include <cstdlib>

#include "app/crash_guard.h"
#include "app/editor/recovery.h"
#include "app/state_cell.h"
#include "app/window/later_hooks.h"
#include "app/window/lifecycle.h"
#include "base/log.h"
#include "platform/win/session_end.h"

namespace kelvra {

namespace {

constexpr const char* kTarget = "kelvra_win32::session";

[[noreturn]] void end_without_display() {
  KLOG_WARN(kTarget, "与显示服务器的连接已断开：保存文档后退出");
  for (const platform::win::Hwnd h : main_window_list()) {
    StateCell* cell = window_state_cell(h);
    if (!cell || !cell->state) continue;
    // Taken even when a handler below holds it: that handler's call into the
    // display never returns, and no handler talks to the display halfway
    // through an edit.
    keep_documents_at_session_end(*cell->state);
  }
  clear_session_sentinel();
  log::flush();
  std::_Exit(0);
}

}  // namespace

void keep_documents_at_session_end(EditorState& s) {
  later_hooks().autosave_check(s);
  keep_unsaved_documents(s);
}

void install_display_lost_end() { platform::win::set_display_lost_handler(&end_without_display); }

}  // namespace kelvra
