#pragma once
// Invariant breaches end in a panic. The panic hook logs the payload and
// location; on the main thread the process then aborts, on a worker thread
// started with spawn_thread only that thread ends.
#include <chrono>
#include <cstddef>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>

namespace kelvra {

struct PanicInfo {
  std::string_view payload;  // empty when the panic carried no text
  std::source_location location;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Installs a hook and returns the one it replaces (the default writes the
// standard report to stderr). A hook that wants the standard report calls
// the previous one itself.
PanicHook set_panic_hook(PanicHook hook);
PanicHook take_panic_hook();

// Writes the standard panic report ("thread '<name>' panicked at ...") to stderr.
void default_panic_report(const PanicInfo& info);

[[noreturn]] void panic(std::string_view message,
                        std::source_location loc = std::source_location::current());

// Makes an uncaught exception (or any other std::terminate) go through the
// panic hook, with the exception's what() as the payload when it has one,
// before the process aborts.
void install_terminate_handler();

// Thrown through a worker thread's stack by panic(); only spawn_thread catches it.
struct PanicUnwind {};

// The thread-start helper of the project: names the thread, gives it its own
// alternate signal stack (freed when it ends) and makes a panic inside it end
// only that thread.
std::thread spawn_thread(std::string name, std::function<void()> body);

// Threads started with spawn_thread that are still running (a thread counts
// from the call until its body has returned).
std::size_t running_spawned_threads();
// Waits until at most `allowed` of them run; false when the time ran out.
bool wait_for_spawned_threads(std::chrono::milliseconds timeout, std::size_t allowed = 0);

// The name given to spawn_thread, or "main" / "<unnamed>".
std::string_view current_thread_name();
bool on_worker_thread();

}  // namespace kelvra
