#pragma once
// The find bar over the top right corner of the editor (with the replace row
// in replace mode). Its rectangle is shared by the drawing and the mouse.
#include <optional>
#include <string>

#include "app/window_layout.h"
#include "platform/gfx/render_target.h"

namespace kelvra {

struct EditorState;

// The bar for an editor area starting at (x, y), `width` wide: min(width − 10,
// 600) wide, 10 from the area's right edge (so a narrow area's bar starts at
// its left edge), 40 high, 72 with the replace row.
LayoutRect find_bar_rect(float x, float y, float width, bool replace_row);

// The match count the bar shows: "3/12", "0/0" for a query without matches,
// none for an empty query.
std::optional<std::string> find_match_count_text(const EditorState& state);

// Draws the bar for the editor band (x, y, width); an element whose brush or
// format cannot be made is left out this frame.
void draw_find_bar(EditorState& state, platform::gfx::RenderTarget& target, LayoutRect band);

}  // namespace kelvra
