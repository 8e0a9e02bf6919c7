#pragma once
// The window's one integrated terminal: its record and the operations that
// keys, commands and the agent call. The tick pump's part is in
// terminal_pump.h, the agent's command results in agent_commands.h.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/agent_tools/agent_round.h"
#include "app/terminal/ansi_parser.h"
#include "app/terminal/output_channel.h"
#include "app/terminal/pty_session.h"
#include "base/channel.h"
#include "base/clock.h"

namespace kelvra {

// An agent command waiting for its end marker in the terminal's lines.
struct PendingAgentCommand {
  std::string command;       // as the agent wrote it
  std::string marker;        // "__KELVRA_DONE_{n}__"
  std::string begin_marker;  // "__KELVRA_BEGIN_{n}__"
  SteadyTime started_at{};
  std::string conversation;  // the id of the conversation whose reply ran it
  RoundSlot round;  // where its result goes among its reply's results
};

struct TerminalSize {
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
};

struct TerminalSession {
  std::optional<PtySession> conpty;
  std::optional<OutputReceiver> output_receiver;
  std::optional<Receiver<StartMessage>> start_receiver;
  // Lines, cursor, parser state, rows and cols, startup grace, 1000-line limit.
  TerminalScreen screen;
  std::string cwd;
  std::deque<std::string> pending_commands;
  std::deque<PendingAgentCommand> pending_runs;
  std::string input_line;
  std::string queued_input;
  std::optional<SteadyTime> start_time;
  std::uint64_t scroll_offset = 0;
  std::uint64_t next_run_id = 0;
  std::uint64_t run_scan_line = 0;
  std::uint64_t scan_lines_dropped = 0;  // screen.lines_dropped already taken off run_scan_line
  float panel_height = 200.0f;
  TerminalSize size;
  bool running = false;
  bool focused = false;
  bool size_synced = false;
  bool is_powershell = false;  // no PowerShell here: always false
  bool line_input = false;

  TerminalSession() = default;
  TerminalSession(TerminalSession&&) noexcept = default;
  TerminalSession& operator=(TerminalSession&&) = delete;
  // Stops a running shell.
  ~TerminalSession() { drop_pty_session(conpty); }
};

TerminalSession new_terminal_session();

// The prompt line of line-input mode: "{cwd}$ ".
std::string terminal_prompt(const TerminalSession& t);
// What ends a line for the shell: CR under a pseudo terminal (its line
// discipline turns it into LF), LF on pipes (a shell there would keep the CR).
std::string_view terminal_line_end(const TerminalSession& t);

// Starts the user's shell in `workspace_root`, or in the process's current
// folder when no workspace is open, unless one runs or is starting.
// `on_output` is told, on the reader thread, when output waits to be taken.
void ensure_terminal_shell(TerminalSession& t, ShellLauncher& launcher,
                           const std::optional<std::filesystem::path>& workspace_root,
                           std::function<void()> on_output = {});

// One write to the shell; without a shell, or when the write fails, the
// bytes are logged (by count) and dropped. On pipes each 0x03 becomes
// SIGINT to the shell's process group.
void send_bytes(TerminalSession& t, std::string_view bytes);
void terminal_send_char(TerminalSession& t, char32_t ch);
void terminal_backspace(TerminalSession& t);
// Enter: the session's line end, or in line-input mode a queued CR and a
// fresh prompt line. The view follows the end again.
void terminal_enter(TerminalSession& t);
void terminal_new_prompt_line(TerminalSession& t);
void terminal_refresh_input_line(TerminalSession& t);
// Appends text as lines (split at "\n"; a CR before it goes with it; a
// final "\n" adds no empty line).
void terminal_append_output(TerminalSession& t, std::string_view text);
// A new view size: kept for the next start and, while a shell runs, given to
// it and to the parser.
void terminal_resize(TerminalSession& t, std::uint16_t cols, std::uint16_t rows);

// The process group of the job holding the terminal's foreground, when the
// shell runs one (never the shell's own group).
std::optional<int> terminal_foreground_job(const TerminalSession& t);

// Lowers run_scan_line by the lines trimmed off the front since the last call.
void follow_trimmed_lines(TerminalSession& t);

}  // namespace kelvra
