#pragma once
// Sizes of the main window's regions in device-independent pixels, and which
// regions are shown. A region that is not shown counts as size 0.
#include <optional>

namespace kelvra {

struct WindowLayout {
  float width = 1280;  // client area
  float height = 800;
  float title_bar_height = 28;
  float menu_bar_height = 0;
  float activity_bar_width = 32;
  float sidebar_width = 200;
  float right_panel_width = 280;
  float bottom_panel_height = 0;
  float status_bar_height = 16;
  float scale = 1.0f;  // DPI / 96 at which the sizes are expressed
  bool title_bar_shown = true;
  bool menu_bar_shown = true;
  bool activity_bar_shown = true;
  bool sidebar_shown = true;
  bool right_panel_shown = true;
  bool bottom_panel_shown = false;
  bool status_bar_shown = true;
};

inline float shown_size(float size, bool shown) { return shown ? size : 0.0f; }

// A position and a size.
struct LayoutRect {
  float x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const LayoutRect&, const LayoutRect&) = default;
};

}  // namespace kelvra
