// Coalescing of the repaint-request list.
#include <gtest/gtest.h>

#include "app/repaint_requests.h"

namespace kelvra {
namespace {

// Requests that name no lines go through of(), which leaves the two bounds at their defaults, so
// equality between such requests rests on the kind alone.
RepaintRequest lines(std::uint64_t first, std::uint64_t end) { return {RepaintKind::TextLines, first, end}; }
RepaintRequest of(RepaintKind kind) { return {kind}; }

TEST(RepaintRequests, Coalescing) {
  struct Case {
    const char* name;
    std::vector<RepaintRequest> pushed;
    std::vector<RepaintRequest> kept;
    bool full;
  };
  // Merging takes the smaller first and the larger end: (5, 6) followed by (2, 3) becomes (2, 6),
  // which also covers the gap between the two. It looks only at the entry pushed last, so a caret
  // request between two equal line requests keeps both. The order of different kinds is therefore
  // preserved.
  const Case cases[] = {
      {"text lines widen the last entry", {lines(5, 6), lines(2, 3)}, {lines(2, 6)}, false},
      {"only the last entry is merged into",
       {lines(1, 2), of(RepaintKind::Caret), lines(1, 2)},
       {lines(1, 2), of(RepaintKind::Caret), lines(1, 2)},
       false},
      {"a repeated caret request is dropped", {of(RepaintKind::Caret), of(RepaintKind::Caret)}, {of(RepaintKind::Caret)},
       false},
      {"caret, scrolled, caret stay three",
       {of(RepaintKind::Caret), of(RepaintKind::EditorScrolled), of(RepaintKind::Caret)},
       {of(RepaintKind::Caret), of(RepaintKind::EditorScrolled), of(RepaintKind::Caret)},
       false},
      {"layout and sidebar are never merged",
       {of(RepaintKind::Layout), of(RepaintKind::Layout), of(RepaintKind::Sidebar), of(RepaintKind::Sidebar)},
       {of(RepaintKind::Layout), of(RepaintKind::Layout), of(RepaintKind::Sidebar), of(RepaintKind::Sidebar)},
       false},
      {"a full repaint replaces the list and later requests are ignored",
       {lines(0, 1), of(RepaintKind::Caret), lines(3, 4), of(RepaintKind::Sidebar), of(RepaintKind::StatusBar),
        of(RepaintKind::FullRepaint), of(RepaintKind::Layout), lines(0, 9)},
       {of(RepaintKind::FullRepaint)},
       true},
      {"another full repaint takes the single place",
       {of(RepaintKind::FullRepaint), of(RepaintKind::Full)},
       {of(RepaintKind::Full)},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new list for each case matters because full_repaint makes later pushes do nothing, and a
    // shared list would carry that into the next case.
    RepaintRequestList list = init_repaint_request_list();
    for (const auto& r : c.pushed) push_repaint_request(list, r);
    EXPECT_EQ(list.requests, c.kept);
    EXPECT_EQ(list.full_repaint, c.full);
  }
}

TEST(RepaintRequests, TakingEmptiesTheListAndEndsTheFullRepaint) {
  RepaintRequestList list = init_repaint_request_list();
  push_repaint_request(list, of(RepaintKind::Full));
  EXPECT_EQ(take_repaint_requests(list), (std::vector<RepaintRequest>{of(RepaintKind::Full)}));
  EXPECT_TRUE(list.requests.empty());
  EXPECT_FALSE(list.full_repaint);
  // The list handed back takes its storage along, so the emptied list must have room reserved
  // again.
  EXPECT_GE(list.requests.capacity(), 16u);
  // If taking had left full_repaint set, this push would be ignored and the size would stay 0.
  push_repaint_request(list, of(RepaintKind::Layout));
  EXPECT_EQ(list.requests.size(), 1u);
}

}  // namespace
}  // namespace kelvra
