// The window's 16 ms tick runs while something only it moves on is pending
// and sleeps once nothing is: a window left alone is woken by no tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "app/terminal/terminal_session.h"
#include "app/window_layout.h"
#include "app/window/chat_input.h"
#include "app/window_timers.h"
#include "input_wiring_fixture.h"
#include "render/dirty_rects.h"

namespace kelvra::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class TickWiring : public WiringTest {
 protected:
  // Runs the window's timers (real pauses for its workers) until `done`, at most 20 s.
  bool timers_until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      advance(milliseconds(16), milliseconds(16));
      win::pump_messages();
      if (done()) return true;
      std::this_thread::sleep_for(milliseconds(2));
    }
    return false;
  }
  // Delivers posted messages only (no timer runs) until `done`, at most 20 s.
  static bool messages_until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      win::pump_messages();
      if (done()) return true;
      std::this_thread::sleep_for(milliseconds(2));
    }
    return false;
  }
  bool ticking() const { return timers.armed(hwnd, TIMER_ANIMATION); }
};

TEST_F(TickWiring, TheTickRunsWhileWorkIsPendingAndSleepsOnceItEnds) {
  // The memory store opens on its worker as the window starts.
  EXPECT_TRUE(ticking());
  wait_for_memory_store();
  advance(milliseconds(64), milliseconds(16));
  EXPECT_FALSE(ticking());
  advance(seconds(6), milliseconds(16));  // the caret's blinks and the hot-data flush
  EXPECT_FALSE(ticking());

  // A shell opened from the keyboard is polled while it starts, then sleeps
  // at its prompt; what it prints later wakes the window and is drawn.
  ScopedEnv shell{"SHELL", "/bin/sh"};
  press('J', true);
  ASSERT_TRUE(s().layout.bottom_panel_shown);
  EXPECT_TRUE(ticking());
  ASSERT_TRUE(timers_until([&] { return s().terminal.conpty && !s().terminal.line_input; }));
  ASSERT_TRUE(timers_until([&] { return !ticking(); })) << "a shell idle at its prompt keeps the tick";
  advance(seconds(2), milliseconds(16));
  EXPECT_FALSE(ticking());
  win::fake_take_drawn(hwnd);
  send_bytes(s().terminal, "sleep 0.3; echo later-$((6*7))\n");
  // The shell's output itself wakes the tick: no timer runs meanwhile.
  ASSERT_TRUE(messages_until([&] { return ticking(); })) << "output arrived and the tick slept on";
  const auto printed = [&] {
    const auto& lines = s().terminal.screen.lines;
    return std::find(lines.begin(), lines.end(), "later-42") != lines.end();
  };
  ASSERT_TRUE(timers_until(printed));
  const LayoutRect panel = bottom_panel_rect(s().layout);
  const auto drawn = win::fake_take_drawn(hwnd);
  EXPECT_TRUE(std::any_of(drawn.begin(), drawn.end(), [&](const auto& r) {
    return r.y < panel.y + panel.height && r.y + r.height > panel.y;
  })) << "the output was not drawn";
  ASSERT_TRUE(timers_until([&] { return !ticking(); }));
  send_bytes(s().terminal, "exit\n");
  ASSERT_TRUE(timers_until([&] { return !s().terminal.running; }));
  advance(milliseconds(64), milliseconds(16));
  EXPECT_FALSE(ticking());

  // A question sent in the chat: its reply streams in and names the conversation.
  frame();
  const auto box = ai_input_box_rect(s());
  ASSERT_TRUE(box);
  click(box->x + box->width / 2, box->y + box->height / 2);
  type("你好");
  press(win::VK_RETURN);
  ASSERT_EQ(s().status_text, "AI 请求已发送");
  EXPECT_TRUE(ticking());
  ASSERT_TRUE(timers_until([&] { return !s().ai.busy && s().ai.tabs[s().ai.active].title == "你好"; }));
  advance(milliseconds(64), milliseconds(16));
  EXPECT_FALSE(ticking());

  // Damage a message leaves behind asks for a frame without the tick.
  push_dirty_rect(s().dirty_rects, 0, 0, 10, 10, 1);
  win::send_message(hwnd, win::WM_NULL, 0, 0);
  win::update_window(hwnd);
  EXPECT_TRUE(s().dirty_rects.rects.empty());
  EXPECT_FALSE(ticking());
}

}  // namespace
}  // namespace kelvra::test
