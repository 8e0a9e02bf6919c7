#pragma once
// How the window sits on the screen: its DPI scale, its client size in
// device-independent pixels and its size kind. Written at creation and by
// WM_SIZE and WM_DPICHANGED.
#include <cstdint>

namespace kelvra {

struct DisplayState {
  float dpi_scale = 1.0f;  // window DPI / 96
  float zoom = 1.0f;
  std::uint32_t client_width_dips = 1280;  // until the first WM_SIZE
  std::uint32_t client_height_dips = 800;
  bool window_maximized = false;  // the last WM_SIZE was SIZE_MAXIMIZED
  bool window_minimized = false;  // the last WM_SIZE was SIZE_MINIMIZED; input and focus do not thaw then
  bool is_primary_window = false;  // the window made at start-up: it alone persists its placement
};

}  // namespace kelvra
