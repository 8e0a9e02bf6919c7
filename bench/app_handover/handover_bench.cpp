// The cost of handing a launch request to the running editor: a new
// connection, the peer check, the frame, the blocking WM_COPYDATA through the
// window thread's queue, parsing and applying the (empty) request, and the
// answer byte. The baseline is a plain Unix-socket echo with the same
// connection pattern (connect, 8-byte header and body out, one byte back).
// The summary prints both round trips and their ratio.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#include "support/summary_reporter.h"
#include "app/editor_state.h"
#include "app/handover_listener.h"
#include "app/window/copy_data.h"
#include "platform/os/single_instance.h"
#include "platform/win/fake_window.h"
#include "platform/win/window.h"
#include "support/bench_support.h"

namespace kelvra {
namespace {

namespace os = platform::os;
namespace win = platform::win;

const std::string kRequest = R"({"paths":[],"new_window":false,"goto":null,"wait":false})";

sockaddr_un address(const std::filesystem::path& p) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, p.c_str(), p.native().size() + 1);
  return a;
}

bool read_n(int fd, char* buf, std::size_t n) {
  for (std::size_t got = 0; got < n;) {
    const ssize_t r = ::recv(fd, buf + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// Reads one frame and answers 1, connection by connection.
class EchoServer {
 public:
  explicit EchoServer(const std::filesystem::path& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un a = address(path);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) std::abort();
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        char header[8];
        if (read_n(c, header, 8)) {
          std::uint32_t len;
          std::memcpy(&len, header + 4, 4);
          std::string body(len, '\0');
          if (read_n(c, body.data(), len)) ::send(c, "\1", 1, MSG_NOSIGNAL);
        }
        ::close(c);
      }
    });
  }
  ~EchoServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  std::thread thread_;
};

void echo_round_trip(benchmark::State& state) {
  bench::ScratchDir dir("handover-echo");
  const auto path = dir.path() / "echo.sock";
  EchoServer server(path);
  const std::string frame = os::encode_handover_frame(os::HandoverKind::Launch, kRequest);
  const sockaddr_un a = address(path);
  for (auto _ : state) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) std::abort();
    ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    char answer = 0;
    if (!read_n(fd, &answer, 1) || answer != 1) std::abort();
    ::close(fd);
  }
}

// The running editor: a window thread with one fake main window, the lock and the listener.
void handover_round_trip(benchmark::State& state) {
  bench::ScratchDir dir("handover");
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  const auto runtime = os::instance_runtime_dir();
  if (!runtime || os::acquire_instance_lock(*runtime).value_or(os::InstanceLock::Busy) != os::InstanceLock::Taken)
    std::abort();
  std::atomic<bool> ready{false};
  EditorState editor;
  std::thread window_thread([&] {
    win::FakeWindowConfig c;
    c.proc = [&](win::Hwnd h, win::UINT m, win::WPARAM, win::LPARAM l) -> win::LRESULT {
      if (m != win::WM_COPYDATA) return 0;
      return handle_copy_data(editor, h, *reinterpret_cast<const win::CopyDataRecord*>(l));
    };
    const win::Hwnd h = win::create_fake_window(c);
    editor.window = h;
    start_handover_listener();
    ready = true;
    win::run_message_loop();
    stop_handover_listener();
    win::destroy_window(h);
  });
  while (!ready) std::this_thread::yield();
  for (auto _ : state) {
    if (os::send_handover_request(*runtime, os::HandoverKind::Launch, kRequest, false).status !=
        os::HandoverStatus::Accepted)
      std::abort();
  }
  win::post_quit_message(0);
  window_thread.join();
  os::release_instance_lock();
}

}  // namespace
}  // namespace kelvra

int main(int argc, char** argv) {
  using namespace kelvra;
  benchmark::RegisterBenchmark("echo_round_trip", echo_round_trip)->Unit(benchmark::kMicrosecond)->UseRealTime();
  benchmark::RegisterBenchmark("handover_round_trip", handover_round_trip)->Unit(benchmark::kMicrosecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  bench::SummaryReporter reporter([](const bench::SummaryReporter& r) {
    const double echo = r.seconds("echo_round_trip");
    const double handover = r.seconds("handover_round_trip");
    std::printf("\nround trip: echo %.1f us, hand-over %.1f us", echo * 1e6, handover * 1e6);
    if (echo > 0) std::printf(", hand-over / echo %.2f", handover / echo);
    std::printf("\n");
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
