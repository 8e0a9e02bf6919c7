#pragma once
// The conversation history window: a dark floating window over the editor
// with the stored conversations, six to a page, a title search, age filters,
// paging, rename and delete per row and a clear-all button. Drawn late in the
// frame so that it lies on top; its presses act through the rectangles it
// records in the panel each frame.
#include "app/window_layout.h"
#include "platform/gfx/render_target.h"

namespace kelvra {

struct EditorState;
class AiPanel;

inline constexpr float kHistoryTitleHeight = 32;
inline constexpr float kHistoryRowPitch = 44;

// Where the window lies in a client area of `client_w` × `client_h` DIPs:
// the moved position once the user moved it, else centred (never above or
// left of the client's origin).
LayoutRect history_window_placement(const AiPanel& panel, float client_w, float client_h);

// Draws the window when it is open; closed, it only clears its records.
void draw_ai_history_window(EditorState& state, platform::gfx::RenderTarget& target);

}  // namespace kelvra
