#pragma once
// The agents of a sandbox evaluation: handing out tasks, reading each
// agent's streamed reply inside the tick, its one web search, and applying
// the FILE blocks of a finished reply inside the run's workspace only.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/sandbox_eval/sandbox_eval.h"
#include "settings/ai_settings.h"

namespace kelvra {

// A whole file, refusing a link at its name; the error is the system's text.
std::expected<std::string, std::string> read_file_no_follow(const std::filesystem::path& path);

// The agent's instructions: its number, the number of agents, the task's number.
std::string agent_prompt(std::uint64_t number, std::uint64_t agents, std::size_t task_number);
// The user message that gives an agent its task (with the time note of a timed run).
std::string agent_task_message(const SandboxEval& eval, std::size_t task);

// Gives waiting tasks to idle agents; true when any was handed out.
bool hand_out_tasks(SandboxEval& eval, const AiSettings& model);
// Reads the slot of one agent with a request in flight; true when anything arrived.
bool agent_step(SandboxEval& eval, std::size_t agent, const AiSettings& model);

// Applies the FILE blocks of a reply below the workspace and records them on the task.
void sandbox_write_file(SandboxEval& eval, std::optional<std::size_t> task, std::string_view reply);
// The query of the reply's first SEARCH line.
std::optional<std::string> parse_search_marker(std::string_view reply);
// The plain text of a reply, joined and cut to 300 characters.
std::string agent_reply_summary(std::string_view reply);

}  // namespace kelvra
