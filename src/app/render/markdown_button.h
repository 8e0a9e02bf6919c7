#pragma once
// The square at the editor's top right that switches a Markdown document
// between editing and its preview.
#include "platform/gfx/render_target.h"

namespace kelvra {

struct EditorState;

// x, y, width: the area whose top-right corner holds the button.
void draw_markdown_mode_button(EditorState& state, platform::gfx::RenderTarget& target, float x, float y, float width);

}  // namespace kelvra
