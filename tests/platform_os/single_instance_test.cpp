// The instance lock, the runtime folder, the frame format and the listener.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os/single_instance.h"
#include "support/test_support.h"

namespace kelvra::platform::os {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(SingleInstance, RuntimeFolderIsTheRuntimeDirWhenItIsOursElseTheCache) {
  test::UserDirsSandbox dirs;
  auto dir = instance_runtime_dir();
  ASSERT_TRUE(dir) << dir.error().message;
  EXPECT_EQ(*dir, dirs.runtime() / "Kelvra");
  EXPECT_EQ(mode_of(*dir), 0700u);

  // A Kelvra folder others may enter is not ours to trust: the cache folder is used.
  fs::permissions(*dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  auto loose = instance_runtime_dir();
  ASSERT_TRUE(loose);
  EXPECT_EQ(*loose, dirs.cache() / "Kelvra" / "run");
  EXPECT_EQ(mode_of(*loose), 0700u);

  test::ScopedEnv missing("XDG_RUNTIME_DIR", (dirs.root() / "no-such-dir").string());
  EXPECT_EQ(instance_runtime_dir().value(), dirs.cache() / "Kelvra" / "run");
  EXPECT_FALSE(fs::exists(dirs.root() / "no-such-dir")) << "the runtime folder itself is never created";

  // A cache product folder that is a file: no usable folder at all.
  test::ScopedEnv unset("XDG_RUNTIME_DIR", std::nullopt);
  fs::remove_all(dirs.cache() / "Kelvra");
  test::write_file(dirs.cache() / "Kelvra", "x");
  EXPECT_FALSE(instance_runtime_dir());
}

TEST(SingleInstance, LockIsExclusiveAcrossProcessesAndHeldUntilReleased) {
  test::TempDir dir;
  ASSERT_EQ(acquire_instance_lock(dir.path()).value(), InstanceLock::Taken);
  EXPECT_EQ(held_instance_lock_dir(), dir.path());
  EXPECT_EQ(mode_of(dir / kInstanceLockName), 0600u);
  auto child_outcome = [&] {
    const pid_t pid = ::fork();
    if (pid == 0) {
      release_instance_lock();  // the child's copy of our descriptor shares our lock; drop it
      auto r = acquire_instance_lock(dir.path());
      ::_exit(!r ? 3 : *r == InstanceLock::Busy ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WEXITSTATUS(status);
  };
  EXPECT_EQ(child_outcome(), 1) << "a second process finds the lock busy";
  release_instance_lock();
  EXPECT_FALSE(held_instance_lock_dir());
  EXPECT_EQ(child_outcome(), 0) << "once released, another process takes it";
}

TEST(SingleInstance, ALockFileThatIsALinkIsRefused) {
  test::TempDir dir;
  fs::create_symlink(dir / "elsewhere", dir / kInstanceLockName);
  EXPECT_FALSE(acquire_instance_lock(dir.path()));
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

TEST(SingleInstance, SocketPathMustFitSunPath) {
  EXPECT_TRUE(instance_socket_path("/tmp/x"));
  const fs::path deep = "/tmp/" + std::string(120, 'd');
  auto r = instance_socket_path(deep);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("套接字路径过长"), std::string::npos);
  const HandoverResult sent = send_handover_request(deep, HandoverKind::Launch, "{}", false);
  EXPECT_EQ(sent.status, HandoverStatus::NoListener);
  EXPECT_FALSE(sent.warning.empty()) << "a path too long is worth a warning";
}

// A listener whose handler records the frames and answers as told.
struct Listener {
  test::TempDir dir;
  HandoverServer server;
  std::mutex mutex;
  std::vector<HandoverFrame> frames;
  bool accept = true;
  std::string reason;
  std::shared_ptr<std::atomic<bool>> window_alive = std::make_shared<std::atomic<bool>>(true);

  explicit Listener(HandoverServerOptions options = {}) {
    auto r = server.start(
        dir.path(),
        [this](HandoverFrame f, std::stop_token) {
          std::lock_guard l(mutex);
          frames.push_back(std::move(f));
          auto alive = window_alive;
          return HandoverDelivery{accept, [alive] { return alive->load(); }, reason};
        },
        options);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
  }
  std::size_t count() {
    std::lock_guard l(mutex);
    return frames.size();
  }

  // A raw connection for malformed frames.
  int connect_raw() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = (dir / kInstanceSocketName).string();
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  }
  // The final answer byte (after the "received" byte 2, when one comes), or
  // -1 when the listener closed without one; a refusal's reason in `reason`.
  int answer_of(std::string_view bytes, bool close_after_writing = false, std::string* reason = nullptr) {
    const int fd = connect_raw();
    EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    if (close_after_writing) ::shutdown(fd, SHUT_WR);
    const int answer = final_answer(fd, reason);
    ::close(fd);
    return answer;
  }
  static int final_answer(int fd, std::string* reason = nullptr) {
    unsigned char a = 2;
    while (a == 2)
      if (::recv(fd, &a, 1, 0) != 1) return -1;
    unsigned char size[4];
    if (a == 0 && reason && ::recv(fd, size, 4, MSG_WAITALL) == 4) {
      reason->resize(size[0] | size[1] << 8 | size[2] << 16 | static_cast<std::uint32_t>(size[3]) << 24);
      if (::recv(fd, reason->data(), reason->size(), MSG_WAITALL) != static_cast<ssize_t>(reason->size()))
        reason->clear();
    }
    return a;
  }
};

std::string header(std::uint32_t kind, std::uint32_t length) {
  std::string h = encode_handover_frame(static_cast<HandoverKind>(kind), "");
  for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<char>(length >> (8 * i) & 0xFF);
  return h;
}

TEST(SingleInstance, ARequestReachesTheHandlerAndItsAnswerTheSender) {
  Listener l;
  const auto sock = l.dir / kInstanceSocketName;
  EXPECT_EQ(mode_of(sock) & 0777, 0600u);

  const HandoverResult r = send_handover_request(l.dir.path(), HandoverKind::Script, "click 1,2\n中文", false);
  EXPECT_EQ(r.status, HandoverStatus::Accepted) << r.warning;
  ASSERT_EQ(l.count(), 1u);
  EXPECT_EQ(l.frames[0].kind, HandoverKind::Script);
  EXPECT_EQ(l.frames[0].text, "click 1,2\n中文");

  // A refusal names its reason to the sender.
  l.accept = false;
  l.reason = "启动请求无法读取";
  const HandoverResult refused = send_handover_request(l.dir.path(), HandoverKind::Launch, "{}", false);
  EXPECT_EQ(refused.status, HandoverStatus::Refused);
  EXPECT_EQ(refused.warning, "启动请求无法读取");

  // Text after a NUL is not part of the request.
  l.accept = true;
  EXPECT_EQ(l.answer_of(encode_handover_frame(HandoverKind::Automation, std::string("0x800F\0tail", 11))), 1);
  ASSERT_EQ(l.count(), 3u);
  EXPECT_EQ(l.frames[2].text, "0x800F");

  l.server.stop();
  EXPECT_FALSE(fs::exists(sock)) << "stopping removes the socket";
  EXPECT_EQ(send_handover_request(l.dir.path(), HandoverKind::Launch, "{}", false).status, HandoverStatus::NoListener);
}

TEST(SingleInstance, BadFramesAreAnsweredZeroAndNeverReachTheHandler) {
  HandoverServerOptions quick;
  quick.frame_deadline = 300ms;
  Listener l(quick);
  struct Case {
    const char* name;
    std::string bytes;
    bool close_after_writing;
    std::string reason;
  } cases[] = {
      {"over 1 MiB", header(0, kMaxHandoverText + 1), false, "请求过大（1048577 字节）"},
      {"unknown kind", header(3, 2) + "{}", false, "未知的请求类型 3"},
      {"not UTF-8", encode_handover_frame(HandoverKind::Launch, "\xC3\x28"), false, "请求不是有效的 UTF-8"},
      {"partial, sender waits", header(0, 10) + "{\"pa", false, "请求未在时限内送完"},
      {"partial header, sender waits", std::string("\0\0", 2), false, "请求未在时限内送完"},
      {"partial, sender closed", header(0, 10) + "{\"pa", true, "请求不完整"},
  };
  for (const auto& c : cases) {
    std::string reason;
    EXPECT_EQ(l.answer_of(c.bytes, c.close_after_writing, &reason), 0) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
  }
  EXPECT_EQ(l.count(), 0u);
  // The listener still serves good requests afterwards; exactly 1 MiB is allowed.
  EXPECT_EQ(send_handover_request(l.dir.path(), HandoverKind::Launch, std::string(kMaxHandoverText, 'a'), false).status,
            HandoverStatus::Accepted);
  EXPECT_EQ(send_handover_request(l.dir.path(), HandoverKind::Launch, std::string(kMaxHandoverText + 1, 'a'), false)
                .status,
            HandoverStatus::Refused)
      << "the sender does not even send an oversized request";
  EXPECT_EQ(l.count(), 1u);
}

TEST(SingleInstance, AConnectionOfAnotherUserIsClosedWithoutAnAnswer) {
  HandoverServerOptions other;
  other.expected_uid = ::geteuid() + 1;  // stands in for a peer of another user
  Listener l(other);
  EXPECT_EQ(l.answer_of(encode_handover_frame(HandoverKind::Launch, "{}")), -1);
  EXPECT_EQ(l.count(), 0u);
  EXPECT_EQ(send_handover_request(l.dir.path(), HandoverKind::Launch, "{}", false).status, HandoverStatus::Broken);
}

TEST(SingleInstance, AStaleSocketIsReplacedAndCountsAsNoListener) {
  test::TempDir dir;
  {
    // A socket file left by a process that ended.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = (dir / kInstanceSocketName).string();
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  const HandoverResult before = send_handover_request(dir.path(), HandoverKind::Launch, "{}", false);
  EXPECT_EQ(before.status, HandoverStatus::NoListener);
  EXPECT_TRUE(before.warning.empty()) << "a refused connection is the ordinary case";

  HandoverServer server;
  ASSERT_TRUE(server.start(dir.path(), [](HandoverFrame, std::stop_token) { return HandoverDelivery{true, {}}; }));
  EXPECT_EQ(send_handover_request(dir.path(), HandoverKind::Launch, "{}", false).status, HandoverStatus::Accepted);

  // Something else in the socket's place is not removed.
  server.stop();
  test::write_file(dir / kInstanceSocketName, "not a socket");
  EXPECT_FALSE(server.start(dir.path(), [](HandoverFrame, std::stop_token) { return HandoverDelivery{}; }));
  EXPECT_EQ(test::read_file(dir / kInstanceSocketName), "not a socket");
}

TEST(SingleInstance, AWaitingSenderReturnsOnlyAfterTheWindowIsGone) {
  Listener l;
  std::atomic<bool> returned{false};
  HandoverResult result;
  std::thread sender([&] {
    result = send_handover_request(l.dir.path(), HandoverKind::Launch, "{}", true);
    returned = true;
  });
  while (l.count() == 0) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(400ms);  // several of the sender's polls
  EXPECT_FALSE(returned) << "the window still lives";
  *l.window_alive = false;
  sender.join();
  EXPECT_EQ(result.status, HandoverStatus::Accepted);

  // Without `wait` the sender leaves at once and the listener drops the connection.
  *l.window_alive = true;
  EXPECT_EQ(send_handover_request(l.dir.path(), HandoverKind::Launch, "{}", false).status, HandoverStatus::Accepted);
}

TEST(SingleInstance, StoppingReleasesAHandlerThatWaits) {
  test::TempDir dir;
  HandoverServer server;
  std::atomic<bool> entered{false};
  ASSERT_TRUE(server.start(dir.path(), [&](HandoverFrame, std::stop_token stop) {
    entered = true;
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait(lock, stop, [] { return false; });
    return HandoverDelivery{};
  }));
  HandoverResult result;
  std::thread sender([&] { result = send_handover_request(dir.path(), HandoverKind::Launch, "{}", false); });
  while (!entered) std::this_thread::sleep_for(5ms);
  server.stop();
  sender.join();
  EXPECT_NE(result.status, HandoverStatus::Accepted);
}

// Silent peers used to hold every later request for the frame time each, one
// after another. Now a request is served while they are still pending, and
// each of them is dropped with its reason once its own time is up.
TEST(SingleInstance, SilentPeersHoldUpNobody) {
  HandoverServerOptions options;
  options.frame_deadline = 1500ms;
  Listener l(options);
  std::vector<int> silent;
  for (int i = 0; i < 30; ++i) silent.push_back(l.connect_raw());
  std::this_thread::sleep_for(100ms);  // all of them accepted and pending

  EXPECT_EQ(send_handover_request(l.dir.path(), HandoverKind::Launch, "{}", false).status, HandoverStatus::Accepted);
  ASSERT_EQ(l.count(), 1u);
  int answered_early = 0;
  for (int fd : silent) {
    unsigned char b;
    if (::recv(fd, &b, 1, MSG_DONTWAIT) >= 0) ++answered_early;
  }
  EXPECT_EQ(answered_early, 0) << "the request was served only after silent peers were dropped";

  for (int fd : silent) {
    std::string reason;
    EXPECT_EQ(Listener::final_answer(fd, &reason), 0);
    EXPECT_EQ(reason, "请求未在时限内送完");
    ::close(fd);
  }
  EXPECT_EQ(l.count(), 1u);
}

// A sender never hangs: an editor that takes no connection or never answers,
// and a window that never applies the request, each end the wait in time.
TEST(SingleInstance, TheSenderGivesUpAfterItsDeadlines) {
  HandoverSendOptions quick;
  quick.receive_deadline = 300ms;
  quick.apply_deadline = 300ms;

  // A socket that is listened on but never served (the editor is stopped):
  // its backlog filled, so that connecting itself would block, and not.
  for (const bool fill_backlog : {false, true}) {
    SCOPED_TRACE(fill_backlog ? "full backlog" : "never accepted");
    test::TempDir dir;
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = (dir / kInstanceSocketName).string();
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(server, 0), 0);
    std::vector<int> queued;
    while (fill_backlog) {
      const int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      queued.push_back(c);
      if (::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) break;
    }
    const HandoverResult r = send_handover_request(dir.path(), HandoverKind::Launch, "{}", quick);
    EXPECT_EQ(r.status, HandoverStatus::TimedOut);
    EXPECT_NE(r.warning.find("正在运行的编辑器没有响应（0.3 秒内未收下启动请求）"), std::string::npos) << r.warning;
    for (int c : queued) ::close(c);
    ::close(server);
  }

  // The listener took the frame; the window never answers.
  test::TempDir dir;
  HandoverServer server;
  ASSERT_TRUE(server.start(dir.path(), [](HandoverFrame, std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait(lock, stop, [] { return false; });
    return HandoverDelivery{};
  }));
  const HandoverResult r = send_handover_request(dir.path(), HandoverKind::Launch, "{}", quick);
  EXPECT_EQ(r.status, HandoverStatus::TimedOut);
  EXPECT_NE(r.warning.find("0.3 秒内没有处理完启动请求"), std::string::npos) << r.warning;
  server.stop();
}

}  // namespace
}  // namespace kelvra::platform::os
