#pragma once
// Carrying out a finished agent reply on the window: its file blocks as one
// confirmed batch, precise edits, commands in the terminal, probes,
// simulated-input scripts after the user agreed, the change summary and the
// agent's next step. Plans go to agent_plan.h.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/agent_tools/agent_round.h"
#include "app/agent_tools/input_script.h"

namespace kelvra {

struct EditorState;

// Runs the reply that conversation `conversation`'s last request produced
// (its own reply message, never an older one); a request that left no
// reply text runs nothing.
void execute_agent_reply(EditorState& state, std::size_t conversation);

// The reply message of the conversation's last request, when it has one.
std::optional<std::string> request_reply_text(const EditorState& state, std::size_t conversation);

struct QueuedCommands {
  std::vector<std::string> executed;  // "▶ 已执行 `{}`" per command
  std::vector<std::string> failures;  // "命令未执行：{}" per command when the shell is not there
};

// Commands for the terminal's shell, each exactly as written, after a
// `cd` into the workspace when the shell already runs (a new one starts
// there). `report` sends each result back to the conversation; otherwise the
// lines just run. `slots` (one per command, with `report`) place each result
// in its reply's round. Starts the workspace watch and arms the tick.
QueuedCommands queue_terminal_commands(EditorState& state, const std::vector<std::string>& commands,
                                       std::size_t conversation, bool report,
                                       const std::vector<RoundSlot>& slots = {});

// "cd -- '<folder>'" with the folder quoted for a POSIX shell.
std::string shell_cd_line(std::string_view folder);

// The tick's workspace watch after agent commands: refreshes the tree when
// the visible folders changed. True when it did.
bool agent_watch_tick(EditorState& state);

// The confirmation list of a script's actions: the first ones, a numbered
// line each, then how many more follow.
inline constexpr std::size_t kInputActionsListed = 20;
std::string describe_input_actions(const std::vector<InputAction>& actions);

// A path for the summary: relative to the workspace root when inside it.
std::string workspace_display_path(const std::optional<std::filesystem::path>& root,
                                   const std::filesystem::path& path);

}  // namespace kelvra
