/*
 * Finds, starts and supervises child processes, and does interruptible I/O on descriptors.
 * spawn_process prepares pipes, file actions and environment and returns a ChildProcess, which
 * owns the pid and the parent's pipe ends and kills and reaps a child it still holds when
 * destroyed. FdInterrupt turns a stop token into a readable descriptor, so one poll can wait for
 * data and cancellation together. run_process combines them: it drains the outputs, then waits for
 * the exit, and kills the child on a timeout or a stop.
 */
#include "platform/os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace kelvra::platform::os {

namespace fs = std::filesystem;

std::optional<fs::path> find_program(std::string_view name, std::optional<std::string_view> path_value) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::string_view path;
  if (path_value) {
    path = *path_value;
  } else if (const char* p = std::getenv("PATH")) {
    path = p;
  } else {
    return std::nullopt;
  }
  while (true) {
    // For "/usr/bin:/bin" the colon is at 8, so the first entry is "/usr/bin" and nine characters
    // are dropped. On the last entry colon is npos, substr takes the rest and the loop ends.
    std::size_t colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    // Empty or relative entries would search the current folder: skip them.
    if (!dir.empty() && dir.front() == '/') {
      fs::path candidate = fs::path(dir) / name;
      struct stat st{};
      // stat follows symbolic links, so a link to an executable file counts; the type check
      // rejects directories, which can also pass X_OK.
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

namespace {
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

ExitStatus decode_status(int status) {
  ExitStatus s;
  if (WIFEXITED(status)) {
    s.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    s.signal = WTERMSIG(status);
    // Follows the shell's convention: a child ended by SIGKILL (9) gets code 137, and `signal`
    // tells it apart from a plain exit with 137.
    s.code = 128 + s.signal;
  }
  return s;
}
}  // namespace

ChildProcess::ChildProcess(ChildProcess&& o) noexcept { *this = std::move(o); }

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    reset();
    pid_ = std::exchange(o.pid_, -1);
    group_ = o.group_;
    status_ = std::exchange(o.status_, std::nullopt);
    in_ = std::exchange(o.in_, -1);
    out_ = std::exchange(o.out_, -1);
    err_ = std::exchange(o.err_, -1);
  }
  return *this;
}

ChildProcess::~ChildProcess() { reset(); }

void ChildProcess::reset() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  // A child not yet reaped is killed and waited for, so no zombie stays behind; the wait can block
  // until the kill takes effect.
  if (pid_ > 0 && !status_) {
    kill();
    wait();
  }
  pid_ = -1;
  status_.reset();
}

int ChildProcess::take_stdin() { return std::exchange(in_, -1); }
int ChildProcess::take_stdout() { return std::exchange(out_, -1); }
int ChildProcess::take_stderr() { return std::exchange(err_, -1); }
void ChildProcess::close_stdin() { close_fd(in_); }
// Hands the pid to the caller, who then has to reap it: with -1 here, reset neither kills nor
// waits.
pid_t ChildProcess::release() {
  status_.reset();
  return std::exchange(pid_, -1);
}

std::optional<ExitStatus> ChildProcess::try_wait() {
  // A collected status is kept, since the system gives it out once and may then reuse the pid.
  // While the child runs, waitpid returns 0 and status_ stays empty.
  if (status_ || pid_ <= 0) return status_;
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &st, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) status_ = decode_status(st);
  else if (r < 0) status_ = ExitStatus{};  // not our child any more
  return status_;
}

ExitStatus ChildProcess::wait() {
  if (status_ || pid_ <= 0) return status_.value_or(ExitStatus{});
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &st, 0);
  } while (r < 0 && errno == EINTR);
  status_ = r == pid_ ? decode_status(st) : ExitStatus{};
  return *status_;
}

std::optional<ExitStatus> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    // Asked before the deadline check, so a timeout of zero still notices a child that has already
    // exited. The pauses grow 1, 2, 4, 8, 16 and then stay at 20 ms.
    if (auto s = try_wait()) return s;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

