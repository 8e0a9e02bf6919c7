#pragma once
// Region rectangles the mouse handlers share and point searches over the
// rectangle lists the drawing records each frame.
#include <cstdint>
#include <optional>
#include <span>

#include "app/window_layout.h"

namespace kelvra {

struct EditorState;

// The layout terms of the press and hover tests (hidden regions count 0).
struct Regions {
  float W = 0, H = 0;
  float T = 0;       // title bar
  float Y0 = 0;      // title bar + menu bar
  float A = 0;       // activity bar
  float S = 0;       // sidebar (shown)
  float L = 0;       // A + S
  float R = 0;       // right panel (shown)
  float B = 0;       // bottom panel (shown)
  float U = 0;       // status bar
  float Hb = 0;      // body height between the top bars and the status bar
  float centre_w = 0;  // max(W − L − R, 0)
  float Yb = 0;      // the bottom panel's top edge
};
Regions regions_of(const WindowLayout& l);

bool in_rect(const LayoutRect& r, float x, float y);

// The tab strip's horizontal wheel: one notch of 120 moves it 200 DIPs within
// [0, content − visible]; true when the target moved by more than 0.01.
bool scroll_tab_strip(EditorState& s, float delta, float strip_width);

// The right panel column: x = W − R (W when hidden), width R (0 when hidden).
LayoutRect right_column_rect(const WindowLayout& l);
// (0, Y0, A, H − Y0 − status), the height never negative.
LayoutRect activity_bar_rect(const WindowLayout& l);
// The tab strip: 30 DIPs at the top of the right panel column, or of the
// centre area while the right panel is hidden; none without tabs or with the
// welcome tab active.
std::optional<LayoutRect> tab_strip_area(const EditorState& s);
// Where an image document is shown: the right panel column below the tab
// strip; none for other documents or with the right panel hidden.
std::optional<LayoutRect> image_view_rect(const EditorState& s);
// Whether the tab strip shows (tabs, and the active one not the welcome tab).
bool tab_strip_shown(const EditorState& s);
// The point lies on the tab strip's "+" as its last drawing recorded it.
bool on_new_tab_button(const EditorState& s, float x, float y);

// The first record in drawing order whose rectangle (x, y, width, height)
// holds the point.
template <class Rec>
const Rec* hit_test_records(std::span<const Rec> list, float x, float y) {
  for (const Rec& r : list)
    if (in_rect(LayoutRect{r.x, r.y, r.width, r.height}, x, y)) return &r;
  return nullptr;
}

}  // namespace kelvra
