#include "platform/win/session_end.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/panic.h"
#include "platform/win/blocking_send.h"
#include "platform/win/window.h"

namespace kelvra::platform::win {

namespace {

constexpr const char* kTarget = "kelvra_win32::session";
constexpr char kTerm = 'T';
constexpr char kStop = 'S';

std::mutex g_mutex;  // start and stop
int g_pipe[2] = {-1, -1};
std::thread g_thread;
std::atomic<bool> g_ending{false};
struct sigaction g_previous{};

void on_sigterm(int) {
  const int saved = errno;
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &kTerm, 1);
  errno = saved;
}

// The next byte of the pipe within `timeout` (-1: no limit); 0 when none came.
char next_byte(int timeout_ms) {
  pollfd p{g_pipe[0], POLLIN, 0};
  for (;;) {
    const int r = ::poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return 0;
    char c = 0;
    const ssize_t n = ::read(g_pipe[0], &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return n == 1 ? c : kStop;
  }
}

void watch(std::chrono::milliseconds give_up) {
  for (;;) {
    const char c = next_byte(-1);
    if (c == kStop) return;
    if (c == kTerm) break;
  }
  g_ending = true;
  KLOG_INFO(kTarget, "收到 SIGTERM：保存并关闭所有窗口");
  const auto deadline = std::chrono::steady_clock::now() + give_up;
  bool quit_posted = false;
  for (;;) {
    const auto windows = windows_by_recent_focus();
    if (windows.empty() && !quit_posted) {
      post_quit_message(0);
      quit_posted = true;
    }
    for (Hwnd h : windows) post_message(h, WM_ENDSESSION, 1, 0);
    if (std::chrono::steady_clock::now() >= deadline) {
      KLOG_ERROR(kTarget, "窗口未能在时限内关闭，强制结束进程", {{"ms", give_up.count()}});
      log::flush();
      std::_Exit(1);
    }
    if (next_byte(100) == kStop) return;
  }
}

}  // namespace

Result<void> watch_session_end(std::chrono::milliseconds give_up) {
  std::lock_guard l(g_mutex);
  if (g_thread.joinable()) return {};
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return fail("pipe: " + errno_text(errno), errno);
  g_ending = false;
  g_thread = spawn_thread("session-end", [give_up] { watch(give_up); });
  struct sigaction sa{};
  sa.sa_handler = on_sigterm;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, &g_previous);
  return {};
}

void stop_watching_session_end() {
  std::lock_guard l(g_mutex);
  if (!g_thread.joinable()) return;
  ::sigaction(SIGTERM, &g_previous, nullptr);
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &kStop, 1);
  g_thread.join();
  for (int& fd : g_pipe) {
    ::close(fd);
    fd = -1;
  }
}

bool session_ending() { return g_ending.load(); }

}  // namespace kelvra::platform::win