void ChildProcess::kill() {
  // After reaping, the pid may belong to another process, so a known status stops the signal.
  if (pid_ <= 0 || status_) return;
  // The child leads its own group, so its pid is also the group id; the minus sign reaches the
  // processes it started that stayed in the group.
  if (group_) ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

bool ChildProcess::running() { return pid_ > 0 && !try_wait(); }

std::vector<std::string> environment_snapshot() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

std::vector<std::string> child_environment(const std::optional<std::vector<std::string>>& base,
                                           const std::vector<std::pair<std::string, std::string>>& set,
                                           const std::vector<std::string>& unset) {
  // A given base is used even when it is empty; without one the parent's environment is copied.
  std::vector<std::string> env = base ? *base : environment_snapshot();
  // Old entries for changed names go too, so `set` replaces instead of adding a duplicate:
  // PATH=/bin with PATH set to /opt leaves just PATH=/opt. An entry without '=' is compared as a
  // whole.
  std::erase_if(env, [&](const std::string& kv) {
    const std::string_view key = std::string_view(kv).substr(0, kv.find('='));
    return std::ranges::find(unset, key) != unset.end() ||
           std::ranges::any_of(set, [&](const auto& change) { return change.first == key; });
  });
  for (const auto& [k, v] : set) env.push_back(k + "=" + v);
  return env;
}

Result<ChildProcess> spawn_process(const SpawnOptions& options) {
  if (options.argv.empty()) return fail("没有要启动的程序");
  fs::path program;
  if (options.argv[0].find('/') != std::string::npos) {
    program = options.argv[0];
  } else {
    // Looked up in the PATH the child will get, when the caller sets one.
    std::optional<std::string_view> path_value;
    for (const auto& [k, v] : options.env_set)
      if (k == "PATH") path_value = v;
    auto found = find_program(options.argv[0], path_value);
    if (!found) return fail("找不到程序: " + options.argv[0], ENOENT);
    program = *found;
  }

  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {in_pipe, out_pipe, err_pipe}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  // O_CLOEXEC keeps the pipe ends out of started programs, which could otherwise hold a pipe open
  // and delay its end of file. The copies dup2 makes for the child do not carry the flag.
  if ((options.in == StdioMode::Pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0) ||
      (options.out == StdioMode::Pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
      (options.err == StdioMode::Pipe && !options.stderr_to_stdout && ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
    int e = errno;
    close_all();
    return fail("创建管道失败: " + errno_text(e), e);
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  auto setup = [&](StdioMode mode, int pipe_end, int target, int oflag) {
    if (mode == StdioMode::Pipe) posix_spawn_file_actions_adddup2(&fa, pipe_end, target);
    else if (mode == StdioMode::Null) posix_spawn_file_actions_addopen(&fa, target, "/dev/null", oflag, 0);
  };
  setup(options.in, in_pipe[0], 0, O_RDONLY);
  setup(options.out, out_pipe[1], 1, O_WRONLY);
  // File actions run in the order they were added, so descriptor 1 must be set up before it is
  // copied to 2.
  if (options.stderr_to_stdout) posix_spawn_file_actions_adddup2(&fa, 1, 2);
  else setup(options.err, err_pipe[1], 2, O_WRONLY);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&fa, options.cwd->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A signal mask and ignored signals survive exec, so without these flags the child would start
  // with whatever the calling thread blocks and the parent ignores.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.new_session) {
    flags |= POSIX_SPAWN_SETSID;
  } else if (options.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means a new group named after the child's own pid, which kill relies on. A new
    // session brings such a group by itself, hence the else.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  sigset_t none, all_default;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigemptyset(&all_default);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD}) sigaddset(&all_default, sig);
  posix_spawnattr_setsigdefault(&attr, &all_default);
  posix_spawnattr_setflags(&attr, flags);

  std::vector<std::string> env_strings = child_environment(options.environment, options.env_set, options.env_unset);
  std::vector<char*> envp;
  // These are pointers into env_strings, which must stay unchanged until posix_spawn returns; the
  // same holds for argv and args.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = options.argv;
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number instead of setting errno.
  if (rc != 0) {
    close_all();
    return fail("启动 " + options.argv[0] + " 失败: " + errno_text(rc), rc);
  }
  ChildProcess child;
  child.pid_ = pid;
  child.group_ = options.new_process_group || options.new_session;
  // The parent must drop the child's ends: while it held the write end of an output pipe, reading
  // that pipe would never reach end of file.
  close_fd(in_pipe[0]);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  child.in_ = in_pipe[1];
  child.out_ = out_pipe[0];
  child.err_ = err_pipe[0];
  return child;
}

namespace {
// Blocks SIGPIPE for the calling thread while it writes, so a closed pipe
// surfaces as EPIPE; a SIGPIPE raised by our own write is taken back out.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // SIGPIPE does not queue, so one raised by our write merges with one already pending;
    // after_epipe then leaves it for its owner.
    pending_before_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeBlock() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  // Has to run before the destructor restores the mask, or the pending signal would be delivered.
  // The zero timeout makes the call return at once when there is nothing to take.
  void after_epipe() {
    if (pending_before_) return;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    timespec zero{};
    while (sigtimedwait(&set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }

 private:
  sigset_t old_;
  bool pending_before_ = false;
};

// Waits until `fd` is ready for `events`, the interrupt (when given) fires
// or the deadline (when given) passes (ETIMEDOUT).
Result<void> wait_ready(int fd, short events, const FdInterrupt* interrupt,
                        std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
  auto cancelled = [] { return fail(errno_text(kCancelledErrno), kCancelledErrno); };
  while (true) {
    if (interrupt && interrupt->stop_requested()) return cancelled();
    int timeout_ms = -1;
    if (deadline) {
      // Rounded up: with 0.3 ms left, truncation would give poll a timeout of 0 and make it spin.
      // The cap below keeps the value within int, and a poll that ends early goes round again.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return fail(errno_text(ETIMEDOUT), ETIMEDOUT);
      timeout_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    const int ifd = interrupt ? interrupt->fd() : -1;
    pollfd p[2] = {{fd, events, 0}, {ifd, POLLIN, 0}};
    int r = ::poll(p, ifd >= 0 ? 2 : 1, timeout_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno), errno);
    }
    if (ifd >= 0 && p[1].revents) return cancelled();
    if (interrupt && interrupt->stop_requested()) return cancelled();
    // Errors and hang-ups count as ready too; the caller's next read or write reports them.
    if (p[0].revents) return {};
  }
}

// The write loop of the non-blocking writers below.
Result<void> write_all_waiting(int fd, std::string_view bytes, const FdInterrupt* interrupt,
                               std::optional<std::chrono::steady_clock::time_point> deadline) {
  // `fd` needs to be non-blocking, or a write could wait inside the call, where neither the
  // interrupt nor the deadline is seen. The deadline is checked only while waiting, so writes that
  // keep being accepted are not cut off.
  SigpipeBlock block;
  while (!bytes.empty()) {
    if (interrupt && interrupt->stop_requested()) return fail(errno_text(kCancelledErrno), kCancelledErrno);
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto r = wait_ready(fd, POLLOUT, interrupt, deadline); !r) return r;
      continue;
    }
    int e = errno;
    if (e == EPIPE) block.after_epipe();
    return fail(errno_text(e), e);
  }
  return {};
}
}  // namespace

FdInterrupt::FdInterrupt(std::stop_token stop) : stop_(std::move(stop)) {
  if (!stop_.stop_possible()) return;
  event_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (event_fd_ < 0) return;  // waits then only notice the stop between wake-ups
  int efd = event_fd_;
  // The counter is not read back, so after a stop every later poll sees it at once. When the stop
  // was requested earlier, the callback runs inside emplace.
  callback_.emplace(stop_, std::function<void()>([efd] {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(efd, &one, sizeof one);
  }));
}

FdInterrupt::~FdInterrupt() {
  callback_.reset();  // deregisters (and waits for a running callback) before the close
  if (event_fd_ >= 0) ::close(event_fd_);
}

Result<void> set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  // The flag belongs to the open file description, so duplicates of `fd`, even in other processes,
  // become non-blocking too.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return fail(errno_text(errno), errno);
  return {};
}

Result<void> write_all(int fd, std::string_view bytes) {
  SigpipeBlock block;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      if (e == EPIPE) block.after_epipe();
      return fail(errno_text(e), e);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> write_all(int fd, std::string_view bytes, const FdInterrupt& interrupt) {
  return write_all_waiting(fd, bytes, &interrupt, std::nullopt);
}

Result<void> write_all(int fd, std::string_view bytes, std::chrono::milliseconds timeout) {
  return write_all_waiting(fd, bytes, nullptr, std::chrono::steady_clock::now() + timeout);
}

Result<std::size_t> read_some(int fd, char* buffer, std::size_t size, const FdInterrupt& interrupt) {
  while (true) {
    if (interrupt.stop_requested()) return fail(errno_text(kCancelledErrno), kCancelledErrno);
    ssize_t n = ::read(fd, buffer, size);
    // Returns whatever one read gives, which may be less than `size`; 0 means end of file when
    // `size` is not 0.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto r = wait_ready(fd, POLLIN, &interrupt); !r) return std::unexpected(r.error());
      continue;
    }
    return fail(errno_text(errno), errno);
  }
}

Result<ProcessOutput> run_process(SpawnOptions options, std::optional<std::chrono::milliseconds> timeout,
                                  std::stop_token stop) {
  options.in = StdioMode::Null;
  options.out = StdioMode::Pipe;
  if (!options.stderr_to_stdout) options.err = StdioMode::Pipe;
  auto child = spawn_process(options);
  if (!child) return std::unexpected(child.error());
  FdInterrupt interrupt(stop);
  ProcessOutput result;
  const auto deadline = timeout ? std::chrono::steady_clock::now() + *timeout
                                : std::chrono::steady_clock::time_point::max();
  auto ms_left = [&]() -> int {
    if (!timeout) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
  };
  // Both streams are drained together, since reading one to its end first could leave the child
  // stuck on a full pipe for the other. With stderr_to_stdout the second is -1 and is skipped.
  int fds[2] = {child->stdout_fd(), child->stderr_fd()};
  std::string* sinks[2] = {&result.out, &result.err};
  char buf[65536];
  while ((fds[0] >= 0 || fds[1] >= 0) && !result.timed_out && !result.cancelled) {
    pollfd p[3];
    int n = 0;
    int map[3];
    for (int i = 0; i < 2; ++i)
      if (fds[i] >= 0) {
        p[n] = {fds[i], POLLIN, 0};
        // Ties a poll slot back to its stream, with -1 for the interrupt. Once stdout has ended,
        // slot 0 is stderr and map[0] is 1.
        map[n++] = i;
      }
    if (interrupt.fd() >= 0) {
      p[n] = {interrupt.fd(), POLLIN, 0};
      map[n++] = -1;
    }
    const int wait_ms = ms_left();
    if (stop.stop_requested()) {
      result.cancelled = true;
      break;
    }
    if (wait_ms == 0) {
      result.timed_out = true;
      break;
    }
    int r = ::poll(p, n, wait_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < n; ++k) {
      if (!p[k].revents) continue;
      int i = map[k];
      if (i < 0) {
        result.cancelled = true;
        continue;
      }
      ssize_t got = ::read(fds[i], buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i] = -1;  // the ChildProcess still owns and closes it
      }
    }
  }
  // Both streams are closed (or we gave up): wait for the exit itself.
  auto pause = std::chrono::milliseconds(1);
  // A child can close its outputs and keep running, so the timeout and the stop still apply here.
  while (!result.timed_out && !result.cancelled) {
    if (auto s = child->try_wait()) {
      result.status = *s;
      return result;
    }
    if (stop.stop_requested()) {
      result.cancelled = true;
      break;
    }
    if (ms_left() == 0) {
      result.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  // Killed first, or wait would block for as long as the child runs. Output read so far stays in
  // the result.
  child->kill();
  result.status = child->wait();
  return result;
}

}  // namespace kelvra::platform::os
