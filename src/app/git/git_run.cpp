/*
 * Builds launch options under which git cannot wait for typed input, and runs git with them; a
 * caller that needs more environment, as run_clone does, extends the options itself.
 */
#include "app/git/git_run.h"

namespace kelvra {

platform::os::SpawnOptions git_spawn_options(std::vector<std::string> args, std::optional<std::filesystem::path> cwd) {
  platform::os::SpawnOptions o;
  o.argv.reserve(args.size() + 1);
  o.argv.push_back("git");
  for (std::string& a : args) o.argv.push_back(std::move(a));
  o.cwd = std::move(cwd);
  // With prompts off, missing credentials make git fail instead of asking on the terminal.
  o.env_set = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_OPTIONAL_LOCKS", "0"}};
  o.in = platform::os::StdioMode::Null;
  return o;
}

Result<platform::os::ProcessOutput> run_git(std::vector<std::string> args, std::optional<std::filesystem::path> cwd,
                                            std::optional<std::chrono::milliseconds> timeout) {
  return platform::os::run_process(git_spawn_options(std::move(args), std::move(cwd)), timeout);
}

}  // namespace kelvra
