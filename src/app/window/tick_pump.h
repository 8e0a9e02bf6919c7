#pragma once
// The tick's collector of background work: streamed replies of every
// conversation, new titles, finished and failed replies, then the language
// servers, the terminal, the agent's commands and its web results. It records
// damage and never invalidates by itself.
namespace kelvra {

struct EditorState;

// One pass of every stage, in order. True when something changed.
bool tick_pump(EditorState& state);

// The reply time-out notice, with the AI area marked for repaint when it
// was added. True when added.
bool check_reply_timeout(EditorState& state);

}  // namespace kelvra
