/*
 * Supplies the mouse handlers with scaled pointer coordinates, small conversions and ways to
 * request or draw a frame.
 */
#include "app/window/mouse/mouse_support.h"

#include <cmath>
#include <limits>

#include "app/editor_state.h"
#include "base/text.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;

// A scale of 0.01 or less, such as an unset 0, counts as 1, so pointer_dips can divide by the
// result.
float dpi_scale_of(const EditorState& s) { return s.display.dpi_scale > 0.01f ? s.display.dpi_scale : 1.0f; }

TabKind active_kind(const EditorState& s) {
  return s.active_tab < s.tabs.size() ? s.tabs[s.active_tab].kind : TabKind::Document;
}

PointDips pointer_dips(const EditorState& s, win::LPARAM lparam) {
  // Going through a signed 16-bit type keeps points left of or above the client area negative:
  // 0xFFF6 becomes -10, not 65526.
  const auto x = static_cast<std::int16_t>(lparam & 0xFFFF);
  const auto y = static_cast<std::int16_t>((lparam >> 16) & 0xFFFF);
  const float scale = dpi_scale_of(s);
  return {static_cast<float>(x) / scale, static_cast<float>(y) / scale};
}

void paint_now(EditorState& s) {
  later_hooks().render_frame(s);
}

std::int32_t saturate_i32(float v) {
  if (std::isnan(v)) return 0;
  // INT32_MAX rounds up to 2147483648 as a float, so >= is needed to stop that value before the
  // cast, where it would overflow.
  if (v >= static_cast<float>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (v <= static_cast<float>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

void repaint_all(EditorState& s) {
  set_full_repaint(s.dirty_rects);
  win::invalidate_rect(s.window);
}

std::string path_text_lossy(const std::filesystem::path& p) { return utf8_lossy(p.native()); }
std::string untitled_name() { return "未命名"; }

void invalidate(const EditorState& s) { win::invalidate_rect(s.window); }

}  // namespace kelvra
