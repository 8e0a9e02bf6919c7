#pragma once
// Every shortcut pressed with Ctrl held, from one fixed table.
#include <cstdint>

namespace kelvra {

struct EditorState;

void ctrl_shortcut_key(EditorState& s, std::uint32_t vk, bool shift, bool alt);

// Ctrl+Shift+E: the explorer in the sidebar, and the workspace's files on
// the new-tab page.
void open_explorer(EditorState& s);

// Ctrl+J and Ctrl+`: the bottom panel's shown flag flips; shown, it takes
// half the height left by the bars (at least 100, at most all of it).
void toggle_bottom_panel(EditorState& s);

// Ctrl+V and the menu's paste: a focused field takes the clipboard (the
// settings form, the evaluation's boxes, the chat input, the terminal), else
// the document when its text is shown.
void paste_into_focus(EditorState& s);

// Ctrl+D: the next occurrence of the selection or of the word under the
// caret gets a caret of its own and becomes the selection.
void add_next_occurrence(EditorState& s);

}  // namespace kelvra
