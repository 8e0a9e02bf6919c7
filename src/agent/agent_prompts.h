#pragma once
// The prompts of one plan file task: a request that must answer with
// exactly one FILE block, and the continuation of a file the output limit
// cut off. Both show the files the plan already generated so names and
// paths stay consistent.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvra {

struct GeneratedFile {
  std::string path;
  std::string content;
};

struct PromptPair {
  std::string system;
  std::string user;
};

// `current_content`: the file's present text; none or blank for a new file.
PromptPair build_file_task_prompt(std::string_view goal, std::string_view path, std::string_view description,
                                  const std::optional<std::string>& current_content,
                                  const std::vector<GeneratedFile>& generated);

// `partial`: the part of the file generated so far (may be empty).
PromptPair build_continuation_prompt(std::string_view goal, std::string_view path, std::string_view partial,
                                     const std::vector<GeneratedFile>& generated);

}  // namespace kelvra

namespace kelvra {

// The shell the terminal starts, as the system prompt names it: the file name
// of $SHELL, else "bash" when it is on the PATH, else "sh".
std::string terminal_shell_name();

// The system message that opens every chat request of the panel: the base
// instruction with the profile's own prompt, the project context (when not
// empty), in agent mode the marker manual and the plan protocol, and always
// the question protocol. `shell` names the terminal in the rules.
std::string build_system_prompt(const std::optional<std::string>& profile_prompt, std::string_view context,
                                bool agent_mode, std::string_view shell);

}  // namespace kelvra
