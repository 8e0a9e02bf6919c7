/*
 * Lets one process hold an flock on a file in a private folder and passes the requests of later
 * starts to it over a Unix socket. A sender connects, checks the peer's user, writes one
 * length-prefixed frame and reads the answer bytes. In the server a reader thread polls the
 * connections and parses frames, then queues complete ones under a mutex for a delivery thread
 * that runs the handler. Accepted connections whose window still lives go back to the reader as
 * watches, announced through an eventfd. The lock must be held before the server starts, because
 * starting removes a socket file already there.
 */
#include "platform/os/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "platform/os/user_dirs.h"

namespace kelvra::platform::os {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "kelvra_win32::single_instance";

std::unexpected<Error> fail_errno(const std::string& what, int err) { return fail(what + ": " + errno_text(err), err); }

// A directory of ours that nobody else may enter; `exact` asks for 0700 itself.
bool private_dir(const fs::path& dir, bool exact) {
  // lstat does not follow a symlink, so a link to a folder fails the directory test. Mode 0700
  // passes both variants, 0500 only the loose one, and 0750 neither, since 0750 & 077 leaves 050.
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  return exact ? (st.st_mode & 07777) == 0700 : (st.st_mode & 077) == 0;
}

// Guards the two variables below; g_lock_dir has a meaning only while g_lock_fd is not -1.
std::mutex g_lock_mutex;
int g_lock_fd = -1;
fs::path g_lock_dir;

// Lowest byte first, whatever the host's own order: 258 becomes 02 01 00 00.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}
std::uint32_t get_u32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Copies the terminating NUL too and checks no length itself, so the path must have passed
// instance_socket_path.
sockaddr_un socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return addr;
}

}  // namespace

Result<fs::path> instance_runtime_dir() {
  // The variable counts only when it holds an absolute path. Any check that fails in this block
  // leads to the fallback folder without an error.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    // The runtime folder must already be a folder of ours; it is never created here.
    struct stat st{};
    if (::lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
      const fs::path dir = fs::path(runtime) / kProductFolder;
      if (ensure_private_dir(dir) && private_dir(dir, true)) return dir;
    }
  }
  // This is the last choice, so its failures are returned to the caller. The mode is checked
  // loosely here: no group or other bits, but not exactly 0700.
  const fs::path dir = product_temp_dir() / "run";
  if (auto r = ensure_private_dir(dir); !r) return std::unexpected(r.error());
  if (!private_dir(dir, false)) return fail(dir.string() + ": 目录权限过宽", EPERM);
  return dir;
}

Result<InstanceLock> acquire_instance_lock(const fs::path& dir) {
  std::lock_guard l(g_lock_mutex);
  // A second open of the same file would get its own file description and meet this process's
  // flock as Busy, so a repeated call is answered from the stored state. Only one folder can be
  // locked at a time.
  if (g_lock_fd >= 0) {
    if (g_lock_dir == dir) return InstanceLock::Taken;
    return fail("已持有另一目录的实例锁: " + g_lock_dir.string());
  }
  const fs::path path = dir / kInstanceLockName;
  // The file's content is not used, only its lock. O_NOFOLLOW makes the open fail when the last
  // path component is a symlink, and 0600 matters only when the file is created.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return fail_errno(path.string(), errno);
  struct stat st{};
  // fstat looks at the open descriptor rather than the name, so the file checked is the very one
  // that gets locked.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return fail(path.string() + ": 不是本用户的普通文件", EPERM);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close may change errno and the Busy test depends on it.
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return InstanceLock::Busy;
    return fail_errno(path.string(), err);
  }
  // The descriptor stays open from here on, since closing it would drop the flock.
  g_lock_fd = fd;
  g_lock_dir = dir;
  return InstanceLock::Taken;
}

std::optional<fs::path> held_instance_lock_dir() {
  std::lock_guard l(g_lock_mutex);
  if (g_lock_fd < 0) return std::nullopt;
  return g_lock_dir;
}

