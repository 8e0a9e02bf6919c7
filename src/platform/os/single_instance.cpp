#include "platform/os/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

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
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  return exact ? (st.st_mode & 07777) == 0700 : (st.st_mode & 077) == 0;
}

std::mutex g_lock_mutex;
int g_lock_fd = -1;
fs::path g_lock_dir;

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}
std::uint32_t get_u32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

enum class ReadEnd { Done, Closed, TimedOut, Woken, Failed };

// Reads exactly `n` bytes before the deadline; a readable `wake_fd` ends the wait.
ReadEnd read_exact(int fd, char* buf, std::size_t n, std::chrono::steady_clock::time_point deadline, int wake_fd) {
  std::size_t done = 0;
  while (done < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ReadEnd::TimedOut;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int r = ::poll(fds, wake_fd >= 0 ? 2 : 1, static_cast<int>(std::min<std::int64_t>(left.count() + 1, 1 << 30)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return ReadEnd::Failed;
    if (r == 0) continue;
    if (wake_fd >= 0 && fds[1].revents) return ReadEnd::Woken;
    const ssize_t got = ::recv(fd, buf + done, n - done, MSG_DONTWAIT);
    if (got == 0) return ReadEnd::Closed;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return ReadEnd::Failed;
    }
    done += static_cast<std::size_t>(got);
  }
  return ReadEnd::Done;
}

Result<HandoverFrame> read_frame(int fd, std::chrono::steady_clock::time_point deadline, int wake_fd) {
  auto broken = [](ReadEnd e) {
    switch (e) {
      case ReadEnd::TimedOut: return fail("请求未在时限内送完");
      case ReadEnd::Closed: return fail("请求不完整");
      case ReadEnd::Woken: return fail("监听已停止");
      default: return fail("读取请求失败: " + errno_text(errno), errno);
    }
  };
  unsigned char header[8];
  if (const ReadEnd e = read_exact(fd, reinterpret_cast<char*>(header), sizeof header, deadline, wake_fd);
      e != ReadEnd::Done)
    return broken(e);
  const std::uint32_t kind = get_u32(header);
  const std::uint32_t length = get_u32(header + 4);
  if (kind > static_cast<std::uint32_t>(HandoverKind::Automation)) return fail("未知的请求类型 " + std::to_string(kind));
  if (length > kMaxHandoverText) return fail("请求过大（" + std::to_string(length) + " 字节）");
  HandoverFrame frame;
  frame.kind = static_cast<HandoverKind>(kind);
  frame.text.resize(length);
  if (const ReadEnd e = read_exact(fd, frame.text.data(), length, deadline, wake_fd); e != ReadEnd::Done)
    return broken(e);
  if (const auto nul = frame.text.find('\0'); nul != std::string::npos) frame.text.resize(nul);
  if (!utf8_valid(frame.text)) return fail("请求不是有效的 UTF-8");
  return frame;
}

bool send_all(int fd, std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

sockaddr_un socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return addr;
}

}  // namespace

Result<fs::path> instance_runtime_dir() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    // The runtime folder must already be a folder of ours; it is never created here.
    struct stat st{};
    if (::lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
      const fs::path dir = fs::path(runtime) / kProductFolder;
      if (ensure_private_dir(dir) && private_dir(dir, true)) return dir;
    }
  }
  const fs::path dir = product_temp_dir() / "run";
  if (auto r = ensure_private_dir(dir); !r) return std::unexpected(r.error());
  if (!private_dir(dir, false)) return fail(dir.string() + ": 目录权限过宽", EPERM);
  return dir;
}

Result<InstanceLock> acquire_instance_lock(const fs::path& dir) {
  std::lock_guard l(g_lock_mutex);
  if (g_lock_fd >= 0) {
    if (g_lock_dir == dir) return InstanceLock::Taken;
    return fail("已持有另一目录的实例锁: " + g_lock_dir.string());
  }
  const fs::path path = dir / kInstanceLockName;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return fail_errno(path.string(), errno);
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return fail(path.string() + ": 不是本用户的普通文件", EPERM);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return InstanceLock::Busy;
    return fail_errno(path.string(), err);
  }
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
  if (g_lock_fd >= 0) ::close(g_lock_fd);
  g_lock_fd = -1;
  g_lock_dir.clear();
}

Result<fs::path> instance_socket_path(const fs::path& dir) {
  const fs::path path = dir / kInstanceSocketName;
  if (path.native().size() >= sizeof(sockaddr_un{}.sun_path))
    return fail("套接字路径过长（" + std::to_string(path.native().size()) + " 字节）: " + path.string(), ENAMETOOLONG);
  return path;
}

std::string encode_handover_frame(HandoverKind kind, std::string_view text) {
  std::string out;
  out.reserve(8 + text.size());
  put_u32(out, static_cast<std::uint32_t>(kind));
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
  return out;
}

Result<HandoverFrame> read_handover_frame(int fd, std::chrono::steady_clock::time_point deadline) {
  return read_frame(fd, deadline, -1);
}

std::optional<uid_t> socket_peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
  return cred.uid;
}

// ---- sending ----

