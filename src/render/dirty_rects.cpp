#include "render/dirty_rects.h"

#include <cmath>

namespace kelvra {

namespace {
// Strict overlap: rectangles that only touch stay apart.
bool overlaps(const DirtyRect& a, const DirtyRect& r) {
  return a.x + a.width > r.x && a.x < r.x + r.width && a.y + a.height > r.y && a.y < r.y + r.height;
}

// Union; fmin/fmax take the other operand when one is NaN.
void absorb(DirtyRect& r, const DirtyRect& a) {
  const float left = std::fmin(a.x, r.x), top = std::fmin(a.y, r.y);
  const float right = std::fmax(a.x + a.width, r.x + r.width), bottom = std::fmax(a.y + a.height, r.y + r.height);
  r.x = left;
  r.y = top;
  r.width = right - left;
  r.height = bottom - top;
}

// Merges `a` into the first same-kind rectangle it overlaps; true if it did.
bool merge_into(std::vector<DirtyRect>& rects, const DirtyRect& a) {
  for (auto& r : rects) {
    if (r.region_kind == a.region_kind && overlaps(a, r)) {
      absorb(r, a);
      return true;
    }
  }
  return false;
}
}  // namespace

void push_dirty_rect(DirtyRectList& list, float x, float y, float w, float h, std::uint8_t region_kind) {
  // `!(w > 0)` also turns away NaN sizes, which could never be painted.
  if (!(w > 0) || !(h > 0) || list.full_repaint) return;
  const DirtyRect a{x, y, w, h, region_kind};
  if (!merge_into(list.rects, a)) list.rects.push_back(a);

  if (list.rects.size() > list.soft_limit && list.rects.size() >= 2) {
    std::vector<DirtyRect> next;
    next.reserve(16);
    for (const auto& r : list.rects)
      if (!merge_into(next, r)) next.push_back(r);
    list.rects = std::move(next);
  }
  if (list.rects.size() > list.hard_limit) set_full_repaint(list);
}

void set_full_repaint(DirtyRectList& list) {
  list.full_repaint = true;
  list.rects.clear();
}

void clear_dirty_rects(DirtyRectList& list) {
  list.full_repaint = false;
  list.rects.clear();
}

}  // namespace kelvra