void release_instance_lock() {
  std::lock_guard l(g_lock_mutex);
  // Closing the descriptor gives up the flock. The lock file itself stays on disk, and its
  // presence alone does not make a later start Busy.
  if (g_lock_fd >= 0) ::close(g_lock_fd);
  g_lock_fd = -1;
  g_lock_dir.clear();
}

Result<fs::path> instance_socket_path(const fs::path& dir) {
  const fs::path path = dir / kInstanceSocketName;
  // Equality is refused as well, to leave room for the terminating NUL: with the 108-byte sun_path
  // of Linux, the longest path accepted has 107 bytes.
  if (path.native().size() >= sizeof(sockaddr_un{}.sun_path))
    return fail("套接字路径过长（" + std::to_string(path.native().size()) + " 字节）: " + path.string(), ENAMETOOLONG);
  return path;
}

// The text limit is the caller's duty; send_handover_request checks it beforehand. A Script
// request with the text "ab" gives ten bytes: 01 00 00 00, 02 00 00 00, 61 62.
std::string encode_handover_frame(HandoverKind kind, std::string_view text) {
  std::string out;
  out.reserve(8 + text.size());
  put_u32(out, static_cast<std::uint32_t>(kind));
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
  return out;
}

FrameProgress parse_handover_frame(std::string_view bytes) {
  FrameProgress out;
  // With neither field set, the caller has to read more and parse again from the start of the
  // frame.
  if (bytes.size() < 8) return out;
  const auto* head = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::uint32_t kind = get_u32(head);
  const std::uint32_t length = get_u32(head + 4);
  // The head is judged as soon as its 8 bytes are there, so an unknown kind or an excessive length
  // is refused without waiting for the text.
  if (kind > static_cast<std::uint32_t>(HandoverKind::Automation)) {
    out.refused = "未知的请求类型 " + std::to_string(kind);
  } else if (length > kMaxHandoverText) {
    out.refused = "请求过大（" + std::to_string(length) + " 字节）";
  } else if (bytes.size() >= 8 + std::size_t{length}) {
    // With a length of 2 the frame is complete at 10 bytes; bytes beyond that are ignored.
    std::string_view text = bytes.substr(8, length);
    // The cut comes before the UTF-8 check, so bytes behind the first NUL cannot cause a refusal.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
    if (!utf8_valid(text)) out.refused = "请求不是有效的 UTF-8";
    else out.frame = HandoverFrame{static_cast<HandoverKind>(kind), std::string(text)};
  }
  return out;
}

std::optional<uid_t> socket_peer_uid(int fd) {
  // The kernel fills in these credentials; they are not part of what the peer sends.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
  return cred.uid;
}

// ---- sending ----

namespace {

using Clock = std::chrono::steady_clock;

// Waits for `events` on `fd` until the deadline; false when it passed.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Rounding up turns a remaining 0.4 ms into 1, so poll is not called with 0 in a tight loop.
    // The rest is computed anew after EINTR, so signals do not lengthen the wait.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, 1 << 30)));
    if (r < 0 && errno == EINTR) continue;
    return r != 0;  // an error is left to the read or write that follows
  }
}

// Shared by reading and writing, though only recv_exact gives Closed. After Failed the cause is
// still in errno, so it must be read before another call changes it.
enum class Got { Done, Closed, TimedOut, Failed };

// Exactly `n` bytes from a non-blocking socket before the deadline.
Got recv_exact(int fd, char* buf, std::size_t n, Clock::time_point deadline) {
  // Partial reads add up in done. The deadline is looked at only when the socket has nothing to
  // give, so bytes already there are taken even if it has passed.
  for (std::size_t done = 0; done < n;) {
    const ssize_t got = ::recv(fd, buf + done, n - done, MSG_DONTWAIT);
    if (got == 0) return Got::Closed;
    if (got > 0) {
      done += static_cast<std::size_t>(got);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Got::Failed;
    if (!wait_for(fd, POLLIN, deadline)) return Got::TimedOut;
  }
  return Got::Done;
}

// All bytes to a non-blocking socket before the deadline.
Got send_before(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE,
    // which by default ends the process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Got::Failed;
    if (!wait_for(fd, POLLOUT, deadline)) return Got::TimedOut;
  }
  return Got::Done;
}

