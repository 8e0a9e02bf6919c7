#pragma once
// Where the input method's composition window and candidate list go: at the
// caret of the focused text field, found once per frame. Nothing is drawn.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/gfx/types.h"
#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;

// The active browser tab's address box while its address is being edited.
struct BrowserAddressEdit {
  std::string address;
  float box_left = 0, box_top = 0, box_height = 0;
};

// The new-tab page's input while it is active and its page is shown.
struct NewTabInput {
  std::string text;
  std::optional<std::string> composition;
};

// Client points (DIPs) for the two windows; a window left out is not moved.
struct ImePoints {
  std::optional<platform::gfx::PointF> composition;
  std::optional<platform::gfx::PointF> candidate;
};

// The first focus case that holds decides: terminal, tree name box, browser
// address, new-tab box, AI input, else the editor's caret. The terminal, the
// name box and the new-tab box are placed at the caret their drawing
// recorded this frame; none recorded, nothing is placed.
ImePoints ime_points(const EditorState& state);

// A client point in DIPs as device pixels: × scale, truncated toward zero,
// NaN 0, saturating at the 32-bit limits.
platform::win::Point ime_device_point(platform::gfx::PointF point, float scale);

// Once per frame, before the frame ends.
void place_ime_windows(EditorState& state);

}  // namespace kelvra
