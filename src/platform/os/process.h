#pragma once
// Child processes with pipes. Programs are found through PATH only (empty and
// relative entries are skipped) and always started with an argument vector,
// never through a shell.
#include <sys/types.h>

#include <cerrno>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kelvra::platform::os {

// Full path of an executable found in $PATH (or in `path_value` when given),
// skipping empty and relative entries. A name containing '/' is not searched.
std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  std::optional<std::string_view> path_value = std::nullopt);

// The process's environment as "KEY=value" strings, copied now. Reading it
// while another thread calls setenv is undefined, so work handed to a thread
// carries a copy taken on the thread that handed it over.
std::vector<std::string> environment_snapshot();

// `base` (none: environment_snapshot()) without the keys of `unset` and
// `set`, then `set` appended.
std::vector<std::string> child_environment(const std::optional<std::vector<std::string>>& base,
                                           const std::vector<std::pair<std::string, std::string>>& set,
                                           const std::vector<std::string>& unset = {});

enum class StdioMode { Pipe, Null, Inherit };

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0] is the program (a path, or a name looked up in PATH)
  std::optional<std::filesystem::path> cwd;
  std::vector<std::pair<std::string, std::string>> env_set;  // added to / replacing the environment
  std::vector<std::string> env_unset;
  // The environment the changes apply to ("KEY=value"); none: ours, read at
  // the spawn. A thread that spawns takes it from its caller (see below).
  std::optional<std::vector<std::string>> environment;
  StdioMode in = StdioMode::Pipe;
  StdioMode out = StdioMode::Pipe;
  StdioMode err = StdioMode::Pipe;
  bool stderr_to_stdout = false;
  bool new_process_group = true;  // so that kill() reaches the child's own children
  // The child leads a session of its own (implies its own process group), so
  // everything it starts can be found and stopped by session id.
  bool new_session = false;
};

struct ExitStatus {
  int code = -1;    // exit code when exited normally
  int signal = 0;   // terminating signal, 0 when exited normally
  bool success() const { return signal == 0 && code == 0; }
};

// A started child. Destroying a running child kills its process group and
// reaps it, so no child outlives its owner.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& o) noexcept;
  ChildProcess& operator=(ChildProcess&& o) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Pipe ends owned by this object (-1 when not piped). take_* hands the
  // descriptor over to the caller, who then closes it.
  int stdin_fd() const { return in_; }
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }
  int take_stdin();
  int take_stdout();
  int take_stderr();
  void close_stdin();
  // Hands the child over to the caller, who must reap it: this object then
  // neither kills nor waits for it. The pipe ends stay here.
  pid_t release();

  // Non-blocking: the status once the child has ended.
  std::optional<ExitStatus> try_wait();
  ExitStatus wait();
  // Waits at most `timeout`; none when still running.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);
  // SIGKILL to the child (and its group when it has one).
  void kill();
  bool running();

 private:
  friend Result<ChildProcess> spawn_process(const SpawnOptions& options);
  void reset();
  pid_t pid_ = -1;
  bool group_ = false;
  std::optional<ExitStatus> status_;
  int in_ = -1, out_ = -1, err_ = -1;
};

Result<ChildProcess> spawn_process(const SpawnOptions& options);

struct ProcessOutput {
  ExitStatus status;
  std::string out;
  std::string err;
  bool timed_out = false;
  bool cancelled = false;  // the stop token fired; the child was killed and reaped
};

// Runs to completion collecting both streams (stdin is /dev/null). With a
// timeout, or when `stop` is requested, the child is killed and reaped.
Result<ProcessOutput> run_process(SpawnOptions options,
                                  std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                  std::stop_token stop = {});

// Wakes descriptor waits when a stop is requested, so that a thread blocked
// on a pipe can be cancelled. One per waiting thread; not copyable.
class FdInterrupt {
 public:
  explicit FdInterrupt(std::stop_token stop);
  ~FdInterrupt();
  FdInterrupt(const FdInterrupt&) = delete;
  FdInterrupt& operator=(const FdInterrupt&) = delete;
  int fd() const { return event_fd_; }
  bool stop_requested() const { return stop_.stop_requested(); }

 private:
  std::stop_token stop_;
  int event_fd_ = -1;
  std::optional<std::stop_callback<std::function<void()>>> callback_;
};

// errno reported by the cancellable reads and writes when their stop fired.
inline constexpr int kCancelledErrno = ECANCELED;

Result<void> set_nonblocking(int fd);

// Writes all bytes to a descriptor, retrying on EINTR and short writes. A
// closed pipe is reported as EPIPE, never as a SIGPIPE that ends the process.
Result<void> write_all(int fd, std::string_view bytes);
// The same for a non-blocking descriptor, waiting for room; fails with
// kCancelledErrno once `interrupt` fires (part of the bytes may be written).
Result<void> write_all(int fd, std::string_view bytes, const FdInterrupt& interrupt);
// The same, giving up with ETIMEDOUT when no room came within `timeout`.
Result<void> write_all(int fd, std::string_view bytes, std::chrono::milliseconds timeout);
// Reads at most `size` bytes from a non-blocking descriptor, waiting until
// some arrive; 0 means end of stream. Fails with kCancelledErrno once
// `interrupt` fires.
Result<std::size_t> read_some(int fd, char* buffer, std::size_t size, const FdInterrupt& interrupt);

}  // namespace kelvra::platform::os