std::string seconds_text(std::chrono::milliseconds d) { return fmt::format("{}", static_cast<double>(d.count()) / 1000.0); }

}  // namespace

HandoverResult send_handover_request(const fs::path& dir, HandoverKind kind, std::string_view text,
                                     const HandoverSendOptions& options) {
  if (text.size() > kMaxHandoverText)
    return {HandoverStatus::Refused, "启动请求超过 " + std::to_string(kMaxHandoverText) + " 字节，未发送"};
  auto path = instance_socket_path(dir);
  if (!path) return {HandoverStatus::NoListener, path.error().message};
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return {HandoverStatus::NoListener, "无法创建套接字: " + errno_text(errno)};
  // Closes the socket on every return path below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  const std::string waited = seconds_text(options.receive_deadline);
  // One deadline covers connecting, sending and the first answer, so these steps share the time
  // instead of each getting its own.
  const auto receive_by = Clock::now() + options.receive_deadline;
  const HandoverResult unresponsive{HandoverStatus::TimedOut,
                                    "正在运行的编辑器没有响应（" + waited + " 秒内未收下启动请求），已放弃"};
  const sockaddr_un addr = socket_address(*path);
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
    if (errno == EINTR) continue;
    // A full backlog: the editor accepts nothing (it may be stopped). Try
    // again until the deadline rather than hang in connect.
    if (errno == EAGAIN) {
      if (Clock::now() >= receive_by) return unresponsive;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    if (errno == EINPROGRESS) {
      if (!wait_for(fd, POLLOUT, receive_by)) return unresponsive;
      // Once a pending connect turns writable, SO_ERROR holds its outcome. A failure is put back
      // into errno for the tests below.
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err == 0) break;
      errno = err;
    }
    // Nobody listens yet (or any more): this start becomes an editor of its own.
    if (errno == ECONNREFUSED || errno == ENOENT) return {HandoverStatus::NoListener, {}};
    return {HandoverStatus::NoListener, "无法连接 " + path->string() + ": " + errno_text(errno)};
  }
  // Checked before sending, so the request text does not go to a process of another user.
  const auto peer = socket_peer_uid(fd);
  if (!peer || *peer != ::geteuid())
    return {HandoverStatus::NoListener,
            "套接字对端不属于当前用户（uid " + (peer ? std::to_string(*peer) : std::string("未知")) + "），已断开"};
  switch (send_before(fd, encode_handover_frame(kind, text), receive_by)) {
    case Got::Done: break;
    case Got::TimedOut: return unresponsive;
    default: return {HandoverStatus::Broken, "发送启动请求失败: " + errno_text(errno)};
  }
  auto broken = [](Got g) -> HandoverResult {
    return {HandoverStatus::Broken,
            g == Got::Closed ? "正在运行的编辑器未作答即断开了连接" : "读取应答失败: " + errno_text(errno)};
  };
  char answer = 0;
  if (const Got g = recv_exact(fd, &answer, 1, receive_by); g != Got::Done)
    return g == Got::TimedOut ? unresponsive : broken(g);
  // A 2 only confirms receipt. The final byte overwrites it and has a fresh deadline counted from
  // here, since the time already spent belongs to the receive deadline.
  if (answer == 2) {
    // The listener has the request; the window may be asking the user.
    const Got g = recv_exact(fd, &answer, 1, Clock::now() + options.apply_deadline);
    if (g == Got::TimedOut)
      return {HandoverStatus::TimedOut, "正在运行的编辑器在 " + seconds_text(options.apply_deadline) +
                                            " 秒内没有处理完启动请求（可能有对话框在等待回答），已放弃等待"};
    if (g != Got::Done) return broken(g);
  }
  // Any final byte other than 1 ends as a refusal, but a reason is read only after 0.
  if (answer != 1) {
    // The reason follows the refusal at once; without one, say nothing more.
    std::string reason;
    unsigned char size[4];
    const auto reason_by = Clock::now() + std::chrono::seconds(1);
    if (answer == 0 && recv_exact(fd, reinterpret_cast<char*>(size), 4, reason_by) == Got::Done) {
      // The length comes from the peer, so it is capped before the buffer is sized: a claim of
      // 10000 makes this read 4096 bytes.
      const std::uint32_t n = std::min<std::uint32_t>(get_u32(size), kMaxHandoverReason);
      reason.resize(n);
      if (recv_exact(fd, reason.data(), n, reason_by) != Got::Done || !utf8_valid(reason)) reason.clear();
    }
    return {HandoverStatus::Refused, reason};
  }
  if (options.wait) {
    // The listener closes the connection once the window that took the request is gone.
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      const int r = ::poll(&p, 1, static_cast<int>(kHandoverPollInterval.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) break;
      if (r == 0) continue;
      char sink[64];
      // Bytes arriving now have no meaning and are thrown away; a return of 0 is the close being
      // waited for. A hard error ends the wait too, and the result is still Accepted.
      const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) break;
    }
  }
  return {HandoverStatus::Accepted, {}};
}

