#pragma once
// The pointer over the AI panel and its sidebar: which drawn control it is
// on (by the rectangles of the last frame), and the fades that follow.
namespace kelvra {

struct EditorState;

// True when what is hovered changed (the caller starts the fade timer).
bool hover_ai_panel(EditorState& state, float x, float y);

// One 16 ms step of the panel's and sidebar's hover fades and of the input's
// focus fade, with their areas marked for repaint. True while any still moves.
bool step_ai_panel_fades(EditorState& state);

}  // namespace kelvra
