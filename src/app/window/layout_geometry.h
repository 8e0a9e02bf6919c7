#pragma once
// Rectangles of the window's regions that the window procedure and the
// splitter drags share, from the layout alone.
#include <optional>

#include "app/window_layout.h"

namespace kelvra {

// Common terms (a hidden region counts 0).
float layout_top(const WindowLayout& l);     // title bar + menu bar
float layout_left(const WindowLayout& l);    // activity bar + sidebar
float layout_right(const WindowLayout& l);   // right panel
float layout_status(const WindowLayout& l);  // status bar
float layout_bottom(const WindowLayout& l);  // bottom panel
// The height between the top bars and the status bar.
float layout_central_height(const WindowLayout& l);

LayoutRect sidebar_rect(const WindowLayout& l);
LayoutRect right_panel_column_rect(const WindowLayout& l);

// The 12 × 12 grips where the sidebar's (right panel's) edge meets the bottom
// panel's top edge; none unless both regions are shown.
std::optional<LayoutRect> left_corner_grip_rect(const WindowLayout& l);
std::optional<LayoutRect> right_corner_grip_rect(const WindowLayout& l);

// The bottom panel's height becomes min(H × 0.8, max(100, height + delta)).
void resize_bottom_panel(WindowLayout& l, float delta);

bool rect_contains(const LayoutRect& r, float x, float y);

}  // namespace kelvra
