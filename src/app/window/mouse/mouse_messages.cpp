/*
 * Routes pointer and file-drop messages to the handlers that change the shared editor state, and
 * returns a value for a message it answers but an empty optional for one it leaves to the caller.
 */
#include "app/window/mouse/mouse_messages.h"

#include "app/editor_state.h"
#include "app/window/mouse/hover.h"
#include "app/window/mouse/press_routing.h"
#include "app/window/mouse/wheel_drop.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;

std::optional<win::LRESULT> mouse_message(EditorState& s, win::Hwnd hwnd, win::UINT msg, win::WPARAM wparam,
                                          win::LPARAM lparam) {
  switch (msg) {
    case win::WM_MOUSEMOVE: on_mouse_move(s, hwnd, wparam, lparam); return 0;
    case win::WM_LBUTTONDOWN: on_left_button_down(s, hwnd, lparam); return 0;
    case win::WM_LBUTTONUP: on_left_button_up(s, hwnd, lparam); return 0;
    case win::WM_LBUTTONDBLCLK: on_left_double_click(s, lparam); return 0;
    case win::WM_RBUTTONDOWN: on_right_button_down(s, lparam); return 0;
    case win::WM_RBUTTONUP: return 0;
    case win::WM_MBUTTONDOWN: on_middle_button_down(s, hwnd, lparam); return 0;
    case win::WM_MBUTTONUP: on_middle_button_up(s); return 0;
    case win::WM_MOUSEWHEEL: on_mouse_wheel(s, hwnd, wparam, lparam); return 0;
    case win::WM_MOUSEHWHEEL: on_mouse_hwheel(s, hwnd, wparam, lparam); return 0;
    case win::WM_DROPFILES: on_drop_files(s, hwnd, wparam); return 0;
    // These two double clicks count as mouse messages, so they get a result, but it comes from the
    // default procedure and no press handler runs: a fast second middle click pans and closes
    // nothing.
    case win::WM_RBUTTONDBLCLK:
    case win::WM_MBUTTONDBLCLK: return win::def_window_proc(hwnd, msg, wparam, lparam);
    default: return std::nullopt;
  }
}

}  // namespace kelvra
