#pragma once
// The user's shell as a child process, under a pseudo terminal (forkpty) or on
// plain pipes. The shell always leads a session of its own, so stopping it
// can find and end everything it started, background jobs included.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/os/process.h"

namespace kelvra::platform::os {

enum class PtyKind : std::uint8_t { PseudoTerminal = 0, Pipes = 1 };

struct PtyStartOptions {
  std::filesystem::path program;  // absolute path; started without arguments
  std::filesystem::path cwd;
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
  std::vector<std::pair<std::string, std::string>> env_set;  // added to / replacing the environment
  std::optional<std::vector<std::string>> environment;        // as SpawnOptions::environment
};

// A started shell. Destroying it stops it (see stop()).
class PtyProcess {
 public:
  PtyProcess() = default;
  PtyProcess(PtyProcess&& o) noexcept;
  PtyProcess& operator=(PtyProcess&& o) noexcept;
  PtyProcess(const PtyProcess&) = delete;
  ~PtyProcess();

  PtyKind kind() const { return kind_; }
  pid_t pid() const { return pid_; }
  bool valid() const { return pid_ > 0; }

  // The descriptor the shell's output is read from (non-blocking), handed
  // to the caller who closes it; -1 once taken. Under a pseudo terminal it
  // is a second descriptor of the master side.
  int take_output_fd() { return std::exchange(out_fd_, -1); }

  // Writes all bytes to the shell's input, waiting at most a second for
  // room when the shell does not read.
  Result<void> write_input(std::string_view bytes);
  // New terminal size (TIOCSWINSZ; the shell gets SIGWINCH). Nothing to do
  // on pipes.
  Result<void> resize(std::uint16_t cols, std::uint16_t rows);
  // SIGINT to the shell's process group (on pipes there is no terminal to
  // turn Ctrl+C into a signal).
  void interrupt();
  // The terminal's foreground process group when it is a job the shell
  // started (not the shell's own group); none on pipes or when the shell
  // itself is in the foreground.
  std::optional<pid_t> foreground_job() const;

  // The exit status once the shell has ended, without reaping it.
  std::optional<ExitStatus> exit_status();
  std::optional<ExitStatus> wait_exit(std::chrono::milliseconds timeout);

  // Closes our descriptors (the kernel hangs up the terminal's session),
  // waits 500 ms, SIGKILLs every process still in the shell's session, waits
  // up to 1000 ms for them and reaps the shell. Returns its exit status
  // (128 + signal when killed). Idempotent.
  ExitStatus stop();

 private:
  friend Result<PtyProcess> start_pty(const PtyStartOptions&);
  friend Result<PtyProcess> start_on_pipes(const PtyStartOptions&);
  void close_fds();
  PtyKind kind_ = PtyKind::PseudoTerminal;
  pid_t pid_ = -1;
  int in_fd_ = -1;   // master (pseudo terminal) or the shell's stdin pipe
  int out_fd_ = -1;  // until taken by the reader
  std::optional<ExitStatus> status_;
  bool reaped_ = false;
};

// Starts under a new pseudo terminal of the given size. Errors:
// "forkpty 失败: {}", "execve 失败: {}", "pipe 失败: {}".
Result<PtyProcess> start_pty(const PtyStartOptions& options);
// Starts with stdin, stdout and stderr on pipes (stderr joined to stdout).
Result<PtyProcess> start_on_pipes(const PtyStartOptions& options);

// The user's shell: $SHELL when it names an executable file by absolute
// path, else bash from PATH's absolute entries, else /bin/bash, else /bin/sh.
std::filesystem::path resolve_shell();

// Sends `sig` to every process of group `group`; false when none got it.
bool signal_process_group(pid_t group, int sig);

// Every process whose session id is `sid` (zombies left out).
std::vector<pid_t> session_members(pid_t sid);

}  // namespace kelvra::platform::os
