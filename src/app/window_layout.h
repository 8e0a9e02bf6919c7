#pragma once
// Sizes of the main window's regions in device-independent pixels, and which
// regions are shown. A region that is not shown counts as size 0. Also the
// rectangle operations the drawing and the hit tests share, the sidebar's
// slide and the editor's scrollbar geometry.
#include <cstdint>
#include <optional>

#include "base/clock.h"

namespace kelvra {

struct DirtyRectList;

// A running slide of the sidebar's width.
struct SidebarSlide {
  SteadyTime start;
  float from_width = 0;
  float to_width = 0;  // 0: sliding out
  std::uint32_t duration_ms = 200;
};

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
  std::optional<SidebarSlide> sidebar_slide;
};

inline float shown_size(float size, bool shown) { return shown ? size : 0.0f; }

// A position and a size.
struct LayoutRect {
  float x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const LayoutRect&, const LayoutRect&) = default;
};

// The central column above the bottom panel; without its top tab-strip row
// (30) when `with_tab_strip`.
LayoutRect content_area_rect(const WindowLayout& layout, bool with_tab_strip);
LayoutRect bottom_panel_rect(const WindowLayout& layout);

// The regions that change with the shown tab or document: the workbench
// column (7), the status bar (6) and the 36 × 36 square at the top right of
// the workbench column (7), where the editor's corner buttons sit.
void mark_layout_regions_dirty(const WindowLayout& layout, DirtyRectList& dirty);

// Re-expresses the sizes at a new DPI scale: the fixed bars from their base
// sizes, the dragged sizes in proportion.
void rescale_window_layout(WindowLayout& layout, float scale);

// The client size in units (pixels / scale, truncated, saturating); the
// damage list takes it as a full repaint. Returns the size in units.
struct ClientSizeDips {
  std::uint32_t width = 0, height = 0;
};
ClientSizeDips set_window_layout_size(WindowLayout& layout, DirtyRectList& dirty, std::uint32_t width_px,
                                      std::uint32_t height_px, float scale);

// Toggles the sidebar with a 200 ms slide (out to 0, or in to at least 200).
void start_sidebar_slide(WindowLayout& layout, SteadyTime now);
// Advances a running slide; true when one was running (the caller repaints
// the whole window). At its end a slide to 0 hides the sidebar at width 200.
bool step_sidebar_slide(WindowLayout& layout, SteadyTime now);
void cancel_sidebar_slide(WindowLayout& layout);
// Splitter released: a shown sidebar narrower than 75 slides shut.
void end_sidebar_drag(WindowLayout& layout, SteadyTime now);

struct ScrollMetrics {
  std::optional<LayoutRect> vertical_track, vertical_thumb;
  std::optional<LayoutRect> horizontal_track, horizontal_thumb;
  float max_scroll_y = 0;
  float max_scroll_x = 0;
};

// What the scrollbars need of the document and the font.
struct ScrollContent {
  float line_height = 21;
  float char_width = 8.4f;
  std::uint64_t line_count = 1;
  std::uint64_t longest_line_chars = 0;
  float scroll_y = 0, scroll_x = 0;
  float text_inset = 45;  // where the text starts right of the viewport's left edge
};

ScrollMetrics editor_scroll_metrics(const ScrollContent& content, const LayoutRect& viewport);

}  // namespace kelvra
