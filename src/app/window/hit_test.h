#pragma once
// The frameless window: the whole window is client area, the borders a few
// pixels wide resize it, and the cursor follows the region under the pointer.
#include <cstdint>

#include "app/state_cell.h"

namespace kelvra {

// Resize border in physical pixels: trunc(DPI / 96 × 8), saturating.
std::int32_t resize_border_pixels(std::uint32_t dpi);
// The hit-test code of a screen point against the window rectangle.
platform::win::LRESULT frameless_hit_test(const platform::win::Rect& window, platform::win::Point p, std::int32_t border);
// A maximized window's proposed rectangle covers the monitor: it is inset by
// `frame` pixels on each side (true); otherwise it stays (false).
bool inset_maximized_rect(platform::win::Rect& proposed, const platform::win::Rect& monitor, std::int32_t frame);

// The cursor id over the client point (x, y) in DIPs when no feature claims it.
std::uint32_t region_cursor(const EditorState& state, float x, float y);

platform::win::LRESULT on_nc_calc_size(const WindowMessage& m);
platform::win::LRESULT on_nc_hit_test(const WindowMessage& m);
platform::win::LRESULT on_set_cursor(const WindowMessage& m);

}  // namespace kelvra
