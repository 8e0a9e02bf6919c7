#include "app/terminal/pty_session.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/log.h"
#include "base/panic.h"

namespace kelvra {

namespace {

namespace os = platform::os;

constexpr const char* kLogTarget = "kelvra_win32::terminal";
constexpr std::size_t kReadSize = 4096;

class SystemShell final : public ShellProcess {
 public:
  explicit SystemShell(os::PtyProcess p) : p_(std::move(p)) {}
  PtyKind kind() const override { return p_.kind(); }
  Result<void> write_input(std::string_view bytes) override { return p_.write_input(bytes); }
  Result<void> resize(std::uint16_t cols, std::uint16_t rows) override { return p_.resize(cols, rows); }
  void interrupt() override { p_.interrupt(); }
  std::optional<int> foreground_job() const override { return p_.foreground_job(); }
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) override {
    if (auto s = p_.wait_exit(timeout)) return s->code;
    return std::nullopt;
  }
  int stop() override { return p_.stop().code; }

 private:
  os::PtyProcess p_;
};

class SystemShellLauncher final : public ShellLauncher {
 public:
  void launch(StartRequest request, Sender<StartMessage> reply) override {
    spawn_thread("kelvra-shell-start", [request = std::move(request), reply = std::move(reply)] {
      // A failed send drops the message, which stops the shell it holds.
      reply.send(spawn_pty_session(request));
    }).detach();
  }
};

std::string hex_code(int code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(code));
  return buf;
}

// First bytes of a read for the log: printable ASCII as itself, line feed
// "↓", carriage return "⏎", ESC "⟦", anything else "·".
std::string preview(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes.substr(0, 200)) {
    if (b >= 0x20 && b <= 0x7E) out.push_back(static_cast<char>(b));
    else if (b == '\n') out += "↓";
    else if (b == '\r') out += "⏎";
    else if (b == 0x1B) out += "⟦";
    else out += "·";
  }
  return out;
}

}  // namespace

PtySession::~PtySession() {
  if (reader.joinable()) {
    reader.request_stop();
    reader.join();
  }
}

int drop_pty_session(std::optional<PtySession>& session) {
  if (!session) return 0;
  if (session->reader.joinable()) {
    session->reader.request_stop();
    session->reader.join();
  }
  const int code = session->process ? session->process->stop() : 0;
  session.reset();
  return code;
}

ShellLauncher& system_shell_launcher() {
  static SystemShellLauncher launcher;
  return launcher;
}

StartMessage spawn_pty_session(const StartRequest& request) {
  os::PtyStartOptions options;
  options.program = request.program;
  options.cwd = request.cwd;
  options.cols = request.cols;
  options.rows = request.rows;
  options.env_set = {{"TERM", "xterm-256color"}};
  options.environment = request.environment;

  std::optional<os::PtyProcess> shell;
  std::string pty_error;
  if (auto pty = start_pty(options)) {
    if (auto status = pty->wait_exit(std::chrono::milliseconds(200))) {
      pty_error = "子进程立即退出（退出码 0x" + hex_code(status->code) + "），可能伪终端配置不兼容";
      pty->stop();
    } else {
      KLOG_INFO(kLogTarget, "伪终端子进程启动成功");
      shell = std::move(*pty);
    }
  } else {
    pty_error = pty.error().message;
  }
  if (!shell) {
    KLOG_WARN(kLogTarget, "伪终端创建失败，回退到普通管道", {{"error", pty_error}});
    auto pipes = start_on_pipes(options);
    if (!pipes) return std::unexpected(pipes.error().message);
    KLOG_INFO(kLogTarget, "普通管道子进程启动成功");
    shell = std::move(*pipes);
  }

  auto [sender, receiver] = make_output_channel(kOutputChannelCapacity, request.on_output);
  const int fd = shell->take_output_fd();
  std::jthread reader(terminal_reader_thread, fd, std::move(sender));
  KLOG_INFO(kLogTarget, "终端启动成功，发送结果到主线程");
  return StartedShell{PtySession(std::make_unique<SystemShell>(std::move(*shell)), std::move(reader)),
                      std::move(receiver)};
}

void terminal_reader_thread(std::stop_token stop, int fd, OutputSender sender) {
  KLOG_INFO(kLogTarget, "终端读取线程启动");
  os::FdInterrupt interrupt(stop);
  std::uint64_t reads = 0;
  char buffer[kReadSize];
  while (true) {
    auto n = os::read_some(fd, buffer, sizeof buffer, interrupt);
    // EIO: the terminal's other side is closed, which is how a pseudo
    // terminal reports the end of output.
    if ((n && *n == 0) || (!n && n.error().code == EIO)) {
      KLOG_INFO(kLogTarget, "终端读取线程收到 EOF，退出");
      break;
    }
    if (!n) {
      if (n.error().code != os::kCancelledErrno)
        KLOG_ERROR(kLogTarget, "终端读取线程出错，退出", {{"error", "read 失败: " + n.error().message}});
      break;
    }
    ++reads;
    const std::string_view bytes(buffer, *n);
    if (reads <= 3)
      KLOG_INFO(kLogTarget, "终端读取线程读到数据",
                {{"bytes", *n}, {"count", reads}, {"preview", preview(bytes)}});
    if (!sender.send(std::string(bytes), stop)) {
      if (!stop.stop_requested()) KLOG_INFO(kLogTarget, "终端读取线程：接收端关闭，退出");
      break;
    }
  }
  KLOG_INFO(kLogTarget, "终端读取线程结束", {{"total_reads", reads}});
  ::close(fd);
}

}  // namespace kelvra
