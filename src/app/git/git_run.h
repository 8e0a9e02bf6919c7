#pragma once
// Running the git executable: an argument vector only (never a shell), found
// in PATH's absolute entries, standard input /dev/null, no prompts for
// credentials and no optional locks in the repository.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/os/process.h"

namespace kelvra {

// Options for `git <args>` run in `cwd` with the environment above.
platform::os::SpawnOptions git_spawn_options(std::vector<std::string> args,
                                             std::optional<std::filesystem::path> cwd = std::nullopt);

// Runs git to its end (or until `timeout`, when it is killed).
Result<platform::os::ProcessOutput> run_git(std::vector<std::string> args, std::optional<std::filesystem::path> cwd,
                                            std::optional<std::chrono::milliseconds> timeout);

}  // namespace kelvra
