/*
 * Turns a layout's sizes and shown flags into the rectangles and grips used for hit tests and
 * drags. The sums of bars and side regions come first and everything else builds on them, so a
 * change to one moves every rectangle that uses it. Nothing is cached, and only
 * resize_bottom_panel writes to the layout.
 */
#include "app/window/layout_geometry.h"

#include <algorithm>

namespace kelvra {

float layout_top(const WindowLayout& l) {
  return shown_size(l.title_bar_height, l.title_bar_shown) + shown_size(l.menu_bar_height, l.menu_bar_shown);
}
float layout_left(const WindowLayout& l) {
  return shown_size(l.activity_bar_width, l.activity_bar_shown) + shown_size(l.sidebar_width, l.sidebar_shown);
}
float layout_right(const WindowLayout& l) { return shown_size(l.right_panel_width, l.right_panel_shown); }
float layout_status(const WindowLayout& l) { return shown_size(l.status_bar_height, l.status_bar_shown); }
float layout_bottom(const WindowLayout& l) { return shown_size(l.bottom_panel_height, l.bottom_panel_shown); }
float layout_central_height(const WindowLayout& l) {
  // Clamped so that a window shorter than its bars gets a height of 0, not a negative one.
  return std::max(l.height - layout_top(l) - layout_status(l), 0.0f);
}

LayoutRect sidebar_rect(const WindowLayout& l) {
  return {shown_size(l.activity_bar_width, l.activity_bar_shown), layout_top(l),
          shown_size(l.sidebar_width, l.sidebar_shown), layout_central_height(l)};
}

LayoutRect right_panel_column_rect(const WindowLayout& l) {
  const float r = layout_right(l);
  return {l.width - r, layout_top(l), r, layout_central_height(l)};
}

namespace {
LayoutRect grip_at(float cx, float cy) { return {cx - 6, cy - 6, 12, 12}; }
// Subtracts the panel height without looking at its shown flag, so callers check that first. With
// height 800, top 60, status 20 and panel 200 this gives 60 + 720 - 200 = 580.
float bottom_panel_top(const WindowLayout& l) {
  return layout_top(l) + layout_central_height(l) - l.bottom_panel_height;
}
}  // namespace

std::optional<LayoutRect> left_corner_grip_rect(const WindowLayout& l) {
  if (!l.sidebar_shown || !l.bottom_panel_shown) return std::nullopt;
  const float left = shown_size(l.activity_bar_width, l.activity_bar_shown) + l.sidebar_width;
  return grip_at(left, bottom_panel_top(l));
}

std::optional<LayoutRect> right_corner_grip_rect(const WindowLayout& l) {
  if (!l.right_panel_shown || !l.bottom_panel_shown) return std::nullopt;
  const float left = layout_left(l);
  // When the side regions outgrow the window the grip stops at the left region's edge: width 500,
  // left 300 and right 250 put it at 300.
  return grip_at(left + std::max(l.width - left - l.right_panel_width, 0.0f), bottom_panel_top(l));
}

void resize_bottom_panel(WindowLayout& l, float delta) {
  // The cap is applied last and wins over the minimum: a window 100 high gets a panel of 80.
  l.bottom_panel_height = std::min(l.height * 0.8f, std::max(100.0f, l.bottom_panel_height + delta));
}

bool rect_contains(const LayoutRect& r, float x, float y) {
  // Right and bottom edges are excluded, so a point on the border of two adjoining rectangles
  // belongs to one of them.
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

}  // namespace kelvra
