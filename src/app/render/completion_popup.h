#pragma once
// The completion popup: the language server's items below the caret line.
#include <cstdint>
#include <optional>

#include "app/window_layout.h"
#include "platform/gfx/render_target.h"

namespace kelvra {

struct EditorState;

inline constexpr float kCompletionRowHeight = 22.0f;
inline constexpr std::uint64_t kCompletionVisibleRows = 10;
inline constexpr float kCompletionWidth = 360.0f;

struct CompletionPopupLayout {
  LayoutRect box;
  std::uint64_t first_row = 0;  // the item drawn in the top row
  std::uint64_t rows = 0;
};

// Where the popup goes for a caret cell (top-left `caret_x`, `caret_y`, one
// line high) in `text_area`: below the caret line, above it when there is no
// room below, clamped to the text area; the rows scroll so the selection shows.
CompletionPopupLayout completion_popup_layout(LayoutRect text_area, float caret_x, float caret_y, float line_height,
                                              std::uint64_t item_count, std::uint64_t selected);

// The popup as the frame draws it for this state (presses and the wheel
// find its rows there); none while it is closed or empty.
std::optional<CompletionPopupLayout> completion_popup_geometry(const EditorState& state);

// Draws the popup when it is shown; the frame calls it after the editor text.
void draw_completion_popup(EditorState& state, platform::gfx::RenderTarget& target);

}  // namespace kelvra
