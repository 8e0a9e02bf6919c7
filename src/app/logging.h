#pragma once
// Setting up the program's log: a daily file (UTC date) in
// <temporary product folder>/logs plus standard output, the level filter from
// KELVRA_LOG, and the panic hook that logs every panic before the standard report.
// A log folder that is not this user's own with mode 0700 is never used: the
// lines then go to standard error only, which is said once there.
#include <filesystem>

#include "base/error.h"

namespace kelvra {

inline constexpr const char* kLogFilterVariable = "KELVRA_LOG";

std::filesystem::path log_dir();

// Once per process, on the main thread, before anything logs.
Result<void> init_logging();

// What the start does when init_logging fails: the warning on standard error
// and the error text in a fallback file in the temporary product folder.
void report_logging_failure(const Error& error);

}  // namespace kelvra
