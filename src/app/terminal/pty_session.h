#pragma once
// The terminal's shell process: how it is started (on a start thread of its
// own), the reader thread that turns its output into chunks on a bounded
// channel, and how it is stopped. Nothing here touches the window's state.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "app/terminal/output_channel.h"
#include "base/channel.h"
#include "base/error.h"
#include "platform/os/pty.h"

namespace kelvra {

using platform::os::PtyKind;

// A running shell, behind an interface so the session can be driven by a
// fake in tests.
class ShellProcess {
 public:
  virtual ~ShellProcess() = default;
  virtual PtyKind kind() const = 0;
  virtual Result<void> write_input(std::string_view bytes) = 0;
  virtual Result<void> resize(std::uint16_t cols, std::uint16_t rows) = 0;
  // Ctrl+C where no terminal turns it into a signal (pipes).
  virtual void interrupt() = 0;
  // The process group of the job in the terminal's foreground, when it is
  // not the shell's own.
  virtual std::optional<int> foreground_job() const { return std::nullopt; }
  // The exit code once the shell has ended (waiting at most `timeout`);
  // none while it still runs.
  virtual std::optional<int> wait_exit(std::chrono::milliseconds timeout) = 0;
  // Ends the shell and everything in its session; returns its exit code.
  virtual int stop() = 0;
};

// The shell held by the terminal together with its reader thread.
struct PtySession {
  std::unique_ptr<ShellProcess> process;
  std::jthread reader;  // stopped and joined before the process is stopped

  PtySession() = default;
  PtySession(std::unique_ptr<ShellProcess> p, std::jthread r) : process(std::move(p)), reader(std::move(r)) {}
  PtySession(PtySession&&) noexcept = default;
  PtySession& operator=(PtySession&&) = delete;
  ~PtySession();

  PtyKind kind() const { return process ? process->kind() : PtyKind::PseudoTerminal; }
};

// Stops the reader (its descriptor wait is interrupted), then the shell:
// descriptors closed, 500 ms, SIGKILL to what is left of its session, up to
// 1000 ms, reaped. Returns the exit code (0 when there was no shell).
int drop_pty_session(std::optional<PtySession>& session);

struct StartRequest {
  std::filesystem::path program;
  std::filesystem::path cwd;
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
  // The shell's environment, copied where the start is asked for: the start
  // thread must not read the process's while the caller may change it.
  std::optional<std::vector<std::string>> environment;
  // Told (on the reader thread) when output waits and when it ends.
  std::function<void()> on_output;
};

struct StartedShell {
  PtySession session;
  OutputReceiver output;
};

// The one message of a start: the shell with its output, or an error text.
using StartMessage = std::expected<StartedShell, std::string>;

// Starts shells for the terminal and reports on `reply`.
class ShellLauncher {
 public:
  virtual ~ShellLauncher() = default;
  virtual void launch(StartRequest request, Sender<StartMessage> reply) = 0;
};

// The real launcher: a detached start thread per start running
// spawn_pty_session. A result nobody receives any more is dropped, which
// stops its shell.
ShellLauncher& system_shell_launcher();

// Starts the shell under a pseudo terminal; when that fails, or the shell
// ends within 200 ms, again on plain pipes. Then starts its reader thread.
// Blocks for the start (at least 200 ms).
StartMessage spawn_pty_session(const StartRequest& request);

// Body of the reader thread: reads at most 4096 bytes at a time from `fd`
// (end of output at 0 bytes or EIO) and sends each read as one chunk. Closes
// `fd` and with the sender the channel when it ends.
void terminal_reader_thread(std::stop_token stop, int fd, OutputSender sender);

}  // namespace kelvra
