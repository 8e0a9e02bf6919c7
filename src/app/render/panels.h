#pragma once
// The panels and overlays of a frame in their fixed order, the z-order of the
// window: chat panel, workbench with the editor's find bar and Markdown
// button over it, settings frame, bottom panel, status bar, then menus,
// palette, dialogs, account menu, context menus, history window and
// tooltips. Ends the damage clip and places the browser views.
#include "platform/gfx/render_target.h"

namespace kelvra {

struct EditorState;

// False when the ink brush cannot be made: nothing was drawn and the frame
// has failed (its clip is still popped).
bool draw_panels_and_overlays(EditorState& state, platform::gfx::RenderTarget& target);

}  // namespace kelvra
