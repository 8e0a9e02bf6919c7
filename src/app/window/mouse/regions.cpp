/*
 * Derives the window's region rectangles from the layout, so that the mouse handlers agree on
 * where things are. regions_of does the arithmetic and the rectangle functions build on it;
 * coordinates are DIPs from the client area's top left. Nothing is cached: a caller that changes
 * the layout must ask again.
 */
#include "app/window/mouse/regions.h"

#include <algorithm>
#include <cmath>

#include "app/editor_state.h"

namespace kelvra {

Regions regions_of(const WindowLayout& l) {
  Regions r;
  r.W = l.width;
  r.H = l.height;
  r.T = shown_size(l.title_bar_height, l.title_bar_shown);
  r.Y0 = r.T + shown_size(l.menu_bar_height, l.menu_bar_shown);
  r.A = shown_size(l.activity_bar_width, l.activity_bar_shown);
  r.S = shown_size(l.sidebar_width, l.sidebar_shown);
  r.L = r.A + r.S;
  r.R = shown_size(l.right_panel_width, l.right_panel_shown);
  r.B = shown_size(l.bottom_panel_height, l.bottom_panel_shown);
  r.U = shown_size(l.status_bar_height, l.status_bar_shown);
  r.Hb = std::max(r.H - r.Y0 - r.U, 0.0f);
  r.centre_w = std::max(r.W - r.L - r.R, 0.0f);
  // Measured up from the body's bottom: with H 800, Y0 60, U 24 and B 200, Hb is 716 and Yb is
  // 576. A hidden panel puts it at the body's bottom edge.
  r.Yb = r.Y0 + r.Hb - r.B;
  return r;
}

// Right and bottom edges are outside, so touching rectangles never both hold a point; an empty one
// holds none.
bool in_rect(const LayoutRect& r, float x, float y) {
  return r.width > 0 && r.height > 0 && x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

bool scroll_tab_strip(EditorState& s, float delta, float strip_width) {
  const auto& recs = s.frame.tab_records;
  const float content = recs.empty() ? 0.0f : recs.back().x + recs.back().width + 2;
  const float visible = std::max(strip_width - 4 - 36, 0.0f);
  // With content 900 and a strip of 400, visible is 360 and the limit 540, so a notch from 450
  // stops at 540 and not at 650. Content that fits gives a limit of 0.
  const float max_offset = std::max(content - visible, 0.0f);
  const float old = s.frame.tab_scroll.target;
  // Lower bound first, then the upper one.
  const float next = std::min(std::max(old + delta / 120.0f * 200.0f, 0.0f), max_offset);
  s.frame.tab_scroll.target = next;
  return std::fabs(next - old) > 0.01f;
}

LayoutRect right_column_rect(const WindowLayout& l) {
  const Regions r = regions_of(l);
  return {l.right_panel_shown ? r.W - l.right_panel_width : r.W, r.Y0, r.R, r.Hb};
}

LayoutRect activity_bar_rect(const WindowLayout& l) {
  const Regions r = regions_of(l);
  return {0, r.Y0, r.A, r.Hb};
}

bool tab_strip_shown(const EditorState& s) {
  if (s.tabs.empty()) return false;
  return !(s.active_tab < s.tabs.size() && s.tabs[s.active_tab].kind == TabKind::Welcome);
}

bool on_new_tab_button(const EditorState& s, float x, float y) {
  const auto& r = s.workbench.tabs.plus_rect;
  return r && x >= r->left && x < r->right && y >= r->top && y < r->bottom;
}

std::optional<LayoutRect> tab_strip_area(const EditorState& s) {
  if (!tab_strip_shown(s)) return std::nullopt;
  const Regions r = regions_of(s.layout);
  if (r.R > 0) return LayoutRect{r.W - r.R, r.Y0, r.R, 30};
  return LayoutRect{r.L, r.Y0, r.centre_w, 30};
}

std::optional<LayoutRect> image_view_rect(const EditorState& s) {
  if (s.document.language != LanguageId::Image || s.tabs.empty()) return std::nullopt;
  // s.document may hold an image while the active tab is of another kind, so the language alone is
  // not enough.
  if (s.active_tab < s.tabs.size() && s.tabs[s.active_tab].kind != TabKind::Document) return std::nullopt;
  const Regions r = regions_of(s.layout);
  if (r.R <= 0) return std::nullopt;
  return LayoutRect{r.W - r.R, r.Y0 + 30, r.R, std::max(r.Hb - 30, 0.0f)};
}

}  // namespace kelvra
