#pragma once
// One frame of a main window: prepare, collect damage, choose how much to
// redraw (nothing, the open context menus, the damaged regions, everything),
// draw the parts back to front and end the pass.
namespace kelvra {

struct EditorState;

void render_frame(EditorState& state);

}  // namespace kelvra