HandoverResult send_handover_request(const fs::path& dir, HandoverKind kind, std::string_view text, bool wait) {
  if (text.size() > kMaxHandoverText)
    return {HandoverStatus::Refused, "启动请求超过 " + std::to_string(kMaxHandoverText) + " 字节，未发送"};
  auto path = instance_socket_path(dir);
  if (!path) return {HandoverStatus::NoListener, path.error().message};
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {HandoverStatus::NoListener, "无法创建套接字: " + errno_text(errno)};
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  const sockaddr_un addr = socket_address(*path);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Nobody listens yet (or any more): this start becomes an editor of its own.
    if (errno == ECONNREFUSED || errno == ENOENT) return {HandoverStatus::NoListener, {}};
    return {HandoverStatus::NoListener, "无法连接 " + path->string() + ": " + errno_text(errno)};
  }
  const auto peer = socket_peer_uid(fd);
  if (!peer || *peer != ::geteuid())
    return {HandoverStatus::NoListener,
            "套接字对端不属于当前用户（uid " + (peer ? std::to_string(*peer) : std::string("未知")) + "），已断开"};
  if (!send_all(fd, encode_handover_frame(kind, text)))
    return {HandoverStatus::Broken, "发送启动请求失败: " + errno_text(errno)};
  unsigned char answer = 0;
  for (;;) {
    const ssize_t n = ::recv(fd, &answer, 1, 0);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    return {HandoverStatus::Broken, n == 0 ? "正在运行的编辑器未作答即断开了连接" : "读取应答失败: " + errno_text(errno)};
  }
  if (answer != 1) return {HandoverStatus::Refused, {}};
  if (wait) {
    // The listener closes the connection once the window that took the request is gone.
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      const int r = ::poll(&p, 1, static_cast<int>(kHandoverPollInterval.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) break;
      if (r == 0) continue;
      char sink[64];
      const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) break;
    }
  }
  return {HandoverStatus::Accepted, {}};
}

// ---- listening ----

struct HandoverServer::Impl {
  HandoverHandler handler;
  HandoverServerOptions options;
  fs::path socket_path;
  ino_t socket_inode = 0;
  dev_t socket_device = 0;
  int listen_fd = -1;
  int wake_fd = -1;
  std::stop_source stop;
  std::thread thread;
  std::atomic<bool> running{false};

  struct Watch {
    int fd;
    std::function<bool()> alive;
  };
  std::vector<Watch> watches;

  void loop();
  void serve(int fd);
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
    if (!S_ISSOCK(st.st_mode)) return fail(path->string() + ": 已存在且不是套接字", EEXIST);
    if (::unlink(path->c_str()) != 0) return fail_errno(path->string(), errno);
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail_errno("socket", errno);
  const sockaddr_un addr = socket_address(*path);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    ::close(fd);
    return fail_errno(path->string(), err);
  }
  if (::chmod(path->c_str(), 0600) != 0 || ::listen(fd, 16) != 0 || ::lstat(path->c_str(), &st) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(path->c_str());
    return fail_errno(path->string(), err);
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    const int err = errno;
    ::close(fd);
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
  m.stop = std::stop_source();
  m.running = true;
  m.thread = std::thread([&m] { m.loop(); });
  return {};
}

void HandoverServer::stop() {
  Impl& m = *impl_;
  if (!m.running.exchange(false)) return;
  m.stop.request_stop();
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t w = ::write(m.wake_fd, &one, sizeof one);
  if (m.thread.joinable()) m.thread.join();
  for (auto& w : m.watches) ::close(w.fd);
  m.watches.clear();
  ::close(m.listen_fd);
  ::close(m.wake_fd);
  m.listen_fd = m.wake_fd = -1;
  // A later instance may already have put its own socket here.
  struct stat st{};
  if (::lstat(m.socket_path.c_str(), &st) == 0 && st.st_ino == m.socket_inode && st.st_dev == m.socket_device)
    ::unlink(m.socket_path.c_str());
  m.handler = nullptr;
}

void HandoverServer::Impl::loop() {
  while (!stop.stop_requested()) {
    std::vector<pollfd> fds;
    fds.push_back({wake_fd, POLLIN, 0});
    fds.push_back({listen_fd, POLLIN, 0});
    for (const auto& w : watches) fds.push_back({w.fd, POLLIN, 0});
    const int timeout = watches.empty() ? -1 : static_cast<int>(kHandoverPollInterval.count());
    const int r = ::poll(fds.data(), fds.size(), timeout);
    if (r < 0 && errno != EINTR) {
      KLOG_ERROR(kTarget, "交接监听 poll 失败", {{"error", errno_text(errno)}});
      return;
    }
    if (fds[0].revents) return;
    // A sender that stopped waiting closes its end; drop it.
    for (std::size_t i = watches.size(); i-- > 0;) {
      bool drop = false;
      if (r > 0 && fds[2 + i].revents) {
        char sink[64];
        const ssize_t n = ::recv(watches[i].fd, sink, sizeof sink, MSG_DONTWAIT);
        drop = n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK);
      }
      if (drop || !watches[i].alive()) {
        ::close(watches[i].fd);
        watches.erase(watches.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    if (r > 0 && fds[1].revents & POLLIN) {
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) serve(fd);
    }
  }
}

void HandoverServer::Impl::serve(int fd) {
  const auto peer = socket_peer_uid(fd);
  if (!peer || *peer != options.expected_uid) {
    KLOG_WARN(kTarget, "拒绝其他用户的交接连接",
              {{"peer_uid", peer ? std::to_string(*peer) : std::string("unknown")}});
    ::close(fd);
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + options.frame_deadline;
  auto frame = read_frame(fd, deadline, wake_fd);
  if (!frame) {
    KLOG_WARN(kTarget, "交接请求无效，已拒绝", {{"reason", frame.error().message}});
    send_all(fd, std::string_view("\0", 1));
    ::close(fd);
    return;
  }
  HandoverDelivery d = handler(std::move(*frame), stop.get_token());
  const char answer = d.accepted ? 1 : 0;
  if (send_all(fd, std::string_view(&answer, 1)) && d.accepted && d.alive && d.alive()) {
    watches.push_back({fd, std::move(d.alive)});
    return;
  }
  ::close(fd);
}

}  // namespace kelvra::platform::os
