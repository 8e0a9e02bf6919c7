#include "base/panic.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <pthread.h>
#include <utility>

#include "base/error.h"
#include "base/log.h"
#include "base/signal_stack.h"

namespace kelvra {

std::string errno_text(int err) {
  char buf[256];
  // GNU strerror_r returns the text pointer, which may not be buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

namespace {

std::mutex g_hook_mutex;
PanicHook g_hook;  // empty = default report

thread_local std::string t_thread_name;
thread_local bool t_worker = false;

// Threads started with spawn_thread that have not ended yet.
std::mutex g_running_mutex;
std::condition_variable g_running_cv;
std::size_t g_running = 0;

void count_thread_end() {
  std::lock_guard l(g_running_mutex);
  --g_running;
  g_running_cv.notify_all();
}

struct RunningGuard {
  ~RunningGuard() { count_thread_end(); }
};

}  // namespace

void default_panic_report(const PanicInfo& info) {
  std::string name(current_thread_name());
  const std::string file(log::source_path(info.location.file_name()));
  std::fprintf(stderr, "\nthread '%s' panicked at %s:%u:%u:\n%.*s\n", name.c_str(), file.c_str(), static_cast<unsigned>(info.location.line()),
               static_cast<unsigned>(info.location.column()),
               static_cast<int>(info.payload.size()), info.payload.data());
  std::fflush(stderr);
}

PanicHook set_panic_hook(PanicHook hook) {
  std::lock_guard lock(g_hook_mutex);
  PanicHook old = std::move(g_hook);
  g_hook = std::move(hook);
  if (!old) old = default_panic_report;
  return old;
}

PanicHook take_panic_hook() {
  std::lock_guard lock(g_hook_mutex);
  PanicHook old = std::move(g_hook);
  g_hook = nullptr;
  if (!old) old = default_panic_report;
  return old;
}

namespace {

void report_panic(const PanicInfo& info) {
  PanicHook hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_hook;
  }
  if (hook) {
    hook(info);
  } else {
    default_panic_report(info);
  }
}

[[noreturn]] void abort_after_panic() {
  // A panic is not a native crash: the crash guard must not record it.
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

[[noreturn]] void terminate_handler() {
  // A hook that itself ends in terminate must not loop.
  static thread_local bool entered = false;
  if (std::exchange(entered, true)) abort_after_panic();
  std::string payload;
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const PanicUnwind&) {
      abort_after_panic();  // a worker's panic that could not unwind; already reported
    } catch (const std::exception& ex) {
      payload = ex.what();
    } catch (...) {
    }
  }
  report_panic(PanicInfo{payload, std::source_location::current()});
  abort_after_panic();
}

}  // namespace

void panic(std::string_view message, std::source_location loc) {
  report_panic(PanicInfo{message, loc});
  if (t_worker) throw PanicUnwind{};
  abort_after_panic();
}

void install_terminate_handler() { std::set_terminate(terminate_handler); }

std::string_view current_thread_name() {
  if (!t_thread_name.empty()) return t_thread_name;
  return t_worker ? "<unnamed>" : "main";
}

bool on_worker_thread() { return t_worker; }

std::thread spawn_thread(std::string name, std::function<void()> body) {
  {
    std::lock_guard l(g_running_mutex);
    ++g_running;
  }
  // The thread counts from before it starts, so a wait cannot miss it; a
  // start that fails takes its count back, or every later exit would wait
  // for a thread that never ran.
  struct StartGuard {
    bool started = false;
    ~StartGuard() {
      if (!started) count_thread_end();
    }
  } start;
  std::thread thread([name = std::move(name), body = std::move(body)]() mutable {
    RunningGuard running;
    // The crash guard's handler runs on it when this thread overflows its stack.
    AltSignalStack alt_stack;
    t_worker = true;
    t_thread_name = name;
    // Linux limits thread names to 15 bytes.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    try {
      body();
    } catch (const PanicUnwind&) {
      // The hook has reported it; the thread ends here.
    }
  });
  start.started = true;
  return thread;
}

std::size_t running_spawned_threads() {
  std::lock_guard l(g_running_mutex);
  return g_running;
}

bool wait_for_spawned_threads(std::chrono::milliseconds timeout, std::size_t allowed) {
  std::unique_lock l(g_running_mutex);
  return g_running_cv.wait_for(l, timeout, [&] { return g_running <= allowed; });
}

}  // namespace kelvra
