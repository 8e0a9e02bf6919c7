#pragma once
#include <chrono>

#include "app/launch_args.h"

namespace kelvra {

// The body of the process once it stays the editor: logging, crash guard,
// the window system, the first main window with the launch request applied,
// the message loop, and a clean end. Returns the process exit code.
int run(LaunchArgs request);

// After the loop: joins the windows' embedding loaders, then waits up to
// `grace` for the other worker threads. When some are still running it warns,
// flushes the log and ends the process at once (quick_exit(0)) so that no
// static is destroyed under a running worker. Returns when all have ended.
void finish_workers(std::chrono::milliseconds grace);

}  // namespace kelvra
