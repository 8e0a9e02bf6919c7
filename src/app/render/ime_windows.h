#pragma once
// Where the input method's composition window and candidate list go: at the
// caret of the focused text field, found once per frame. Nothing is drawn.
#include <cstdint>
#include <optional>
#include <string>

#include "app/editor/tree_view.h"
#include "platform/gfx/types.h"
#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;

// The focused terminal's caret: its row and column in the terminal's lines,
// the text of that row when it is a line, the line count and the scrollback
// offset.
struct TerminalImeCaret {
  std::uint64_t row = 0;
  std::uint64_t column = 0;
  std::optional<std::string> row_text;
  std::uint64_t line_count = 0;
  std::uint64_t scrollback = 0;
};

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

// What the placement reads of fields whose state lives elsewhere; each is
// none while that field cannot have the caret.
struct ImeSources {
  std::optional<TerminalImeCaret> terminal;
  std::optional<TreeEditBox> tree_box;  // asked only while the name box is open
  std::optional<BrowserAddressEdit> browser;
  std::optional<NewTabInput> new_tab;
};

// Client points (DIPs) for the two windows; a window left out is not moved.
struct ImePoints {
  std::optional<platform::gfx::PointF> composition;
  std::optional<platform::gfx::PointF> candidate;
};

// The first focus case that holds decides: terminal, tree name box, browser
// address, new-tab box, AI input, else the editor's caret.
ImePoints ime_points(const EditorState& state, const ImeSources& sources);

// A client point in DIPs as device pixels: × scale, truncated toward zero,
// NaN 0, saturating at the 32-bit limits.
platform::win::Point ime_device_point(platform::gfx::PointF point, float scale);

// Once per frame, before the frame ends.
void place_ime_windows(EditorState& state);

}  // namespace kelvra
