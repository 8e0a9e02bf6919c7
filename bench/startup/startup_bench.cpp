// Start-up time: from spawning the program with a fresh HOME to its first
// frame presented, that is the window is mapped, the program has said it drew
// its first frame, and the window shows drawn pixels. The editor says so with
// its log line "启动耗时：首帧 render"; the baseline, a bare GTK window of the same
// size, prints "first draw" once its first draw has been handled. Both are
// watched the same way from outside, through the X server. The summary prints
// the ratio; nothing is asserted.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "settings/settings_store.h"
#include "startup/startup_probe.h"
#include "support/bench_support.h"
#include "support/summary_reporter.h"

extern char** environ;

namespace kelvra {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = std::chrono::seconds(30);
constexpr auto kPoll = std::chrono::milliseconds(2);

struct Program {
  const char* path;
  const char* first_frame_line;
  bool editor;  // gets the editor's settings file
};

const Program kEditor{KELVRA_PROGRAM, "启动耗时：首帧 render", true};
const Program kBareWindow{BARE_WINDOW_PROGRAM, "first draw", false};

struct Watch {
  double seconds = 0;
  std::string failure;
};

// The fresh user folders of one start, named in this process's environment
// too so that the settings library writes where the child will read.
std::vector<std::string> fresh_environment(const fs::path& root) {
  std::vector<std::string> env = kelvra::bench::fresh_user_dirs(root);
  for (const char* name : {"DISPLAY", "XAUTHORITY", "PATH", "DBUS_SESSION_BUS_ADDRESS", "NO_AT_BRIDGE"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  env.push_back("LANG=C.UTF-8");
  return env;
}

std::string tail_of(const std::string& out) {
  return out.size() > 2000 ? out.substr(out.size() - 2000) : out;
}

void stop_child(pid_t pid, int out) {
  ::kill(pid, SIGTERM);
  const auto until = Clock::now() + std::chrono::seconds(5);
  char buf[4096];
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    // Keep the pipe drained so the shutdown's log lines never block it.
    while (::read(out, buf, sizeof buf) > 0) {
    }
    if (Clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Watch start_and_watch(const Program& program) {
  bench::ScratchDir dir("startup");
  const std::vector<std::string> env_strings = fresh_environment(dir.path());
  if (program.editor) {
    // Nothing may leave the machine: no update check at start.
    AppSettings settings = default_app_settings();
    settings.update.policy = UpdatePolicy::disabled;
    if (auto saved = save_settings(settings); !saved) return {0, "settings: " + saved.error().message};
  }
  std::vector<char*> envp;
  for (const std::string& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {0, "pipe failed"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
  char* argv[] = {const_cast<char*>(program.path), nullptr};

  const Clock::time_point spawned = Clock::now();
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.path, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  const int out = pipe_fds[0];
  if (rc != 0) {
    ::close(out);
    return {0, std::string("cannot start ") + program.path};
  }
  ::fcntl(out, F_SETFL, O_NONBLOCK);

  Watch watch;
  std::string output;
  bool said_drawn = false;
  while (true) {
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::read(out, buf, sizeof buf)) > 0) output.append(buf, static_cast<size_t>(n));
    said_drawn = said_drawn || output.find(program.first_frame_line) != std::string::npos;
    if (said_drawn) {
      const unsigned long window = startup_probe::find_viewable_window(pid);
      if (window != 0 && startup_probe::shows_drawn_pixels(window)) {
        watch.seconds = std::chrono::duration<double>(Clock::now() - spawned).count();
        break;
      }
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ::close(out);
      return {0, std::string(program.path) + " ended before its first frame:\n" + tail_of(output)};
    }
    if (Clock::now() - spawned > kDeadline) {
      watch.failure = std::string(program.path) + " showed no first frame within 30 s:\n" + tail_of(output);
      break;
    }
    std::this_thread::sleep_for(kPoll);
  }
  stop_child(pid, out);
  ::close(out);
  return watch;
}

void measure(benchmark::State& state, const Program& program) {
  if (!startup_probe::open()) {
    state.SkipWithError("no X server: set DISPLAY or run under xvfb-run");
    return;
  }
  for (auto _ : state) {
    const Watch w = start_and_watch(program);
    if (!w.failure.empty()) {
      state.SkipWithError(w.failure.c_str());
      break;
    }
    state.SetIterationTime(w.seconds);
  }
}

void BM_StartupBareGtkWindow(benchmark::State& state) { measure(state, kBareWindow); }
void BM_StartupKelvra(benchmark::State& state) { measure(state, kEditor); }

BENCHMARK(BM_StartupBareGtkWindow)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupKelvra)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvra

int main(int argc, char** argv) {
  const int rc = kelvra::bench::run_with_summary(argc, argv, [](const kelvra::bench::SummaryReporter& r) {
    const double bare = r.seconds("BM_StartupBareGtkWindow");
    const double editor = r.seconds("BM_StartupKelvra");
    std::printf("\nstart-up to first frame presented (mean of 5):\n");
    std::printf("  bare GTK window 1280x800: %8.1f ms\n", bare * 1000);
    std::printf("  kelvra, fresh HOME:       %8.1f ms\n", editor * 1000);
    std::printf("  ratio kelvra / baseline:  %8.2f\n", r.ratio("BM_StartupKelvra", "BM_StartupBareGtkWindow"));
  });
  startup_probe::close();
  return rc;
}
