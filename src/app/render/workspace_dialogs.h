#pragma once
// The clone and new-project dialogs: the window dimmed, a fixed box in the
// middle, and the button (and name field) rectangles recorded for the clicks.
#include "platform/gfx/render_target.h"

namespace kelvra {

struct EditorState;

void draw_clone_dialog(EditorState& s, platform::gfx::RenderTarget& target);
void draw_new_project_dialog(EditorState& s, platform::gfx::RenderTarget& target);

}  // namespace kelvra
