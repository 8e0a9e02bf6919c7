#pragma once
// The integrated terminal as part of a main window: starting its shell in
// the workspace, the keys the handlers give it, the input method while it
// has the keyboard, the wheel, and its share of the tick and of teardown.
#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvra {

struct EditorState;
struct TerminalSession;
struct AgentCommandHooks;

// What results that arrive later (terminal commands, browser probes) use to
// reach the chat: notes in a conversation and the next agent round.
AgentCommandHooks window_agent_hooks(EditorState& state);

// Which tab of the bottom panel is selected.
enum class BottomPanelTab : std::uint8_t { Terminal = 0, Problems = 1 };

// Starts the user's shell in the workspace root (or the process's current
// folder without a workspace) unless one runs or is starting.
void ensure_terminal_shell(EditorState& state);

// Keys go to the terminal (on) or stop going there: the input method is
// closed while they do and reopened after, and the keyboard hook's flag
// follows. The caller keeps the terminal's focused flag itself.
void set_terminal_input_mode(EditorState& state, bool on);

// The escape sequence of a cursor or editing key (End, Home, arrows,
// Delete); none for other keys.
std::optional<std::string_view> terminal_key_bytes(std::uint32_t vk);

// An editing key while the terminal has the keyboard: Backspace, Tab, Enter
// and the keys of terminal_key_bytes, as the mode wants them (sent, or
// echoed and queued while the shell starts). The panel is repainted. False
// when the terminal is not focused or the key is not one of these.
bool terminal_edit_key(EditorState& state, std::uint32_t vk);

// Ctrl+C for the terminal: 0x03 to the shell, or while it starts queued
// behind a fresh prompt line.
void terminal_interrupt(TerminalSession& t);

// A wheel turn over the terminal, `wheel_delta` in units of 120 (positive
// away from the user): 3 lines per notch back into the history, at most to
// the oldest line, forwards down to 0 (the newest). True when it moved.
bool terminal_scroll_by_wheel(TerminalSession& t, std::int32_t wheel_delta);

// The relayed Backspace, Delete and arrow keys: written only while the
// shell runs and has the keyboard; the window is repainted.
void send_hook_key_to_terminal(EditorState& state, std::string_view bytes);

// The tick's terminal stage: start result, output, end of the start
// window. Marks the panel (and a shown terminal tab) for repaint; true when
// something changed.
bool pump_terminal(EditorState& state);
// The agent's command results: into their conversations and, for the
// active one, back to the model. True when any was delivered.
bool pump_agent_commands(EditorState& state);

// Delivering agent results in this window: its conversations, the active
// one, continuing the agent round with the settings in effect.
struct AgentCommandHooks;
AgentCommandHooks window_agent_hooks(EditorState& state);

// A running shell or a waiting agent command needs the tick.
bool terminal_pending_work(const EditorState& state);

// Window close: the shell and everything in its session end, its reader is
// joined; the lines and flags go back to a stopped terminal's.
void shutdown_terminal(EditorState& state);

}  // namespace kelvra
