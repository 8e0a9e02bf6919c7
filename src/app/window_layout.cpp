/*
 * Places the editor area and the bottom panel from the layout's stored sizes, and changes those
 * sizes on a resize, a new scale or a sidebar slide. Both rectangles and the dirty marks use the
 * same edge helpers, so they agree on the edges. A slide begins in start_sidebar_slide or
 * end_sidebar_drag; step_sidebar_slide must then be called repeatedly and writes the width that
 * the rectangles read. The scroll metrics stand apart and depend only on the content and view
 * passed in.
 */
#include "app/window_layout.h"

#include <algorithm>
#include <chrono>

#include "app/window/units.h"
#include "render/dirty_rects.h"

namespace kelvra {

namespace {
float top_of(const WindowLayout& l) {
  return shown_size(l.title_bar_height, l.title_bar_shown) + shown_size(l.menu_bar_height, l.menu_bar_shown);
}
float left_of(const WindowLayout& l) {
  return shown_size(l.activity_bar_width, l.activity_bar_shown) + shown_size(l.sidebar_width, l.sidebar_shown);
}
float right_of(const WindowLayout& l) { return shown_size(l.right_panel_width, l.right_panel_shown); }
float status_of(const WindowLayout& l) { return shown_size(l.status_bar_height, l.status_bar_shown); }
float bottom_of(const WindowLayout& l) { return shown_size(l.bottom_panel_height, l.bottom_panel_shown); }
// Negative when the bars are taller than the window, so the rectangles clamp it to 0 first.
float available_of(const WindowLayout& l) { return l.height - top_of(l) - status_of(l); }
}  // namespace

LayoutRect content_area_rect(const WindowLayout& l, bool with_tab_strip) {
  const float strip = with_tab_strip ? 30.0f : 0.0f;
  const float left = left_of(l);
  // With 500 available, a strip of 30 and a bottom panel of 120, the height is 350 and ends 380
  // below the top, just where bottom_panel_rect starts.
  return {left, top_of(l) + strip, std::max(l.width - left - right_of(l), 0.0f),
          std::max(std::max(available_of(l), 0.0f) - strip - bottom_of(l), 0.0f)};
}

LayoutRect bottom_panel_rect(const WindowLayout& l) {
  const float left = left_of(l);
  const float bottom = bottom_of(l);
  return {left, top_of(l) + std::max(available_of(l), 0.0f) - bottom, std::max(l.width - left - right_of(l), 0.0f),
          bottom};
}

void mark_layout_regions_dirty(const WindowLayout& l, DirtyRectList& dirty) {
  const float top = top_of(l), status = status_of(l);
  if (l.right_panel_shown)
    push_dirty_rect(dirty, l.width - l.right_panel_width, top, l.right_panel_width,
                    std::max(l.height - top - status, 0.0f), 7);
  if (l.status_bar_shown) push_dirty_rect(dirty, 0, l.height - status, l.width, status, 6);
  const float column_x = l.width - right_of(l);
  push_dirty_rect(dirty, std::max(column_x + right_of(l) - 36.0f, column_x), top, 36, 36, 7);
}

void rescale_window_layout(WindowLayout& l, float scale) {
  // The floor keeps the divisions below from dividing by zero.
  const float previous = std::max(l.scale, 0.01f);
  l.title_bar_height = 28 * scale;
  l.menu_bar_height = 0;
  l.activity_bar_width = 32 * scale;
  l.status_bar_height = 16 * scale;
  // Goes through the unscaled width to keep the user's choice: 300 at scale 1.5 is 200, which
  // becomes 400 at scale 2.
  l.sidebar_width = scale * (l.sidebar_width / previous);
  if (l.right_panel_width > 0) l.right_panel_width = scale * (l.right_panel_width / previous);
  if (l.bottom_panel_height > 0) l.bottom_panel_height = scale * (l.bottom_panel_height / previous);
  l.scale = scale;
}

ClientSizeDips set_window_layout_size(WindowLayout& l, DirtyRectList& dirty, std::uint32_t width_px,
                                      std::uint32_t height_px, float scale) {
  // Fractions are dropped: 1921 pixels at scale 1.5 give 1280.
  const ClientSizeDips size{saturating_u32(width_px / static_cast<double>(scale)),
                            saturating_u32(height_px / static_cast<double>(scale))};
  l.width = static_cast<float>(size.width);
  l.height = static_cast<float>(size.height);
  set_full_repaint(dirty);
  return size;
}

void start_sidebar_slide(WindowLayout& l, SteadyTime now) {
  float from = l.sidebar_width, to = 0;
  if (!l.sidebar_shown) {
    // Shown from the first step, so the layout makes room while the width grows from 0.
    l.sidebar_shown = true;
    to = std::max(l.sidebar_width, 200.0f);
    l.sidebar_width = 0;
    from = 0;
  }
  l.sidebar_slide = SidebarSlide{now, from, to, 200};
}

bool step_sidebar_slide(WindowLayout& l, SteadyTime now) {
  if (!l.sidebar_slide) return false;
  const SidebarSlide& slide = *l.sidebar_slide;
  // A time before the start counts as no progress.
  const auto elapsed = now < slide.start ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(now - slide.start).count();
  const float t = slide.duration_ms == 0
                      ? 1.0f
                      : std::min(static_cast<float>(elapsed) / static_cast<float>(slide.duration_ms), 1.0f);
  if (t < 1.0f) {
    // From 0 to 240 in 200 ms, 50 ms gives t = 0.25 and a width of 60.
    l.sidebar_width = std::max(slide.from_width + t * (slide.to_width - slide.from_width), 0.0f);
    return true;
  }
  if (slide.to_width > 0) {
    l.sidebar_width = slide.to_width;
    l.sidebar_shown = true;
  } else {
    // The width it reopens with.
    l.sidebar_width = 200;
    l.sidebar_shown = false;
  }
  // Must come last, since slide refers into this optional. The final step still returns true, so
  // its width gets drawn.
  l.sidebar_slide.reset();
  return true;
}

// Leaves the width and the shown flag as the last step set them.
void cancel_sidebar_slide(WindowLayout& l) { l.sidebar_slide.reset(); }

void end_sidebar_drag(WindowLayout& l, SteadyTime now) {
  // A width of exactly 75 stays open; anything narrower slides shut.
  if (l.sidebar_shown && l.sidebar_width < 75) l.sidebar_slide = SidebarSlide{now, l.sidebar_width, 0, 200};
}

ScrollMetrics editor_scroll_metrics(const ScrollContent& c, const LayoutRect& v) {
  ScrollMetrics m;
  // Three spare lines let the end scroll up: 97 lines of 20 make 2000, so a view of 500 scrolls by
  // 1500.
  const float content_h = c.line_height * static_cast<float>(c.line_count + 3);
  m.max_scroll_y = std::max(content_h - v.height, 0.0f);
  const float content_w = static_cast<float>(c.longest_line_chars) * c.char_width + 32;
  const float usable_w = std::max(v.width - c.text_inset - 20, 1.0f);
  m.max_scroll_x = std::max(content_w - usable_w, 0.0f);
  if (m.max_scroll_y > 0) {
    // Each track gives up 10 when the other bar exists, so they do not overlap in the corner.
    const float L = v.height - (m.max_scroll_x > 0 ? 10.0f : 0.0f);
    m.vertical_track = LayoutRect{v.x + v.width - 10, v.y, 10, L};
    // The thumb is the visible share of the track, at least 30 but never longer than the track:
    // 500 * 500 / 2000 = 125.
    const float T = std::min(L, std::max(30.0f, L * v.height / content_h));
    const float r = std::clamp(c.scroll_y / m.max_scroll_y, 0.0f, 1.0f);
    m.vertical_thumb = LayoutRect{v.x + v.width - 10, v.y + std::max(L - T, 0.0f) * r, 10, T};
  }
  if (m.max_scroll_x > 0) {
    const float W = v.width - (m.max_scroll_y > 0 ? 10.0f : 0.0f);
    m.horizontal_track = LayoutRect{v.x, v.y + v.height - 10, W, 10};
    const float U = std::min(W, std::max(30.0f, W * usable_w / content_w));
    const float r = std::clamp(c.scroll_x / m.max_scroll_x, 0.0f, 1.0f);
    m.horizontal_thumb = LayoutRect{v.x + std::max(W - U, 0.0f) * r, v.y + v.height - 10, U, 10};
  }
  return m;
}

}  // namespace kelvra
