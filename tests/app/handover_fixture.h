#pragma once
// The running editor as the hand-over tests need it: this process holds the
// instance lock in a sandbox of user folders, has one fake main window whose
// procedure answers WM_COPYDATA as the shell's dispatcher does (busy while
// the state is held, else the copied-data handler), and listens.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/handover_listener.h"
#include "app/window/copy_data.h"
#include "launch_fixture.h"
#include "platform/os/single_instance.h"
#include "platform/win/fake_window.h"

namespace kelvra::test {

class HandoverWindow {
 public:
  HandoverWindow() {
    auto dir = platform::os::instance_runtime_dir();
    EXPECT_TRUE(dir);
    runtime = dir.value_or(std::filesystem::path());
    EXPECT_EQ(platform::os::acquire_instance_lock(runtime).value(), platform::os::InstanceLock::Taken);
    platform::win::FakeWindowConfig c;
    c.proc = [this](platform::win::Hwnd h, platform::win::UINT m, platform::win::WPARAM,
                    platform::win::LPARAM l) -> platform::win::LRESULT {
      if (m != platform::win::WM_COPYDATA) return 0;
      ++deliveries;
      if (borrowed) return COPYDATA_STATE_BUSY;
      if (refuse) return 0;
      return handle_copy_data(recorder.state, h, *reinterpret_cast<const platform::win::CopyDataRecord*>(l));
    };
    hwnd = platform::win::create_fake_window(c);
    recorder.state.window = hwnd;
    start_handover_listener();
    EXPECT_TRUE(handover_listener_running());
  }
  ~HandoverWindow() {
    stop_handover_listener();
    if (platform::win::is_window(hwnd)) platform::win::destroy_window(hwnd);
    platform::os::release_instance_lock();
  }

  // Runs the window thread until the future is ready.
  template <class T>
  T pump_until_ready(std::future<T>& f) {
    while (f.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) platform::win::pump_messages();
    return f.get();
  }
  void pump_for(std::chrono::milliseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
      platform::win::pump_messages();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  UserDirsSandbox dirs;  // first: the folders exist before the lock is taken
  LaunchRecorder recorder;
  std::filesystem::path runtime;
  platform::win::Hwnd hwnd{};
  bool borrowed = false;  // the window's state is held by another handler
  bool refuse = false;    // the window answers 0
  int deliveries = 0;
};

}  // namespace kelvra::test