// ---- listening ----

namespace {

// One answer for a connection: never blocks, as the answer is a few bytes
// into an empty buffer; a peer that went away loses it.
void send_answer(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Takes over the descriptor: it is closed after the answer, so callers must drop their entry and
// not use it again.
void refuse(int fd, std::string_view reason) {
  reason = reason.substr(0, kMaxHandoverReason);
  std::string bytes(1, '\0');
  put_u32(bytes, static_cast<std::uint32_t>(reason.size()));
  bytes.append(reason);
  send_answer(fd, bytes);
  ::close(fd);
}

}  // namespace

struct HandoverServer::Impl {
  HandoverHandler handler;
  HandoverServerOptions options;
  fs::path socket_path;
  ino_t socket_inode = 0;
  dev_t socket_device = 0;
  int listen_fd = -1;
  int wake_fd = -1;  // readable once the server stops
  int kick_fd = -1;  // readable when the delivery thread handed over watches
  std::stop_source stop;
  std::thread reader;
  std::thread delivery;
  std::atomic<bool> running{false};

  // A connection whose frame is still incomplete. bytes collects it across reads, and the deadline
  // is fixed at accept, so sending slowly does not extend it.
  struct Pending {
    int fd;
    Clock::time_point deadline;
    std::string bytes;
  };
  // Owns its descriptor: whoever removes the entry must close it.
  struct Watch {
    int fd;
    std::function<bool()> alive;
  };
  // A complete request on its way to the handler; its sender has been sent 2 and still waits for
  // the final answer.
  struct Received {
    int fd;
    HandoverFrame frame;
  };
  // The reader thread's own.
  std::vector<Pending> pending;
  std::vector<Watch> watches;
  // Between the two threads.
  std::mutex mutex;
  std::condition_variable_any queued;
  std::deque<Received> received;
  std::vector<Watch> new_watches;

