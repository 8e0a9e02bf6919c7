#pragma once
// Main windows on fake windows: temporary user folders, a manual clock that
// drives the window timers, and the later features' slots back to their
// defaults for every test.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "app/editor_state.h"
#include "app/state_cell.h"
#include "app/window/later_hooks.h"
#include "app/window/lifecycle.h"
#include "app/window/main_window.h"
#include "base/clock.h"
#include "platform/win/backend.h"
#include "platform/win/fake_window.h"
#include "platform/win/window.h"
#include "support/test_support.h"

namespace kelvra::test {

namespace win = platform::win;

// The fixed bars and the sidebar as they stand at `scale` after starting from
// the defaults (title 28, activity 32, status 16, sidebar 200 at 96 DPI).
inline void expect_bars_at_scale(const WindowLayout& l, float scale) {
  EXPECT_FLOAT_EQ(l.title_bar_height, 28 * scale);
  EXPECT_FLOAT_EQ(l.activity_bar_width, 32 * scale);
  EXPECT_FLOAT_EQ(l.status_bar_height, 16 * scale);
  EXPECT_FLOAT_EQ(l.sidebar_width, 200 * scale);
}

class ShellTest : public ::testing::Test {
 protected:
  ShellTest() {
    set_clock_for_tests(&clock);
    reset_later_hooks();
    live_window_count().store(0);
    win::detail::clear_quit();
  }
  ~ShellTest() override {
    for (win::Hwnd h : windows)
      if (win::is_window(h)) win::destroy_window(h);
    for (std::thread& t : take_loader_threads()) t.join();
    reset_later_hooks();
    win::detail::clear_quit();
    set_clock_for_tests(nullptr);
  }

  // A main window on a fake window of `dpi`, with a client area of the size
  // its placement asks for.
  win::Hwnd open(bool additional = false) {
    MainWindowOptions o;
    o.additional = additional;
    o.create_window = [this](const win::WindowConfig& c) -> Result<win::Hwnd> {
      win::FakeWindowConfig f;
      f.proc = c.proc;
      f.width = c.width;
      f.height = c.height;
      f.x = c.x == win::CW_USEDEFAULT ? 0 : c.x;
      f.y = c.y == win::CW_USEDEFAULT ? 0 : c.y;
      f.dpi = dpi;
      f.timers = &timers;
      created.push_back(c);
      const win::Hwnd h = win::create_fake_window(f);
      windows.push_back(h);
      return h;
    };
    o.monitors = [] { return std::vector<win::Rect>{{0, 0, 1920, 1080}}; };
    return create_main_window(o);
  }

  static EditorState& state_of(win::Hwnd h) { return *window_state_cell(h)->state; }

  // Runs the timers that come due within `by`, one expiry per timer and step.
  void advance(std::chrono::milliseconds by, std::chrono::milliseconds step = std::chrono::milliseconds(1000)) {
    for (auto done = std::chrono::milliseconds(0); done < by; done += step) timers.advance(std::min(step, by - done));
  }

  UserDirsSandbox dirs;
  ManualClock clock{WallTime{} + std::chrono::hours(24 * 365 * 56), SteadyTime{} + std::chrono::hours(1)};
  win::ManualTimerService timers{&clock};
  std::uint32_t dpi = 96;
  std::vector<win::Hwnd> windows;
  std::vector<win::WindowConfig> created;
};

}  // namespace kelvra::test
