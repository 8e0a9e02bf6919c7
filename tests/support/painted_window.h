/*
 * Opens a real window for each test and paints it in two known colours, so tests can check pixels
 * and messages. SetUp creates the window, runs the GLib loop until it has painted and has the
 * focus, and then empties the message list, so a test starts with its own messages only. Messages
 * pass through proc, which records them, paints on WM_PAINT and hands the rest to on_message if a
 * test has set it.
 */
#pragma once
// A real window of ours for display tests: painted in known colours (left
// half pure red, right half pure blue), remembering every message its
// procedure receives. Header-only; the test program links GTK.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "support/glib_pump.h"
#include "platform/gfx/render_target.h"
#include "platform/win/window.h"

namespace kelvra::test {

struct SeenMessage {
  platform::win::UINT msg;
  platform::win::WPARAM w;
  platform::win::LPARAM l;
};

class PaintedWindowTest : public ::testing::Test {
 protected:
  static constexpr int kX = 120, kY = 90, kW = 400, kH = 300;

  // A failed ASSERT here skips the test body, but TearDown still runs and so has to cope with a
  // window that was never created.
  void SetUp() override {
    namespace win = platform::win;
    // Set before the window system starts, so that it is in place when GTK chooses its input
    // method.
    setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
    ASSERT_TRUE(win::init_window_system()) << "no X display";
    win::WindowConfig c;
    c.title = "KelvraPainted";
    c.x = kX;
    c.y = kY;
    c.width = kW;
    c.height = kH;
    // The callback holds a pointer to this fixture, so the window must not outlive it. TearDown
    // destroys the window for that reason.
    c.proc = [this](win::Hwnd h, win::UINT m, win::WPARAM w, win::LPARAM l) { return proc(h, m, w, l); };
    auto h = win::create_window(c);
    ASSERT_TRUE(h) << h.error().message;
    hwnd = *h;
    win::show_window(hwnd, win::SW_SHOW);
    ASSERT_TRUE(pump_until([&] { return painted > 0; })) << "window never painted";
    win::set_focus(hwnd);
    ASSERT_TRUE(pump_until([&] { return has(win::WM_SETFOCUS); })) << "no focus";
    // Late messages from showing and focusing get time to arrive before the list is emptied. The
    // painted count is not reset.
    pump_for(100);
    seen.clear();
  }
  void TearDown() override {
    // The test may have destroyed the window itself.
    if (platform::win::is_window(hwnd)) platform::win::destroy_window(hwnd);
    pump_for(50);
  }

  platform::win::LRESULT proc(platform::win::Hwnd h, platform::win::UINT m, platform::win::WPARAM w,
                              platform::win::LPARAM l) {
    namespace win = platform::win;
    seen.push_back({m, w, l});
    // A test's handler replaces the default handling and has to call def_window_proc itself where
    // it wants it. It never gets WM_PAINT.
    if (m != win::WM_PAINT) return on_message ? on_message(h, m, w, l) : win::def_window_proc(h, m, w, l);
    ++painted;
    auto rc = win::get_client_rect(h);
    const platform::gfx::SizeU size{static_cast<std::uint32_t>(rc->right), static_cast<std::uint32_t>(rc->bottom)};
    // The target is made at the first paint and reused. If that fails the paint is still counted,
    // and the next one tries again.
    if (!target) {
      win::WindowTargetFactory f;
      auto t = f.create_window_render_target(win::hwnd_value(h), size, 96);
      if (t) target = *t;
    }
    if (target) {
      target->resize(size);
      target->begin_draw();
      // The whole area becomes blue, then the left half is covered in red: at a width of 400 red
      // runs from x = 0 to 200.
      target->clear({0, 0, 1, 1});
      auto red = *target->create_solid_color_brush({1, 0, 0, 1});
      target->fill_rectangle({0, 0, static_cast<float>(rc->right) / 2, static_cast<float>(rc->bottom)}, *red);
      target->end_draw();
    }
    return 0;
  }

  bool pump_until(const std::function<bool()>& done, int timeout_ms = 3000) {
    return kelvra::test::pump_glib_until(done, timeout_ms);
  }
  void pump_for(int ms) {
    // The condition never holds, so the loop runs for the full time.
    pump_until([] { return false; }, ms);
  }
  bool has(platform::win::UINT m) const {
    for (auto& s : seen)
      if (s.msg == m) return true;
    return false;
  }
  std::vector<SeenMessage> only(platform::win::UINT m) const {
    std::vector<SeenMessage> out;
    for (auto& s : seen)
      if (s.msg == m) out.push_back(s);
    return out;
  }

  platform::win::Hwnd hwnd{};
  int painted = 0;
  std::vector<SeenMessage> seen;
  std::shared_ptr<platform::gfx::RenderTarget> target;
  std::function<platform::win::LRESULT(platform::win::Hwnd, platform::win::UINT, platform::win::WPARAM,
                                       platform::win::LPARAM)>
      on_message;
};

}  // namespace kelvra::test