  void read_loop();
  void deliver_loop();
  void accept_all();
  // False when the connection is done with (answered or handed on).
  bool read_pending(Pending& p);
  void take_watches();
  void check_watches(const std::vector<pollfd>& fds, std::size_t first);
};

HandoverServer::HandoverServer() : impl_(std::make_unique<Impl>()) {}
HandoverServer::~HandoverServer() { stop(); }

bool HandoverServer::running() const { return impl_->running.load(); }

Result<void> HandoverServer::start(const fs::path& dir, HandoverHandler handler, HandoverServerOptions options) {
  if (impl_->running) return fail("交接监听已在运行");
  auto path = instance_socket_path(dir);
  if (!path) return std::unexpected(path.error());
  // Only the lock holder binds, so a socket file found here is left from a run that ended.
  struct stat st{};
  if (::lstat(path->c_str(), &st) == 0) {
    // Anything but a socket under this name is left alone, and the start fails.
    if (!S_ISSOCK(st.st_mode)) return fail(path->string() + ": 已存在且不是套接字", EEXIST);
    if (::unlink(path->c_str()) != 0) return fail_errno(path->string(), errno);
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail_errno("socket", errno);
  const sockaddr_un addr = socket_address(*path);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    ::close(fd);
    return fail_errno(path->string(), err);
  }
  // The mode is narrowed before listen, while connects are still refused. The lstat records the
  // identity of the new file, which stop compares before removing it.
  if (::chmod(path->c_str(), 0600) != 0 || ::listen(fd, 64) != 0 || ::lstat(path->c_str(), &st) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(path->c_str());
    return fail_errno(path->string(), err);
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const int kick = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0 || kick < 0) {
    const int err = errno;
    for (int f : {fd, wake, kick})
      if (f >= 0) ::close(f);
    ::unlink(path->c_str());
    return fail_errno("eventfd", err);
  }
  if (options.expected_uid == static_cast<uid_t>(-1)) options.expected_uid = ::geteuid();
  Impl& m = *impl_;
  m.handler = std::move(handler);
  m.options = options;
  m.socket_path = *path;
  m.socket_inode = st.st_ino;
  m.socket_device = st.st_dev;
  m.listen_fd = fd;
  m.wake_fd = wake;
  m.kick_fd = kick;
  // A stop request cannot be withdrawn, so a restarted server needs a new source.
  m.stop = std::stop_source();
  // Everything above is set before the threads begin, because they read these fields without a
  // lock.
  m.running = true;
  m.reader = std::thread([&m] { m.read_loop(); });
  m.delivery = std::thread([&m] { m.deliver_loop(); });
  return {};
}

void HandoverServer::stop() {
  Impl& m = *impl_;
  // The exchange lets one caller do the teardown; later calls return at once. The handler must not
  // call this, since it runs on the delivery thread that is joined below.
  if (!m.running.exchange(false)) return;
  m.stop.request_stop();
  const std::uint64_t one = 1;
  // Wakes the reader, whose poll may have no timeout. The delivery thread is woken through the
  // condition variable, and a waiting handler sees the stop token.
  [[maybe_unused]] const ssize_t w = ::write(m.wake_fd, &one, sizeof one);
  m.queued.notify_all();
  if (m.reader.joinable()) m.reader.join();
  if (m.delivery.joinable()) m.delivery.join();
  // Both threads have ended, so their lists can be emptied here without the mutex.
  for (auto& p : m.pending) refuse(p.fd, "编辑器正在退出");
  m.pending.clear();
  for (auto& r : m.received) refuse(r.fd, "编辑器正在退出");
  m.received.clear();
  for (auto* list : {&m.watches, &m.new_watches}) {
    for (auto& w : *list) ::close(w.fd);
    list->clear();
  }
  for (int* f : {&m.listen_fd, &m.wake_fd, &m.kick_fd}) {
    ::close(*f);
    *f = -1;
  }
  // A later instance may already have put its own socket here.
  struct stat st{};
  if (::lstat(m.socket_path.c_str(), &st) == 0 && st.st_ino == m.socket_inode && st.st_dev == m.socket_device)
    ::unlink(m.socket_path.c_str());
  // Releases whatever the handler captured, now that no thread can call it.
  m.handler = nullptr;
}

void HandoverServer::Impl::read_loop() {
  while (!stop.stop_requested()) {
    // Rebuilt each round in a fixed order: wake, kick, listen, the pending connections from index
    // 3, then the watches. The code below finds results by these positions, so pending must not
    // change before its loop, and accept_all comes last.
    std::vector<pollfd> fds;
    fds.push_back({wake_fd, POLLIN, 0});
    fds.push_back({kick_fd, POLLIN, 0});
    fds.push_back({listen_fd, POLLIN, 0});
    for (const auto& p : pending) fds.push_back({p.fd, POLLIN, 0});
    const std::size_t first_watch = fds.size();
    for (const auto& w : watches) fds.push_back({w.fd, POLLIN, 0});
    // Wake for the nearest frame deadline, and to look at the watched windows.
    std::int64_t timeout = watches.empty() ? -1 : kHandoverPollInterval.count();
    const auto now = Clock::now();
    for (const auto& p : pending) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(p.deadline - now).count();
      // The smallest wait wins, and an overdue deadline gives 0. With watches the start is 100, so
      // 40 ms left gives 40 and 5000 left stays 100; without watches, -1 is replaced by 5000.
      timeout = timeout < 0 ? std::max<std::int64_t>(left, 0) : std::clamp<std::int64_t>(left, 0, timeout);
    }
    const int r = ::poll(fds.data(), fds.size(), static_cast<int>(timeout));
    if (r < 0 && errno != EINTR) {
      KLOG_ERROR(kTarget, "交接监听 poll 失败", {{"error", errno_text(errno)}});
      return;
    }
    // The wake counter is left unread, since the loop ends here and stop closes the descriptor.
    if (r > 0 && fds[0].revents) return;
    if (r > 0 && fds[1].revents) take_watches();
    check_watches(fds, first_watch);
    // Connections still sending: read what came, answer what is complete or late.
    std::vector<Pending> still;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      Pending& p = pending[i];
      // On false the descriptor has already been refused or handed on, so the entry is dropped
      // without closing it.
      if (r > 0 && fds[3 + i].revents && !read_pending(p)) continue;
      // Tested after the read, so a frame completed in this round is still taken even if its time
      // has just run out.
      if (Clock::now() >= p.deadline) {
        KLOG_WARN(kTarget, "交接请求未在时限内送完，已断开");
        refuse(p.fd, "请求未在时限内送完");
        continue;
      }
      still.push_back(std::move(p));
    }
    pending = std::move(still);
    if (r > 0 && fds[2].revents & POLLIN) accept_all();
  }
}

