#pragma once
// The process body behind main(): the launch request of the command line,
// then either the hand-over to the editor already running for this user or a
// start of our own.
#include <functional>
#include <ostream>
#include <span>
#include <string>

#include "app/launch_args.h"

namespace kelvra {

using RunFunction = std::function<int(LaunchArgs)>;

// Returns the process exit code: 0 after a hand-over the running editor
// took, 1 (with a line on `err`) when it refused the request or the
// connection broke, else whatever `run` returns. Relative paths of the
// request are made absolute first, as the running editor has another working
// folder. Nothing here logs: logging starts inside `run`.
int entry_main(std::span<const std::string> args, const RunFunction& run, std::ostream& err);

// Each relative path of the request joined to the working folder.
void make_paths_absolute(LaunchArgs& request);

}  // namespace kelvra
