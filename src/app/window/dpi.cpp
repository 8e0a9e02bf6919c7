/*
 * Carries a window's DPI change through everything that depends on the scale. The window is moved
 * first, before the state is borrowed; then the render target, the font, the layout and the
 * input-method placement take the new scale. A new target at the resulting pixel size follows,
 * with its device resources loaded for it.
 */
#include "app/window/dpi.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "app/editor_state.h"
#include "app/render/end_of_frame.h"
#include "app/window/handler_support.h"
#include "app/window/units.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;

std::string dpi_status_text(std::uint32_t dpi, float scale) {
  return fmt::format("DPI: {} ({}%)", dpi, saturating_u32(static_cast<double>(scale) * 100.0));
}

win::LRESULT on_dpi_changed(const WindowMessage& m) {
  // SetWindowPos sends WM_SIZE before it returns, so the move is made before this handler borrows
  // the state. A message replayed after a deferral has lparam 0 and skips it.
  if (m.lparam != 0) {
    const auto* r = reinterpret_cast<const win::Rect*>(m.lparam);
    win::set_window_pos(m.hwnd, r->left, r->top, r->width(), r->height(), win::SWP_NOZORDER | win::SWP_NOACTIVATE);
  }
  auto borrow = take_window_state(m, IfBorrowed::Defer);
  if (!borrow) return 0;
  EditorState& s = borrow->state();
  const std::uint32_t dpi = win::loword(m.wparam);
  const float scale = static_cast<float>(dpi) / 96.0f;
  s.display.dpi_scale = scale;
  if (!s.render.target.empty()) {
    s.render.target.target->set_dpi(static_cast<float>(dpi), static_cast<float>(dpi));
    s.render.target.dpi = static_cast<float>(dpi);
  }
  if (s.editor_font.format) set_font_scale(s.editor_font, scale);
  rescale_window_layout(s.layout, scale);
  s.ime.scale = std::max(scale, 0.5f);
  s.status_text = dpi_status_text(dpi, scale);
  // The client rectangle at the new scale sizes the layout and the target.
  std::uint32_t px_w = to_pixels(static_cast<float>(s.display.client_width_dips), scale);
  std::uint32_t px_h = to_pixels(static_cast<float>(s.display.client_height_dips), scale);
  // An empty client area keeps the last known size in DIPs, and the pixel size computed above
  // stands: 1280 DIPs at 1.5 are 1920 pixels.
  if (auto client = win::get_client_rect(m.hwnd); client && client->width() > 0 && client->height() > 0) {
    px_w = static_cast<std::uint32_t>(client->width());
    px_h = static_cast<std::uint32_t>(client->height());
    const ClientSizeDips size = set_window_layout_size(s.layout, s.dirty_rects, px_w, px_h, scale);
    s.display.client_width_dips = size.width;
    s.display.client_height_dips = size.height;
  }
  win::WindowTargetFactory factory;
  // When creation fails, the old target stays in use, already set to the new DPI above.
  if (auto slot = create_hwnd_render_target(factory, win::hwnd_value(m.hwnd), px_w, px_h, scale * 96.0f))
    s.render.target = std::move(*slot);
  load_device_resources(s);
  set_full_repaint(s.dirty_rects);
  borrow->end();
  win::invalidate_rect(m.hwnd);
  return 0;
}

}  // namespace kelvra
