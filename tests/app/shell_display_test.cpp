// The real main window under the X server: it maps frameless with its class
// and icon, shows the white stand-in frame, and a close request from the
// window system ends the loop.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "support/glib_pump.h"
#include "app/app_icon.h"
#include "app/editor_state.h"
#include "app/window/lifecycle.h"
#include "app/window/main_window.h"
#include "platform/gfx/image.h"
#include "platform/win/backend.h"
#include "platform/win/window.h"
#include "support/test_support.h"
#include "x_window.h"

namespace kelvra::test {
namespace {

namespace win = platform::win;

bool pump_until(const std::function<bool()>& done, int timeout_ms = 5000) {
  return kelvra::test::pump_glib_until(done, timeout_ms);
}

TEST(ShellDisplay, MainWindowMapsFramelessAndClosesOnTheWindowSystemsRequest) {
  UserDirsSandbox dirs;
  win::set_program_class("KelvraEditor");
  ASSERT_TRUE(win::init_window_system()) << "no X display";
  auto frames = read_ico_frames(builtin_app_icon());
  ASSERT_TRUE(frames);
  set_app_icon_frames(*frames);
  live_window_count().store(0);

  const win::Hwnd h = create_main_window(real_window_options(false));
  ASSERT_TRUE(pump_until([&] { return win::capture_window(h).has_value(); })) << "the window never mapped";
  std::optional<x_window::Found> x;
  ASSERT_TRUE(pump_until([&] { return (x = x_window::find_own_window("Kelvra")) && x->viewable; }));
  EXPECT_EQ(x->res_class, "KelvraEditor");
  EXPECT_EQ(x->icon_sizes.size(), 6u);

  // The stand-in frame: white once the window system has drawn it.
  std::optional<platform::gfx::Image> shot;
  EXPECT_TRUE(pump_until([&] {
    auto c = win::capture_window(h);
    if (c) shot = std::move(*c);
    return shot && shot->pixel(1140, 400) == 0xFFFFFFFFu;  // the right column, drawn by nothing yet
  }));
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, 1280u);
  const std::filesystem::path out = KELVRA_TEST_OUTPUT_DIR;
  std::filesystem::create_directories(out);
  ASSERT_TRUE(platform::gfx::write_png(*shot, out / "app_shell_main_window.png"));
  EXPECT_FALSE(win::is_zoomed(h));
  EXPECT_EQ(win::send_message(h, win::WM_NCHITTEST, 0, win::make_lparam(2, 400)), win::HTLEFT);

  ASSERT_TRUE(x_window::request_close(x->id));
  ASSERT_TRUE(pump_until([&] { return !win::is_window(h); })) << "the close request never arrived";
  int code = -1;
  EXPECT_TRUE(win::detail::quit_requested(&code));
  EXPECT_EQ(code, 0);
  win::detail::clear_quit();
  for (std::thread& t : take_loader_threads()) t.join();
}

}  // namespace
}  // namespace kelvra::test
