#include "platform/win/session_end.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>
#include <iterator>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/panic.h"
#include "platform/win/blocking_send.h"
#include "platform/win/window.h"

namespace kelvra::platform::win {

namespace {

constexpr const char* kTarget = "kelvra_win32::session";
constexpr char kStop = 'S';  // no signal number is this byte

// What ends a session from outside: a log-off or `kill`, the terminal that
// started the program closing, Ctrl+C and Ctrl+\ there.
constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

std::mutex g_mutex;  // start and stop
int g_pipe[2] = {-1, -1};
std::thread g_thread;
std::atomic<bool> g_ending{false};
std::atomic<bool (*)()> g_give_up{nullptr};
struct sigaction g_previous[std::size(kEndSignals)]{};

// The signal's number travels through the pipe.
void on_end_signal(int sig) {
  const int saved = errno;
  const char c = static_cast<char>(sig);
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &c, 1);
  errno = saved;
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    default: return "SIGTERM";
  }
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
  char c = 0;
  for (;;) {
    c = next_byte(-1);
    if (c == kStop) return;
    if (c != 0) break;
  }
  g_ending = true;
  KLOG_INFO(kTarget, fmt::format("收到 {}：保存并关闭所有窗口", signal_name(c)));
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
      const auto keep = g_give_up.load();
      // The held thread may hold a lock the keeping needs: should it never
      // return, the process still ends (SIGALRM's own action).
      ::alarm(static_cast<unsigned>(std::max<long long>(give_up.count() / 1000, 5)));
      const bool kept = keep && keep();
      log::flush();
      std::_Exit(kept ? 0 : 1);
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
  sa.sa_handler = on_end_signal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (std::size_t i = 0; i < std::size(kEndSignals); ++i) ::sigaction(kEndSignals[i], &sa, &g_previous[i]);
  return {};
}

void stop_watching_session_end() {
  std::lock_guard l(g_mutex);
  if (!g_thread.joinable()) return;
  for (std::size_t i = 0; i < std::size(kEndSignals); ++i) ::sigaction(kEndSignals[i], &g_previous[i], nullptr);
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &kStop, 1);
  g_thread.join();
  for (int& fd : g_pipe) {
    ::close(fd);
    fd = -1;
  }
}

bool session_ending() { return g_ending.load(); }

void set_session_give_up_handler(bool (*handler)()) { g_give_up = handler; }

}  // namespace kelvra::platform::win
