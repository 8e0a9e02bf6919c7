#pragma once
// The blinking carets. Each field that takes typing (the editor, the chat
// input and the history window's fields, the tree's name box, the new-project
// name, the settings form, the evaluation's boxes) shows a caret that the
// 530 ms timer turns on and off. A change of phase damages the places where
// the frame drew those carets and nothing else; a window without the
// keyboard focus draws no caret and runs no blink.
#include <cstdint>

namespace kelvra {

struct EditorState;

inline constexpr std::uint32_t kCaretBlinkMs = 530;

// The carets of the fields other than the editor's change phase; true when
// one of them blinks.
bool blink_field_carets(EditorState& state);

// The editor's carets change phase when a document tab is active; true then.
bool blink_editor_caret(EditorState& state);

// Runs the blink while the window has the keyboard focus and the desktop
// wants carets to blink (they stay shown otherwise).
void arm_caret_blink(EditorState& state);

// Typing and caret moves in the editor: its carets show at once and the
// blink starts over, as with every editor.
void restart_editor_caret(EditorState& state);
// The same for the chat input.
void restart_chat_caret(EditorState& state);

// The window lost the keyboard focus: every caret is hidden (its place
// damaged when it showed) and the blink stops.
void hide_carets(EditorState& state);
// The focus came back: the carets show and blink again.
void show_carets(EditorState& state);

}  // namespace kelvra
