// The listener delivering requests to a fake window through WM_COPYDATA: a
// request while the state is held is applied later, a waiting sender is held
// until the window closes, and a request with no window is refused.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/handover_listener.h"
#include "app/window/copy_data.h"
#include "launch_fixture.h"
#include "platform/os/single_instance.h"
#include "platform/win/fake_window.h"

namespace kelvra {
namespace {

namespace fs = std::filesystem;
namespace os = platform::os;
namespace win = platform::win;
using namespace std::chrono_literals;

// The window of a lock holder, with a procedure that answers as the shell's
// dispatcher does: busy while the state is held, else the copied-data handler.
class HandoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = os::instance_runtime_dir();
    ASSERT_TRUE(dir);
    runtime = *dir;
    ASSERT_EQ(os::acquire_instance_lock(runtime).value(), os::InstanceLock::Taken);
    open_window();
    start_handover_listener();
    ASSERT_TRUE(handover_listener_running());
    test::write_file(files / "a.txt", "line 1\nline 2\n");
  }
  void TearDown() override {
    stop_handover_listener();
    if (win::is_window(hwnd)) win::destroy_window(hwnd);
    os::release_instance_lock();
  }
  void open_window() {
    win::FakeWindowConfig c;
    c.proc = [this](win::Hwnd h, win::UINT m, win::WPARAM, win::LPARAM l) -> win::LRESULT {
      if (m != win::WM_COPYDATA) return 0;
      ++deliveries;
      if (borrowed) return COPYDATA_STATE_BUSY;
      return handle_copy_data(recorder.state, h, *reinterpret_cast<const win::CopyDataRecord*>(l));
    };
    hwnd = win::create_fake_window(c);
    recorder.state.window = hwnd;
  }
  std::future<os::HandoverResult> send(bool wait = false) {
    LaunchArgs a;
    a.paths = {(files / "a.txt").string()};
    a.go_to = GotoPosition{2, 3};
    a.wait = wait;
    return std::async(std::launch::async, [this, text = write_launch_args(a), wait] {
      return os::send_handover_request(runtime, os::HandoverKind::Launch, text, wait);
    });
  }
  // Runs the window thread until the sender has its result.
  os::HandoverResult pump_until_done(std::future<os::HandoverResult>& f) {
    while (f.wait_for(2ms) != std::future_status::ready) win::pump_messages();
    return f.get();
  }
  void pump_for(std::chrono::milliseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
      win::pump_messages();
      std::this_thread::sleep_for(2ms);
    }
  }

  test::UserDirsSandbox dirs;
  test::TempDir files;
  test::LaunchRecorder recorder;
  fs::path runtime;
  win::Hwnd hwnd{};
  bool borrowed = false;
  int deliveries = 0;
};

TEST_F(HandoverTest, ARequestIsAppliedToTheWindow) {
  auto f = send();
  EXPECT_EQ(pump_until_done(f).status, os::HandoverStatus::Accepted);
  EXPECT_EQ(recorder.files, (std::vector<fs::path>{files / "a.txt"}));
  EXPECT_EQ(recorder.state.document.caret, (TextPosition{1, 2}));

  stop_handover_listener();
  EXPECT_FALSE(fs::exists(runtime / os::kInstanceSocketName));
}

TEST_F(HandoverTest, ARequestWhileTheStateIsHeldIsAppliedWhenItIsFree) {
  borrowed = true;
  auto f = send();
  pump_for(350ms);
  EXPECT_EQ(f.wait_for(0ms), std::future_status::timeout) << "the sender waits";
  EXPECT_GE(deliveries, 2) << "delivered again while busy";
  EXPECT_TRUE(recorder.files.empty()) << "never applied while the state is held";
  borrowed = false;
  EXPECT_EQ(pump_until_done(f).status, os::HandoverStatus::Accepted);
  EXPECT_EQ(recorder.files.size(), 1u) << "applied exactly once";
}

TEST_F(HandoverTest, AWaitingSenderIsHeldUntilTheWindowCloses) {
  auto f = send(true);
  while (recorder.files.empty()) win::pump_messages();
  pump_for(300ms);
  EXPECT_EQ(f.wait_for(0ms), std::future_status::timeout);
  win::destroy_window(hwnd);
  EXPECT_EQ(pump_until_done(f).status, os::HandoverStatus::Accepted);
}

TEST_F(HandoverTest, WithoutAWindowOrWithAClosingOneTheRequestIsRefused) {
  borrowed = true;
  auto f = send();
  while (deliveries == 0) win::pump_messages();
  win::destroy_window(hwnd);  // closes while the request waits for its state
  EXPECT_EQ(pump_until_done(f).status, os::HandoverStatus::Refused);
  auto g = send();
  EXPECT_EQ(pump_until_done(g).status, os::HandoverStatus::Refused);
  EXPECT_TRUE(recorder.files.empty());
}

TEST_F(HandoverTest, StoppingAnswersARequestStillWaitingForTheWindow) {
  auto f = send();
  std::this_thread::sleep_for(50ms);  // queued for the window thread, which does not pump
  stop_handover_listener();
  EXPECT_NE(f.get().status, os::HandoverStatus::Accepted);
  win::pump_messages();
  EXPECT_EQ(deliveries, 0) << "the abandoned request never reaches the window";
}

}  // namespace
}  // namespace kelvra
