#include "platform/os/pty.h"

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace kelvra::platform::os {

namespace fs = std::filesystem;

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool executable_file(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// What the child reports through the close-on-exec pipe when it cannot exec.
struct ChildFailure {
  int stage;  // 0 chdir, 1 execve
  int err;
};

ExitStatus status_from_siginfo(const siginfo_t& si) {
  ExitStatus s;
  if (si.si_code == CLD_EXITED) {
    s.code = si.si_status;
  } else {
    s.signal = si.si_status;
    s.code = 128 + si.si_status;
  }
  return s;
}

// Fields of /proc/<pid>/stat after the command name: state, ppid, pgrp, session.
struct ProcStat {
  char state = 0;
  pid_t pgrp = 0;
  pid_t session = 0;
};

std::optional<ProcStat> read_proc_stat(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  buf[n] = 0;
  // The command name may hold spaces and parentheses: parse after the last ')'.
  const char* close = std::strrchr(buf, ')');
  if (!close) return std::nullopt;
  ProcStat st;
  int ppid = 0, pgrp = 0, session = 0;
  if (std::sscanf(close + 1, " %c %d %d %d", &st.state, &ppid, &pgrp, &session) != 4) return std::nullopt;
  st.pgrp = pgrp;
  st.session = session;
  return st;
}

// SIGKILL to every live process of the session and to their groups (a
// group kill also reaches a child forked after the scan).
bool kill_session(pid_t sid) {
  bool any = false;
  for (pid_t p : session_members(sid)) {
    if (auto st = read_proc_stat(p)) ::kill(-st->pgrp, SIGKILL);
    ::kill(p, SIGKILL);
    any = true;
  }
  return any;
}

}  // namespace

std::vector<pid_t> session_members(pid_t sid) {
  std::vector<pid_t> out;
  // Our own session is never the shell's: refuse rather than kill ourselves.
  if (sid <= 1 || sid == ::getsid(0)) return out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != 0) continue;
    auto st = read_proc_stat(static_cast<pid_t>(pid));
    if (st && st->session == sid && st->state != 'Z' && st->state != 'X') out.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(d);
  return out;
}

fs::path resolve_shell() {
  if (const char* shell = std::getenv("SHELL"); shell && shell[0] == '/' && executable_file(shell)) return shell;
  if (auto bash = find_program("bash")) return *bash;
  if (executable_file("/bin/bash")) return "/bin/bash";
  return "/bin/sh";
}

PtyProcess::PtyProcess(PtyProcess&& o) noexcept { *this = std::move(o); }

PtyProcess& PtyProcess::operator=(PtyProcess&& o) noexcept {
  if (this != &o) {
    stop();
    kind_ = o.kind_;
    pid_ = std::exchange(o.pid_, -1);
    in_fd_ = std::exchange(o.in_fd_, -1);
    out_fd_ = std::exchange(o.out_fd_, -1);
    status_ = std::exchange(o.status_, std::nullopt);
    reaped_ = std::exchange(o.reaped_, false);
  }
  return *this;
}

PtyProcess::~PtyProcess() { stop(); }

void PtyProcess::close_fds() {
  close_fd(in_fd_);
  close_fd(out_fd_);
}

Result<void> PtyProcess::write_input(std::string_view bytes) {
  if (in_fd_ < 0) return fail(errno_text(EBADF), EBADF);
  return write_all(in_fd_, bytes, std::chrono::milliseconds(1000));
}

Result<void> PtyProcess::resize(std::uint16_t cols, std::uint16_t rows) {
  if (kind_ != PtyKind::PseudoTerminal) return {};
  if (in_fd_ < 0) return fail(errno_text(EBADF), EBADF);
  winsize ws{};
  ws.ws_col = cols;
  ws.ws_row = rows;
  if (::ioctl(in_fd_, TIOCSWINSZ, &ws) != 0) return fail(errno_text(errno), errno);
  return {};
}

void PtyProcess::interrupt() {
  if (pid_ > 0 && !exit_status()) ::kill(-pid_, SIGINT);
}

std::optional<pid_t> PtyProcess::foreground_job() const {
  if (kind_ != PtyKind::PseudoTerminal || in_fd_ < 0 || pid_ <= 0) return std::nullopt;
  const pid_t group = ::tcgetpgrp(in_fd_);
  // The shell leads its own session and group, so its group id is its pid.
  if (group <= 0 || group == pid_) return std::nullopt;
  return group;
}

bool signal_process_group(pid_t group, int sig) { return group > 1 && ::killpg(group, sig) == 0; }

std::optional<ExitStatus> PtyProcess::exit_status() {
  if (status_ || pid_ <= 0) return status_;
  siginfo_t si{};
  // WNOWAIT leaves the shell a zombie until stop() reaps it, so its pid (and
  // with it the session id) cannot be reused while we still look for it.
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid_), &si, WEXITED | WNOHANG | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  if (r == 0 && si.si_pid == pid_) status_ = status_from_siginfo(si);
  else if (r < 0) status_ = ExitStatus{};  // not our child any more
  return status_;
}