void HandoverServer::Impl::accept_all() {
  for (;;) {
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      // Out of descriptors: the oldest silent connection makes room; with
      // none to drop, a pause keeps the still readable socket from spinning.
      if (errno == EMFILE || errno == ENFILE) {
        if (pending.empty()) {
          std::this_thread::sleep_for(kHandoverPollInterval);
          return;
        }
        refuse(pending.front().fd, "连接过多");
        pending.erase(pending.begin());
        continue;
      }
      return;
    }
    const auto peer = socket_peer_uid(fd);
    if (!peer || *peer != options.expected_uid) {
      KLOG_WARN(kTarget, "拒绝其他用户的交接连接",
                {{"peer_uid", peer ? std::to_string(*peer) : std::string("unknown")}});
      ::close(fd);
      continue;
    }
    // New entries go to the back and each round keeps their order, so the front is the oldest.
    // Dropping it first keeps the list at 128 or fewer.
    if (pending.size() >= kMaxPendingHandovers) {
      refuse(pending.front().fd, "连接过多");
      pending.erase(pending.begin());
    }
    pending.push_back({fd, Clock::now() + options.frame_deadline, {}});
  }
}

bool HandoverServer::Impl::read_pending(Pending& p) {
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::recv(p.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) {
      const std::string reason = n == 0 ? "请求不完整" : "读取请求失败: " + errno_text(errno);
      KLOG_WARN(kTarget, "交接请求无效，已拒绝", {{"reason", reason}});
      refuse(p.fd, reason);
      return false;
    }
    p.bytes.append(buf, static_cast<std::size_t>(n));
    // The whole buffer is parsed after each read. As a bad head is refused at once, it cannot grow
    // beyond the head, 1 MiB of text and one read of 64 KiB.
    FrameProgress progress = parse_handover_frame(p.bytes);
    if (progress.refused) {
      KLOG_WARN(kTarget, "交接请求无效，已拒绝", {{"reason", *progress.refused}});
      refuse(p.fd, *progress.refused);
      return false;
    }
    if (progress.frame) {
      // Must go out before the request is queued: from then on the delivery thread may answer or
      // close this descriptor, and the 2 could arrive after the final byte.
      send_answer(p.fd, std::string_view("\2", 1));
      {
        std::lock_guard l(mutex);
        received.push_back({p.fd, std::move(*progress.frame)});
      }
      queued.notify_one();
      return false;
    }
  }
}

