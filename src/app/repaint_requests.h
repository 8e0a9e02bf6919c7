#pragma once
// What changed since the last frame, said by the handler that changed it: some
// text lines, the caret, the editor view, a panel, everything. The frame
// render turns the list into damage rectangles once per frame. Requests are
// coalesced as they arrive so a burst of keystrokes stays a short list.
#include <cstdint>
#include <vector>

namespace kelvra {

enum class RepaintKind : std::uint64_t {
  TextLines = 0,       // lines [first_line, end_line)
  Caret = 1,
  EditorView = 2,
  EditorScrolled = 3,
  Layout = 4,
  Sidebar = 5,
  RightPanel = 6,
  BottomPanel = 7,
  StatusBar = 8,
  Full = 9,
  Nothing = 10,
  FullRepaint = 11,    // same as Full
};

struct RepaintRequest {
  RepaintKind kind = RepaintKind::Nothing;
  std::uint64_t first_line = 0;  // kind TextLines only
  std::uint64_t end_line = 0;    // exclusive

  friend bool operator==(const RepaintRequest&, const RepaintRequest&) = default;
};

struct RepaintRequestList {
  std::vector<RepaintRequest> requests;
  // A full repaint is pending: it is the only entry and later requests are dropped.
  bool full_repaint = false;
};

// Empty, with room for 16 requests so pushing does not allocate in the common case.
RepaintRequestList init_repaint_request_list();

// Appends with coalescing: a full repaint replaces the list; while one is
// pending everything else is dropped; text lines widen a directly preceding
// text-lines entry; caret and editor-view requests repeating the last entry's
// kind are dropped.
void push_repaint_request(RepaintRequestList& list, RepaintRequest request);

struct EditorState;
// For handlers: a layout request first marks the layout regions dirty (also
// when the request itself is then dropped behind a pending full repaint).
void request_repaint(EditorState& state, RepaintRequest request);

// The frame render's half of the hand-over: every request, the list left
// empty (room for 16 again) and the full-repaint flag cleared.
std::vector<RepaintRequest> take_repaint_requests(RepaintRequestList& list);

}  // namespace kelvra
