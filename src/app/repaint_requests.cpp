/*
 * Collects repaint requests between frames and merges those that add nothing. Handlers enter
 * through request_repaint and the frame render empties the list with take_repaint_requests, which
 * also ends the state in which a pending full repaint swallows later requests.
 */
#include "app/repaint_requests.h"

#include <algorithm>
#include <utility>

#include "app/editor_state.h"

namespace kelvra {

namespace {
constexpr std::size_t kReservedRequests = 16;

// Full is 9 and FullRepaint is 11, which differ only in the bit of value 2, so setting it maps
// both to 11; no other kind does. Renumbering the enum breaks this test.
bool is_full_repaint(RepaintKind kind) { return (static_cast<std::uint64_t>(kind) | 2) == 11; }
}  // namespace

RepaintRequestList init_repaint_request_list() {
  RepaintRequestList list;
  list.requests.reserve(kReservedRequests);
  return list;
}

void push_repaint_request(RepaintRequestList& list, RepaintRequest request) {
  if (is_full_repaint(request.kind)) {
    list.full_repaint = true;
    list.requests.clear();
    list.requests.push_back(request);
    return;
  }
  if (list.full_repaint) return;
  if (!list.requests.empty()) {
    RepaintRequest& last = list.requests.back();
    if (last.kind == RepaintKind::TextLines && request.kind == RepaintKind::TextLines) {
      // The union also covers the gap between two ranges: [2, 5) followed by [10, 12) becomes [2,
      // 12).
      last.first_line = std::min(last.first_line, request.first_line);
      last.end_line = std::max(last.end_line, request.end_line);
      return;
    }
    const bool single_kind = request.kind == RepaintKind::Caret || request.kind == RepaintKind::EditorView ||
                             request.kind == RepaintKind::EditorScrolled;
    // Only the last entry is compared, so Caret, Sidebar, Caret keeps all three.
    if (single_kind && last.kind == request.kind) return;
  }
  list.requests.push_back(request);
}

std::vector<RepaintRequest> take_repaint_requests(RepaintRequestList& list) {
  std::vector<RepaintRequest> taken;
  taken.reserve(kReservedRequests);
  std::swap(taken, list.requests);
  list.full_repaint = false;
  return taken;
}

void request_repaint(EditorState& state, RepaintRequest request) {
  if (request.kind == RepaintKind::Layout) mark_layout_regions_dirty(state.layout, state.dirty_rects);
  push_repaint_request(state.repaint_requests, request);
}

}  // namespace kelvra
