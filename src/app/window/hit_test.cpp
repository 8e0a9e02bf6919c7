/*
 * Answers three window messages for a window without a system frame: how much of it is client
 * area, what a screen point hits, and which cursor to show. The first two take their width from
 * the same DPI-scaled border, so the maximized inset equals the resize zone. The cursor handler
 * acts only on the client hit code.
 */
#include "app/window/hit_test.h"

#include <cmath>
#include <limits>

#include "app/editor_state.h"
#include "app/window/handler_support.h"
#include "app/window/later_hooks.h"
#include "app/window/layout_geometry.h"
#include "app/window/units.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;
using win::LRESULT;

std::int32_t resize_border_pixels(std::uint32_t dpi) {
  // 96 DPI gives 8, 120 gives 10 and 144 gives 12.
  return saturating_i32(static_cast<double>(static_cast<float>(dpi) / 96.0f * 8.0f));
}

LRESULT frameless_hit_test(const win::Rect& r, win::Point p, std::int32_t b) {
  const bool left = p.x - r.left < b;
  const bool right = r.right - p.x < b;
  // Top and bottom go before the sides so that corners get their diagonal codes. With left = 100
  // and b = 8, x = 107 is border and 108 is not.
  if (p.y - r.top < b) return left ? win::HTTOPLEFT : right ? win::HTTOPRIGHT : win::HTTOP;
  if (r.bottom - p.y < b) return left ? win::HTBOTTOMLEFT : right ? win::HTBOTTOMRIGHT : win::HTBOTTOM;
  return left ? win::HTLEFT : right ? win::HTRIGHT : win::HTCLIENT;
}

bool inset_maximized_rect(win::Rect& proposed, const win::Rect& monitor, std::int32_t frame) {
  // All four edges must reach the monitor's: -8,-8,1928,1088 on a 1920×1080 monitor with frame 8
  // becomes 0,0,1920,1080.
  if (proposed.left > monitor.left || proposed.top > monitor.top || proposed.right < monitor.right ||
      proposed.bottom < monitor.bottom)
    return false;
  proposed.left += frame;
  proposed.top += frame;
  proposed.right -= frame;
  proposed.bottom -= frame;
  return true;
}

LRESULT on_nc_calc_size(const WindowMessage& m) {
  if (m.wparam == 0 || m.lparam == 0) return 0;
  auto monitor = win::monitor_rect(m.hwnd);
  if (!monitor) return 0;
  // The frame and padded border of a maximized window at the window's DPI.
  const std::int32_t frame = resize_border_pixels(win::get_dpi_for_window(m.hwnd));
  // With wparam set, lparam points to a structure that begins with the proposed window rectangle,
  // so the cast reaches it.
  return inset_maximized_rect(*reinterpret_cast<win::Rect*>(m.lparam), *monitor, frame) ? 0x300 : 0;
}

LRESULT on_nc_hit_test(const WindowMessage& m) {
  auto r = win::get_window_rect(m.hwnd);
  if (!r) return win::def_window_proc(m.hwnd, m.msg, m.wparam, m.lparam);
  const win::Point p{win::get_x_lparam(m.lparam), win::get_y_lparam(m.lparam)};
  return frameless_hit_test(*r, p, resize_border_pixels(win::get_dpi_for_window(m.hwnd)));
}

LRESULT on_set_cursor(const WindowMessage& m) {
  if (static_cast<std::int16_t>(win::loword(static_cast<std::uintptr_t>(m.lparam))) != win::HTCLIENT)
    return win::def_window_proc(m.hwnd, m.msg, m.wparam, m.lparam);
  std::uint32_t cursor = win::IDC_ARROW;
  // If the state can't be borrowed, the arrow stays.
  if (auto borrow = take_window_state(m, IfBorrowed::Skip)) {
    const EditorState& s = borrow->state();
    win::Point p = win::get_message_pos();
    win::screen_to_client(m.hwnd, p);
    const float scale = s.display.dpi_scale > 0 ? s.display.dpi_scale : 1.0f;
    const float x = static_cast<float>(p.x) / scale, y = static_cast<float>(p.y) / scale;
    cursor = later_hooks().client_cursor(s, x, y).value_or(region_cursor(s, x, y));
  }
  win::set_cursor(win::load_cursor(cursor));
  return 1;
}

}  // namespace kelvra
