#pragma once
// The chat panel as part of a main window: made with the window, asked by
// the timers whether a reply is on its way, its open conversations written
// at close, released at teardown.
namespace kelvra {

struct EditorState;
struct UiSettings;

// The window's first conversation and its hot log, with the profiles' API
// keys masked in the log.
void init_window_ai_panel(EditorState& state);

// A request of any conversation is in flight: the window keeps pumping and
// repainting, also with the bottom panel hidden or while idle.
bool chat_reply_busy(const EditorState& state);

// The open conversations with a user message, under the workspace's key;
// a workspace without one loses its entry. Nothing without a workspace.
void persist_ai_open_tabs(EditorState& state, UiSettings& ui);

// Releases the panel. Running requests are not waited for: their workers
// hold their own slot and end on their own.
void shutdown_ai_panel(EditorState& state);

}  // namespace kelvra
