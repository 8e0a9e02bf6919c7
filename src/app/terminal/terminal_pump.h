#pragma once
// The terminal's share of the window's tick: take the start result, drain
// the shell's output into the lines, end the start window, and report the
// agent's command results. Everything takes the session and the time, so a
// test can run it with a manual clock.
#include <cstddef>

#include "app/terminal/agent_commands.h"
#include "app/terminal/terminal_session.h"
#include "base/clock.h"

namespace kelvra {

// A tick stops taking output chunks once this much was taken, so a burst
// does not hold up a frame; the rest waits for the next tick.
inline constexpr std::size_t kMaxOutputPerTick = 1u << 20;

struct TerminalTickResult {
  bool panel_changed = false;  // repaint the bottom panel
  bool full_repaint = false;   // agent results reached the chat
};

void poll_startup(TerminalSession& t, SteadyTime now);
// True when the lines changed.
bool flush_output(TerminalSession& t, SteadyTime now);
// Ends line-input mode 900 ms after the start and sends what was typed and
// queued meanwhile; after that sends newly queued commands. True when
// anything was sent.
bool end_start_window(TerminalSession& t, SteadyTime now);

// The three steps above, while a shell is started; true when the lines
// changed or the start result arrived.
bool pump_shell(TerminalSession& t, SteadyTime now);

// All of the above (while a shell is started) and then the agent results.
TerminalTickResult terminal_tick(TerminalSession& t, const Clock& clock, const AgentCommandHooks& hooks);

// The window keeps its tick armed while this holds, even with the panel
// hidden, so output keeps flowing and agent commands finish. A running shell
// with nothing waiting is not work: its reader wakes the window.
bool terminal_needs_tick(const TerminalSession& t);

}  // namespace kelvra
