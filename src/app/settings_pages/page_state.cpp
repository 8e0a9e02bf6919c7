/*
 * Finds the first recorded rectangle under a point; right and bottom edges lie outside.
 */
#include "app/settings_pages/page_state.h"

namespace kelvra {

std::uint64_t hit_test_labelled_rects(float x, float y, const std::vector<HitRect>& rects) {
  for (const HitRect& r : rects)
    if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return r.id;
  return 255;
}

}  // namespace kelvra
