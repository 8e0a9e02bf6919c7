#pragma once
// Hiding the bottom panel, the same for every road to it (the Ctrl
// shortcuts, the panel's close button, the terminal menu and the palette).
namespace kelvra {

struct EditorState;

// The panel goes (height 0), the terminal loses the keyboard, and the tick
// stops only when nothing it pumps is pending: a running shell, a streaming
// reply, agent commands, a page read, a listing or server events.
void hide_bottom_panel(EditorState& state);

}  // namespace kelvra
