// The dirty-rectangle list: merging, the soft and hard limits, full repaints.
#include <gtest/gtest.h>

#include <cmath>

#include "render/dirty_rects.h"

using kelvra::DirtyRect;
using kelvra::DirtyRectList;
using kelvra::push_dirty_rect;

namespace {
// A new list starts as a full repaint and drops whatever is pushed, so it has to be cleared before
// it records rectangles.
DirtyRectList fresh() {
  DirtyRectList l;
  kelvra::clear_dirty_rects(l);
  return l;
}
}  // namespace

TEST(DirtyRects, NewListIsAFullRepaintAndIgnoresPushes) {
  DirtyRectList l;
  EXPECT_TRUE(l.full_repaint);
  EXPECT_TRUE(l.rects.empty());
  // With everything due for repainting, a single rectangle would add nothing, so it is not stored.
  push_dirty_rect(l, 0, 0, 10, 10, 4);
  EXPECT_TRUE(l.rects.empty());
}

TEST(DirtyRects, PushCases) {
  struct Push {
    float x, y, w, h;
    std::uint8_t kind;
  };
  struct Case {
    const char* name;
    std::vector<Push> pushes;
    std::vector<DirtyRect> expected;
  };
  const float nan = std::nanf("");
  const std::vector<Case> cases = {
      {"zero width and negative height ignored", {{0, 0, 0, 5, 4}, {0, 0, 5, -1, 4}, {0, 0, nan, 5, 4}}, {}},
      {"touching rectangles stay apart", {{0, 0, 10, 10, 4}, {10, 0, 10, 10, 4}}, {{0, 0, 10, 10, 4}, {10, 0, 10, 10, 4}}},
      {"same area, two kinds", {{0, 0, 10, 10, 3}, {0, 0, 10, 10, 4}}, {{0, 0, 10, 10, 3}, {0, 0, 10, 10, 4}}},
      {"overlap merges", {{0, 0, 10, 10, 4}, {5, 5, 10, 10, 4}}, {{0, 0, 15, 15, 4}}},
      // A overlaps B and C: only B absorbs it, even though B then overlaps C.
      {"first overlap only",
       {{0, 0, 10, 10, 4}, {20, 0, 10, 10, 4}, {8, 0, 14, 5, 4}},
       {{0, 0, 22, 10, 4}, {20, 0, 10, 10, 4}}},
  };
  for (const auto& c : cases) {
    // Each case gets its own list, since rectangles left from the case before could merge with the
    // new ones.
    DirtyRectList l = fresh();
    for (const auto& p : c.pushes) push_dirty_rect(l, p.x, p.y, p.w, p.h, p.kind);
    EXPECT_EQ(l.rects, c.expected) << c.name;
    EXPECT_FALSE(l.full_repaint) << c.name;
  }
}

TEST(DirtyRects, CoalescingAndTheHardLimit) {
  DirtyRectList l = fresh();
  // Rectangles 10 wide placed every 20 units leave gaps, so none merge on the way in. The ninth
  // passes the soft limit of 8, but the pass finds no overlap to join.
  for (int i = 0; i < 9; ++i) push_dirty_rect(l, i * 20.0f, 0, 10, 10, 4);
  EXPECT_EQ(l.rects.size(), 9u);  // nothing to coalesce
  for (int i = 9; i < 16; ++i) push_dirty_rect(l, i * 20.0f, 0, 10, 10, 4);
  EXPECT_EQ(l.rects.size(), 16u);
  EXPECT_FALSE(l.full_repaint);
  // The 17th rectangle exceeds the hard limit of 16: the list is emptied and the whole area is
  // repainted instead.
  push_dirty_rect(l, 17 * 20.0f, 0, 10, 10, 4);
  EXPECT_TRUE(l.full_repaint);
  EXPECT_TRUE(l.rects.empty());

  // Above the soft limit a pass joins what earlier merges made overlap.
  l = fresh();
  push_dirty_rect(l, 0, 0, 10, 10, 4);
  push_dirty_rect(l, 20, 0, 10, 10, 4);
  push_dirty_rect(l, 8, 0, 14, 5, 4);  // grows the first into the second
  // Six more make eight in all, which is still within the soft limit, so the overlapping pair
  // stays apart for now.
  for (int i = 0; i < 6; ++i) push_dirty_rect(l, 100 + i * 20.0f, 0, 10, 10, 4);
  EXPECT_EQ(l.rects.size(), 8u);
  push_dirty_rect(l, 300, 0, 10, 10, 4);  // ninth: coalesce once
  EXPECT_EQ(l.rects.size(), 8u);
  // The first had grown to x 0 to 22 and the second spans 20 to 30, so the pass joins them into 0
  // to 30 and nine become eight.
  EXPECT_EQ(l.rects[0], (DirtyRect{0, 0, 30, 10, 4}));
}

TEST(DirtyRects, FullRepaintEmptiesAndFrameEndClears) {
  DirtyRectList l = fresh();
  push_dirty_rect(l, 0, 0, 10, 10, 4);
  kelvra::set_full_repaint(l);
  EXPECT_TRUE(l.full_repaint);
  EXPECT_TRUE(l.rects.empty());
  // Clearing also ends the full repaint, after which pushes are recorded again.
  kelvra::clear_dirty_rects(l);
  EXPECT_FALSE(l.full_repaint);
  push_dirty_rect(l, 1, 1, 1, 1, 10);
  EXPECT_EQ(l.rects.size(), 1u);
}