void HandoverServer::Impl::deliver_loop() {
  const std::stop_token token = stop.get_token();
  for (;;) {
    Received next;
    {
      std::unique_lock l(mutex);
      // The wait returns the predicate's value, so a stop ends the loop only once the queue is
      // empty. A request still queued then reaches the handler with the token already set.
      if (!queued.wait(l, token, [&] { return !received.empty(); })) return;
      next = std::move(received.front());
      received.pop_front();
    }
    // Runs without the mutex, so the reader can go on queueing while the handler waits.
    HandoverDelivery d = handler(std::move(next.frame), token);
    if (!d.accepted) {
      refuse(next.fd, d.reason.empty() ? "请求被拒绝" : d.reason);
      continue;
    }
    send_answer(next.fd, std::string_view("\1", 1));
    // The connection is closed right after the 1 when there is nothing to watch or the window is
    // already gone, which also releases a waiting sender.
    if (!d.alive || !d.alive()) {
      ::close(next.fd);
      continue;
    }
    {
      std::lock_guard l(mutex);
      new_watches.push_back({next.fd, std::move(d.alive)});
    }
    // Written after the push, so the reader finds the watch once it wakes. Without the kick, a
    // reader with no watches and no pending connections would sleep on.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(kick_fd, &one, sizeof one);
  }
}

void HandoverServer::Impl::take_watches() {
  std::uint64_t count = 0;
  // Reading resets the counter, so several kicks cost one round. It comes before the list is
  // emptied: a watch added afterwards brings a new kick and is not missed.
  [[maybe_unused]] const ssize_t n = ::read(kick_fd, &count, sizeof count);
  std::lock_guard l(mutex);
  for (auto& w : new_watches) watches.push_back(std::move(w));
  new_watches.clear();
}

void HandoverServer::Impl::check_watches(const std::vector<pollfd>& fds, std::size_t first) {
  // Polled watches are the first ones of the list; any taken in this round come after.
  std::vector<Watch> still;
  for (std::size_t i = 0; i < watches.size(); ++i) {
    bool drop = false;
    // A sender that stopped waiting closes its end; drop it.
    if (first + i < fds.size() && fds[first + i].fd == watches[i].fd && fds[first + i].revents) {
      char sink[64];
      const ssize_t n = ::recv(watches[i].fd, sink, sizeof sink, MSG_DONTWAIT);
      // Zero means the sender closed its end. Data it sent is discarded, and EINTR or EAGAIN keeps
      // the watch.
      drop = n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    // alive was first called on the delivery thread and is called here on the reader, so it must
    // work on both. It should return quickly, as the other connections wait meanwhile.
    if (drop || !watches[i].alive()) {
      ::close(watches[i].fd);
      continue;
    }
    still.push_back(std::move(watches[i]));
  }
  watches = std::move(still);
}

}  // namespace kelvra::platform::os
