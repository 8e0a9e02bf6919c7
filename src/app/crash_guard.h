#pragma once
// Crash guard and session sentinels.
//
// Each running process keeps a sentinel "session.<pid>.sentinel" (its pid and
// its start time as /proc gives it) in the crash folder while it runs; a
// sentinel whose process is gone marks a run that did not end normally and is
// reported (and removed) at the next start. Native
// crashes (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) leave a text record
// "crash_<unix>_<pid>.txt" with the matching Windows exception code and the
// fault address, and a text backtrace "crash_<unix>_<pid>.backtrace", on
// the main thread and on every thread started with spawn_thread.
//
// The crash folder is used only when it is this user's own with mode 0700
// (inside a product folder nobody else may write); its files are reached
// relative to the folder's descriptor, never through a link, and only when
// they are regular files of this user.
#include <filesystem>
#include <string>

namespace kelvra {

std::filesystem::path crash_dir();
// The sentinel of a process in a crash folder.
std::filesystem::path sentinel_path(const std::filesystem::path& dir, long pid);

void install_crash_guard();
void clear_session_sentinel();

// Windows exception code for a signal and its si_code.
unsigned exception_code_for_signal(int sig, int si_code);

}  // namespace kelvra
