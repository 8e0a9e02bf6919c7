#pragma once
// The window's invalidation record: up to 16 damaged rectangles, each tagged
// with the kind of region it belongs to, merged and coalesced by fixed rules,
// or a full repaint. Window thread only.
#include <cstdint>
#include <vector>

namespace kelvra {

// Region kinds in use: 2 activity column, 3 sidebar column, 4 central column
// (also the caret cell), 5 tab strip, 6 status bar, 7 right panel column,
// 8 bottom panel, 10 context menus.
struct DirtyRect {
  float x = 0, y = 0, width = 0, height = 0;  // window units (DIPs)
  std::uint8_t region_kind = 0;
  friend bool operator==(const DirtyRect&, const DirtyRect&) = default;
};

struct DirtyRectList {
  std::vector<DirtyRect> rects;
  std::uint64_t soft_limit = 8;   // above this count the list is coalesced once
  std::uint64_t hard_limit = 16;  // above this count, after coalescing, a full repaint
  bool full_repaint = true;       // a new list asks for the whole window

  DirtyRectList() { rects.reserve(16); }
};

// Records damage. Ignored when the size is not positive or a full repaint is
// pending; merged into the first overlapping rectangle of the same kind.
void push_dirty_rect(DirtyRectList& list, float x, float y, float w, float h, std::uint8_t region_kind);

// The whole window is to be redrawn: the flag is set and the list emptied.
void set_full_repaint(DirtyRectList& list);

// After a frame that ended normally: nothing is damaged any more.
void clear_dirty_rects(DirtyRectList& list);

}  // namespace kelvra
