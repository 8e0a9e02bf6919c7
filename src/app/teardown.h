#pragma once
// Ending a window's state, member by member, in a fixed order: drawing, the
// documents, the chat panel (its memory worker is joined), the terminal (its
// shell ended), the language servers (their runtime shut down), the rest.
// Nothing is saved here: the window persisted what it keeps before.
namespace kelvra {

struct EditorState;

// Takes no lock and expects nobody to borrow the state any more.
void teardown_editor_state(EditorState& state);

}  // namespace kelvra
