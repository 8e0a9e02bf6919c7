#pragma once
// Undo and redo on the active document, one edit group at a time.
namespace kelvra {

struct EditorState;

// Reverts the newest group and restores the caret from before it ("已撤销").
void undo_edit(EditorState& state);
// Re-applies the newest undone group and restores the caret after it ("已重做").
void redo_edit(EditorState& state);

}  // namespace kelvra
