#pragma once
// Presses, drags and the wheel on the conversation history window: close,
// search focus, filters, rows (open, rename, delete), pages, clear-all and
// moving the window by its title bar.
#include <optional>

#include "app/window_layout.h"
#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;

// True when the press was taken (every press inside the open window). A
// press outside closes the window and goes on down the chain.
bool click_ai_history_window(EditorState& state, platform::win::Hwnd window, float x, float y);
// The drawn window's rectangle while it is open.
std::optional<LayoutRect> history_window_rect(const EditorState& state);
// Moves the window while its title bar is dragged; true while it is moving.
bool move_history_window(EditorState& state, float x, float y);
void end_history_window_move(EditorState& state);
// The list's scroll offset changes by `delta`, within its range.
bool scroll_history_window(EditorState& state, float delta);
// The row under the pointer becomes the hovered one (none off the rows or
// with the window closed); true when that changed.
bool hover_history_window(EditorState& state, float x, float y);

// Installs the slots above and the search-field ones in the input table.
void install_history_window_input_hooks();

}  // namespace kelvra
