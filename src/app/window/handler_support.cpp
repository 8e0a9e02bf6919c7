#include "app/window/handler_support.h"

#include "app/window/app_messages.h"
#include "app/window/later_hooks.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;

std::optional<StateBorrow> take_window_state(const WindowMessage& m, IfBorrowed rule) {
  StateCell* cell = window_state_cell(m.hwnd);
  if (!cell) return std::nullopt;
  if (state_borrowed(cell)) {
    if (rule == IfBorrowed::Defer) {
      WindowMessage kept = m;
      // A DPI change carries its new DPI in wParam; a suggested rectangle would
      // point into the sender's stack, and the move it asks for already happened.
      if (kept.msg == win::WM_DPICHANGED) kept.lparam = 0;
      cell->deferred.push_back(kept);
    }
    return std::nullopt;
  }
  set_current_state(StateRef::share(cell));
  return StateBorrow::take(cell);
}

void drop_deferred_message(const WindowMessage& m) {
  if (m.msg >= win::WM_APP) later_hooks().custom_message(nullptr, m.hwnd, m.msg, m.wparam, m.lparam);
}

void install_posted_releases() {
  // Given no state, each message's own handler only frees its record.
  const win::PostedRelease release = [](win::UINT msg, win::WPARAM wparam, win::LPARAM lparam) {
    drop_deferred_message({win::Hwnd::None, msg, wparam, lparam});
  };
  for (win::UINT msg : {WM_APP_EDITOR_EVENT, WM_APP_GIT_CLONE_DONE, WM_APP_FOLDER_LISTING, WM_APP_UPDATE_RESULT,
                        WM_APP_TREE_LISTING, WM_APP_FILE_READ_DONE, WM_APP_SECRET_SCAN_DONE})
    win::set_posted_release(msg, release);
}

}  // namespace kelvra