std::optional<ExitStatus> PtyProcess::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    if (auto s = exit_status()) return s;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(10));
  }
}

ExitStatus PtyProcess::stop() {
  if (pid_ <= 0) return status_.value_or(ExitStatus{});
  if (!reaped_) {
    close_fds();
    wait_exit(std::chrono::milliseconds(500));
    // Whatever survived the hang-up (a shell ignoring SIGHUP, its jobs) is
    // ended; the shell itself is a member until reaped.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    while (kill_session(pid_) || !exit_status()) {
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    int st = 0;
    pid_t r;
    // SIGKILL has been sent, so this wait ends unless the shell hangs in
    // the kernel; only then is WNOHANG's answer accepted.
    do {
      r = ::waitpid(pid_, &st, exit_status() ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_ && !status_) {
      siginfo_t si{};
      si.si_code = WIFEXITED(st) ? CLD_EXITED : CLD_KILLED;
      si.si_status = WIFEXITED(st) ? WEXITSTATUS(st) : WTERMSIG(st);
      status_ = status_from_siginfo(si);
    }
    reaped_ = true;
  }
  pid_ = -1;
  return status_.value_or(ExitStatus{});
}

Result<PtyProcess> start_pty(const PtyStartOptions& options) {
  // Everything the child needs is built before the fork: after it, only
  // async-signal-safe calls are allowed.
  std::vector<std::string> env_strings = child_environment(options.environment, options.env_set);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = options.program.string();
  char* argv[] = {program.data(), nullptr};
  std::string cwd = options.cwd.string();
  sigset_t empty_mask;
  sigemptyset(&empty_mask);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail("pipe 失败: " + errno_text(errno), errno);

  winsize ws{};
  ws.ws_col = options.cols;
  ws.ws_row = options.rows;
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return fail("forkpty 失败: " + errno_text(e), e);
  }
  if (pid == 0) {
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    ::sigprocmask(SIG_SETMASK, &empty_mask, nullptr);
    // The report pipe moves to descriptor 3 (close-on-exec); everything
    // above it is closed so the shell inherits nothing of ours.
    int fd = report[1];
    if (fd != 3) {
      fd = ::dup3(report[1], 3, O_CLOEXEC);
    } else {
      ::fcntl(3, F_SETFD, FD_CLOEXEC);
    }
    ::close_range(4, ~0U, 0);
    ChildFailure failure{0, 0};
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
      failure = {0, errno};
    } else {
      ::execve(program.c_str(), argv, envp.data());
      failure = {1, errno};
    }
    if (fd >= 0) {
      [[maybe_unused]] auto n = ::write(fd, &failure, sizeof failure);
    }
    ::_exit(127);
  }

  ::close(report[1]);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  PtyProcess proc;
  proc.kind_ = PtyKind::PseudoTerminal;
  proc.pid_ = pid;
  proc.in_fd_ = master;

  ChildFailure failure{};
  ssize_t n;
  do {
    n = ::read(report[0], &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof failure)) {
    proc.stop();
    return fail(std::string(failure.stage == 0 ? "chdir 失败: " : "execve 失败: ") + errno_text(failure.err),
                failure.err);
  }

  proc.out_fd_ = ::fcntl(master, F_DUPFD_CLOEXEC, 0);
  if (proc.out_fd_ < 0) {
    int e = errno;
    proc.stop();
    return fail("forkpty 失败: " + errno_text(e), e);
  }
  // One open file: the flag covers both descriptors, so input writes wait
  // with a time limit instead of blocking the window.
  if (auto r = set_nonblocking(master); !r) {
    proc.stop();
    return fail("forkpty 失败: " + r.error().message, r.error().code);
  }
  return proc;
}

Result<PtyProcess> start_on_pipes(const PtyStartOptions& options) {
  SpawnOptions spawn;
  spawn.argv = {options.program.string()};
  if (!options.cwd.empty()) spawn.cwd = options.cwd;
  spawn.env_set = options.env_set;
  spawn.environment = options.environment;
  spawn.in = StdioMode::Pipe;
  spawn.out = StdioMode::Pipe;
  spawn.stderr_to_stdout = true;
  spawn.new_session = true;
  auto child = spawn_process(spawn);
  if (!child) return std::unexpected(child.error());
  PtyProcess proc;
  proc.kind_ = PtyKind::Pipes;
  proc.in_fd_ = child->take_stdin();
  proc.out_fd_ = child->take_stdout();
  proc.pid_ = child->release();
  for (int fd : {proc.in_fd_, proc.out_fd_}) {
    if (auto r = set_nonblocking(fd); !r) {
      proc.stop();
      return fail("pipe 失败: " + r.error().message, r.error().code);
    }
  }
  return proc;
}

}  // namespace kelvra::platform::os
