#pragma once
#include "app/launch_args.h"

namespace kelvra {

// The body of the process once it stays the editor: logging, crash guard,
// the main window and the message loop. Returns the process exit code.
int run(LaunchArgs request);

}  // namespace kelvra
