#pragma once
// The chat panel as part of a main window: made with the window, asked by
// the timers whether a reply is on its way, its open conversations written
// at close, released at teardown.
#include "memory/memory_worker.h"

namespace kelvra {

struct EditorState;
struct UiSettings;

// How every window opens its memory; tests slow the store down here.
MemoryWorkerOptions& window_memory_options();

// Each tick while the store opens: takes the worker's Ready answer and then
// fills what waited for it (the history, the sidebar's stored conversations,
// the workspace's conversations of the last session, the leftover hot logs).
// True when something changed.
bool poll_window_memory(EditorState& state);
// The 5-second timer: the worker's answers and the hand-off of quiet conversations.
void hand_off_window_conversations(EditorState& state);
// Window close: every conversation to the memory, then the bounded wait.
void archive_window_conversations(EditorState& state);
// The history list from the store (at most 500), its page kept within its pages.
void load_ai_panel_history(EditorState& state);
// Opens the history window with a fresh list.
void open_ai_history_window(EditorState& state);

// The window's first conversation and its hot log, with the profiles' API
// keys masked in the log.
void init_window_ai_panel(EditorState& state);
// The API keys of the settings in effect masked from now on, in the hot
// logs, the archived conversations and the program's log; called again
// whenever the settings are saved with a key that may be new.
void register_window_secrets(EditorState& state);

// A request of any conversation is in flight: the window keeps pumping and
// repainting, also with the bottom panel hidden or while idle.
bool chat_reply_busy(const EditorState& state);

// The open conversations with a user message, under the workspace's key;
// a workspace without one loses its entry. Nothing without a workspace.
void persist_ai_open_tabs(EditorState& state, UiSettings& ui);

// The idle state's part: the memory store is compacted (superseded and
// deleted records leave its file); a failure is only logged.
void shrink_window_memory(EditorState& state);

// Releases the panel. Running requests are not waited for: their workers
// hold their own slot and end on their own.
void shutdown_ai_panel(EditorState& state);

}  // namespace kelvra
