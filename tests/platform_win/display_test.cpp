// A real frameless window under the X server: input synthesized with XTest
// reaches the window procedure as the designed messages.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <functional>
#include <thread>
#include <vector>

#include "support/glib_pump.h"
#include "platform/gfx/cairo_target.h"
#include "platform/gfx/image.h"
#include "platform/win/clipboard.h"
#include "platform/win/dialogs.h"
#include "platform/win/ime.h"
#include "platform/win/window.h"
#include "x_damage.h"
#include "xtest_input.h"

using namespace kelvra::platform::win;
namespace gfx = kelvra::platform::gfx;

namespace {
// One received message. The modifier states are sampled on arrival, because by the time a test
// looks at the record the keys have been released again.
struct Seen {
  UINT msg;
  WPARAM w;
  LPARAM l;
  bool ctrl, shift;
};

// Gives each test a shown, painted and focused window. Input made with xtest_input travels through
// the X server and comes back as messages, which proc appends to seen_; tests pump until the
// expected ones are there and then inspect them with has and only. A test changes the window's
// behaviour through on_message and its drawing through `paint`. Everything runs on the test's own
// thread, so nothing arrives unless something pumps.
class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Plain keys must commit without a running input-method daemon.
    setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
    ASSERT_TRUE(init_window_system()) << "no X display";
    ASSERT_TRUE(xtest_input::open());
    WindowConfig c;
    c.title = "KelvraTest";
    c.x = 100;
    c.y = 100;
    c.width = 400;
    c.height = 300;
    c.proc = [this](Hwnd h, UINT m, WPARAM w, LPARAM l) { return proc(h, m, w, l); };
    auto h = create_window(c);
    ASSERT_TRUE(h) << h.error().message;
    hwnd_ = *h;
    show_window(hwnd_, SW_SHOW);
    // Focus and the client origin are asked for only after a first paint, when the window is known
    // to be on screen.
    ASSERT_TRUE(pump_until([&] { return painted_ > 0; })) << "window never painted";
    set_focus(hwnd_);
    ASSERT_TRUE(pump_until([&] { return has(WM_SETFOCUS); })) << "no focus";
    // client_to_screen converts the point in place, so starting from 0,0 yields the screen
    // position of the client area's corner. It is measured rather than assumed to be the requested
    // 100,100.
    origin_ = {0, 0};
    client_to_screen(hwnd_, origin_);
    // Drops the start-up messages, so a test finds only what it caused itself.
    seen_.clear();
  }
  void TearDown() override {
    // gtest runs TearDown even after a failed ASSERT in SetUp, and one test closes the window
    // itself, so there may be no window left to destroy.
    if (is_window(hwnd_)) destroy_window(hwnd_);
    pump_for(50);
    xtest_input::close();
  }

  // Records the message first, whatever happens to it later. WM_PAINT and WM_NCHITTEST are
  // answered here and never reach on_message; a hook set there replaces the default handling of
  // the others, so it has to call def_window_proc for what it does not handle.
  LRESULT proc(Hwnd h, UINT m, WPARAM w, LPARAM l) {
    seen_.push_back({m, w, l, (get_key_state(VK_CONTROL) & 0x8000) != 0, (get_key_state(VK_SHIFT) & 0x8000) != 0});
    switch (m) {
      case WM_PAINT: {
        ++painted_;
        auto rc = get_client_rect(h);
        // The target is made at the first paint, from the client size of that moment, and kept for
        // later ones. If that fails, the next paint tries again.
        if (!target_) {
          WindowTargetFactory f;
          auto t = f.create_window_render_target(hwnd_value(h), {static_cast<std::uint32_t>(rc->right),
                                                                 static_cast<std::uint32_t>(rc->bottom)}, 96);
          if (t) target_ = *t;
        }
        // A custom frame is neither resized nor cleared first, so a test can draw a small area
        // over what earlier frames left.
        if (target_ && paint) {
          target_->begin_draw();
          paint(*target_);
          target_->end_draw();
        } else if (target_) {
          // The full frame follows the current client size, which the resize test relies on for
          // its 500 pixel wide screenshot.
          target_->resize({static_cast<std::uint32_t>(rc->right), static_cast<std::uint32_t>(rc->bottom)});
          target_->begin_draw();
          target_->clear({1, 1, 1, 1});
          auto brush = *target_->create_solid_color_brush({0.07f, 0.45f, 0.33f, 1});
          target_->fill_rectangle({0, 0, static_cast<float>(rc->right), 28}, *brush);
          gfx::TextFormatParams p;
          p.size = 14;
          // Created once and shared by the later paints of all tests in this process.
          static auto factory = *gfx::create_text_factory();
          auto fmt = *factory->create_text_format(p);
          target_->draw_text(std::string_view("Kelvra 窗口 ✓"), *fmt, {10, 40, 390, 80}, *brush);
          target_->end_draw();
        }
        return 0;
      }
      case WM_NCHITTEST: {
        // Our own border zones: 8 pixels on every side.
        auto r = get_window_rect(h);
        const int x = get_x_lparam(l);
        // With window edges at 100 and 500, x = 107 is 7 pixels in and counts as the left border,
        // while 108 is client area. On the other side 492 is still client area and 493 is the
        // right border.
        if (x - r->left < 8) return HTLEFT;
        if (r->right - x < 8) return HTRIGHT;
        return HTCLIENT;
      }
      default:
        if (on_message) return on_message(h, m, w, l);
        return def_window_proc(h, m, w, l);
    }
  }

  bool pump_until(const std::function<bool()>& done, int timeout_ms = 3000) {
    return kelvra::test::pump_glib_until(done, timeout_ms);
  }
  // The condition is never true, so this pumps for the whole time; the result is of no use and is
  // dropped.
  void pump_for(int ms) {
    pump_until([] { return false; }, ms);
  }
  bool has(UINT m) const {
    for (auto& s : seen_)
      if (s.msg == m) return true;
    return false;
  }
  // Walks seen_ in the outer loop, so the result keeps the order of arrival whatever the order of
  // `kinds`. Tests depend on this when they index into it.
  std::vector<Seen> only(std::initializer_list<UINT> kinds) const {
    std::vector<Seen> out;
    for (auto& s : seen_)
      for (UINT k : kinds)
        if (s.msg == k) out.push_back(s);
    return out;
  }

  void key(unsigned long sym, bool press) { xtest_input::key(sym, press); }
  void tap(unsigned long sym) {
    key(sym, true);
    key(sym, false);
  }
  // Takes client coordinates and adds the origin measured in SetUp. After a test has moved the
  // window, origin_ would have to be measured again before this is used.
  void move_to(int cx, int cy) { xtest_input::motion(origin_.x + cx, origin_.y + cy); }
  void button(unsigned b, bool press) { xtest_input::button(b, press); }

  Hwnd hwnd_{};
  Point origin_;
  std::vector<Seen> seen_;
  int painted_ = 0;
  std::shared_ptr<gfx::RenderTarget> target_;
  std::function<LRESULT(Hwnd, UINT, WPARAM, LPARAM)> on_message;
  std::function<void(gfx::RenderTarget&)> paint;  // in place of the full frame
};
}  // namespace

TEST_F(DisplayTest, KeysBecomeVirtualKeysAndCharacters) {
  tap(xtest_input::kA);
  ASSERT_TRUE(pump_until([&] { return has(WM_CHAR); }));
  auto a = only({WM_KEYDOWN, WM_CHAR});
  // Fatal, because the lines below index the vector.
  ASSERT_GE(a.size(), 2u);
  EXPECT_EQ(a[0].msg, WM_KEYDOWN);
  EXPECT_EQ(a[0].w, 'A');
  EXPECT_EQ(a[1].msg, WM_CHAR);
  EXPECT_EQ(a[1].w, 'a');

  seen_.clear();
  key(xtest_input::kControlL, true);
  tap(xtest_input::kC);
  key(xtest_input::kControlL, false);
  // Waits for both releases, C and Control. They come after the presses, so every WM_KEYDOWN has
  // been recorded by then.
  ASSERT_TRUE(pump_until([&] { return only({WM_KEYUP}).size() >= 2; }));
  auto ctrl_c = only({WM_KEYDOWN});
  ASSERT_EQ(ctrl_c.size(), 2u);
  EXPECT_EQ(ctrl_c[0].w, VK_CONTROL);
  EXPECT_EQ(ctrl_c[1].w, 'C');
  EXPECT_TRUE(ctrl_c[1].ctrl);
  EXPECT_TRUE(only({WM_CHAR}).empty());  // Ctrl+C is a shortcut, never text

  seen_.clear();
  key(xtest_input::kShiftL, true);
  tap(xtest_input::kTab);
  key(xtest_input::kShiftL, false);
  tap(xtest_input::kReturn);
  // Three presses are expected: Shift itself at index 0, then Tab, then Return.
  ASSERT_TRUE(pump_until([&] { return only({WM_KEYDOWN}).size() >= 3; }));
  auto shift_tab = only({WM_KEYDOWN});
  EXPECT_EQ(shift_tab[1].w, VK_TAB);
  EXPECT_TRUE(shift_tab[1].shift);
  EXPECT_EQ(shift_tab[2].w, VK_RETURN);
  EXPECT_FALSE(shift_tab[2].shift);
  // Gives a stray WM_CHAR time to arrive; checking for its absence at once would prove little.
  pump_for(50);
  EXPECT_TRUE(only({WM_CHAR}).empty());  // Tab and Enter are keys only
}

TEST_F(DisplayTest, ComposedInputArrivesAsCompositionAndResult) {
  // The keyboard map need not contain a Compose key, so one is provided before it is pressed.
  ASSERT_TRUE(xtest_input::ensure_keysym(xtest_input::kMultiKey));
  pump_for(200);  // the toolkit reloads the changed keymap
  std::vector<std::string> compositions, results;
  on_message = [&](Hwnd h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_IME_COMPOSITION) {
      // `l` is a set of flags. The result is tested first, so a message carrying both flags counts
      // as a result and not as a composition.
      if (l & GCS_RESULTSTR) results.push_back(ime_get_composition_string(h, GCS_RESULTSTR).value_or("?"));
      else if (l & GCS_COMPSTR) compositions.push_back(ime_get_composition_string(h, GCS_COMPSTR).value_or("?"));
    }
    return def_window_proc(h, m, w, l);
  };
  // Compose, apostrophe, e: "é" through the input method.
  tap(xtest_input::kMultiKey);
  tap(xtest_input::kApostrophe);
  tap(xtest_input::kE);
  ASSERT_TRUE(pump_until([&] { return has(WM_IME_ENDCOMPOSITION); }));
  EXPECT_TRUE(has(WM_IME_STARTCOMPOSITION));
  EXPECT_FALSE(compositions.empty());
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], "\u00e9");
  EXPECT_TRUE(only({WM_CHAR}).empty());  // the result is not typed a second time
  // A key the input method consumes is reported as VK_PROCESSKEY instead of its own code. One such
  // key is enough here.
  bool processed = false;
  for (auto& k : only({WM_KEYDOWN})) processed = processed || k.w == VK_PROCESSKEY;
  EXPECT_TRUE(processed);

  // With the input method switched off the same keys are plain characters.
  seen_.clear();
  ASSERT_TRUE(ime_set_open_status(hwnd_, false));
  tap(xtest_input::kMultiKey);
  tap(xtest_input::kApostrophe);
  tap(xtest_input::kE);
  // Three keys but two characters: the Compose key produces no text of its own.
  ASSERT_TRUE(pump_until([&] { return only({WM_CHAR}).size() >= 2; }));
  auto chars = only({WM_CHAR});
  EXPECT_EQ(chars[0].w, static_cast<WPARAM>('\''));
  EXPECT_EQ(chars[1].w, static_cast<WPARAM>('e'));
  EXPECT_FALSE(has(WM_IME_STARTCOMPOSITION));
  ime_set_open_status(hwnd_, true);
}

TEST_F(DisplayTest, ClicksDoubleClicksAndWheelNotches) {
  move_to(50, 60);
  // The four events go out without a pause, so that the second press falls within the double-click
  // time.
  button(1, true);
  button(1, false);
  button(1, true);
  button(1, false);
  ASSERT_TRUE(pump_until([&] { return only({WM_LBUTTONUP}).size() >= 2; }));
  auto clicks = only({WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK});
  // The second press arrives as WM_LBUTTONDBLCLK in place of a second WM_LBUTTONDOWN, so two
  // clicks make four messages, not five.
  ASSERT_EQ(clicks.size(), 4u);
  EXPECT_EQ(clicks[0].msg, WM_LBUTTONDOWN);
  EXPECT_EQ(clicks[1].msg, WM_LBUTTONUP);
  EXPECT_EQ(clicks[2].msg, WM_LBUTTONDBLCLK);
  EXPECT_EQ(clicks[3].msg, WM_LBUTTONUP);
  EXPECT_EQ(get_x_lparam(clicks[0].l), 50);
  EXPECT_EQ(get_y_lparam(clicks[0].l), 60);
  // The button flags describe the state after the event: set on the press, already clear on the
  // release.
  EXPECT_TRUE(clicks[0].w & MK_LBUTTON);
  EXPECT_FALSE(clicks[1].w & MK_LBUTTON);

  seen_.clear();
  // X reports the wheel as buttons: 4 is one notch up, 5 one notch down. A notch is 120, positive
  // for up.
  button(4, true);
  button(4, false);
  button(5, true);
  button(5, false);
  ASSERT_TRUE(pump_until([&] { return only({WM_MOUSEWHEEL}).size() >= 2; }));
  auto wheel = only({WM_MOUSEWHEEL});
  EXPECT_EQ(get_wheel_delta_wparam(wheel[0].w), 120);
  EXPECT_EQ(get_wheel_delta_wparam(wheel[1].w), -120);
  // Wheel messages carry screen coordinates.
  EXPECT_EQ(get_x_lparam(wheel[0].l), origin_.x + 50);
}

// The client origin is kept between moves (asking the window system each
// time is a round trip per frame); a move brings the new one.
TEST_F(DisplayTest, TheClientOriginFollowsTheWindowWhenItMoves) {
  Point before{0, 0};
  ASSERT_TRUE(client_to_screen(hwnd_, before));
  // The two zeros are sizes, ignored because of SWP_NOSIZE. From the requested 100,100 the move to
  // 300,250 gives the differences of 200 and 150 checked below.
  set_window_pos(hwnd_, 300, 250, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  Point now{0, 0};
  // The move takes effect only once the window system reports it, so the origin is polled while
  // pumping. `now` is reset on each try because the conversion changes the point it is given.
  EXPECT_TRUE(pump_until([&] {
    now = {0, 0};
    client_to_screen(hwnd_, now);
    return now.x != before.x || now.y != before.y;
  })) << "the origin stayed at " << before.x << "," << before.y;
  EXPECT_EQ(now.x - before.x, 200);
  EXPECT_EQ(now.y - before.y, 150);
  Point back = now;
  // The opposite conversion has to use the same new origin: the client corner must come back as
  // 0,0.
  ASSERT_TRUE(screen_to_client(hwnd_, back));
  EXPECT_EQ(back.x, 0);
  EXPECT_EQ(back.y, 0);
}

TEST_F(DisplayTest, SizeTimerWorkerPostAndScreenshot) {
  set_window_pos(hwnd_, 0, 0, 500, 350, SWP_NOMOVE | SWP_NOZORDER);
  // Searches all WM_SIZE messages, since others with a different size may come before the wanted
  // one.
  ASSERT_TRUE(pump_until([&] {
    for (auto& s : only({WM_SIZE}))
      if (s.l == make_lparam(500, 350)) return true;
    return false;
  }));
  EXPECT_EQ(only({WM_SIZE}).back().w, SIZE_RESTORED);

  seen_.clear();
  ASSERT_TRUE(set_timer(hwnd_, 0xA002, 20));
  ASSERT_TRUE(pump_until([&] { return only({WM_TIMER}).size() >= 3; }));
  for (auto& t : only({WM_TIMER})) EXPECT_EQ(t.w, 0xA002u);
  kill_timer(hwnd_, 0xA002);

  std::thread::id handled_on;
  int value = 0;
  on_message = [&](Hwnd h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_APP + 14) {
      // The record's ownership travels in the LPARAM: once the post succeeds, this handler frees
      // it. If the post fails, nobody will receive it and the worker deletes it.
      std::unique_ptr<int> record(reinterpret_cast<int*>(l));
      value = *record;
      handled_on = std::this_thread::get_id();
      return 0;
    }
    return def_window_proc(h, m, w, l);
  };
  std::thread worker([&] {
    auto* record = new int(42);
    if (!post_message(hwnd_, WM_APP + 14, 0, reinterpret_cast<LPARAM>(record))) delete record;
  });
  // Joining before any pump works only because post_message does not wait for the window thread to
  // handle the message.
  worker.join();
  ASSERT_TRUE(pump_until([&] { return value == 42; }));
  EXPECT_EQ(handled_on, std::this_thread::get_id());

  invalidate_rect(hwnd_);
  const int before = painted_;
  ASSERT_TRUE(pump_until([&] { return painted_ > before; }));
  pump_for(100);
  auto shot = capture_window(hwnd_);
  ASSERT_TRUE(shot) << shot.error().message;
  EXPECT_EQ(shot->width, 500u);
  const std::uint32_t bar = shot->pixel(5, 5);  // the green bar as drawn (0.07, 0.45, 0.33)
  // The channels are the brush's fractions of 255: 0.07 gives 17.85, 0.45 gives 114.75 and 0.33
  // gives 84.15. The tolerance of 1 allows for rounding either way.
  EXPECT_NEAR(static_cast<int>(bar >> 16 & 0xFF), 18, 1);
  EXPECT_NEAR(static_cast<int>(bar >> 8 & 0xFF), 115, 1);
  EXPECT_NEAR(static_cast<int>(bar & 0xFF), 84, 1);
  // Clear of both the bar, which ends at y = 28, and the text box, which ends at y = 80.
  EXPECT_EQ(shot->pixel(250, 200), 0xFFFFFFFFu);  // white below
  std::filesystem::create_directories(KELVRA_TEST_OUTPUT_DIR);
  ASSERT_TRUE(gfx::write_png(*shot, std::filesystem::path(KELVRA_TEST_OUTPUT_DIR) / "platform_win_window.png"));
}

// A frame puts on screen only the pixels it drew, and a failed frame
// nothing: the window keeps showing the last good one.
TEST_F(DisplayTest, OnlyDrawnAreasReachTheScreenAndFailedFramesNone) {
  ASSERT_TRUE(x_damage::watch("KelvraTest"));
  pump_for(100);
  // Discards the changes reported for the frames drawn before this point, so the next take()
  // covers only the test's own.
  x_damage::take();
  // Draws one frame with `body` and returns the screen areas that changed. The pump after the
  // paint leaves time for the X server's reports to arrive.
  auto frame = [&](std::function<void(gfx::RenderTarget&)> body) {
    paint = std::move(body);
    const int before = painted_;
    invalidate_rect(hwnd_);
    EXPECT_TRUE(pump_until([&] { return painted_ > before; }));
    pump_for(150);
    return x_damage::take();
  };

  const auto red_corner = frame([](gfx::RenderTarget& t) {
    auto red = *t.create_solid_color_brush({1, 0, 0, 1});
    // The fill covers the whole window, but the clip lets through only 20 by 10 pixels, from 50,60
    // to 70,70. A larger reported area means undrawn pixels were sent as well.
    t.push_axis_aligned_clip({50, 60, 70, 70}, gfx::AntialiasMode::Aliased);
    t.fill_rectangle({0, 0, 400, 300}, *red);
    t.pop_axis_aligned_clip();
  });
  ASSERT_FALSE(red_corner.empty()) << "the frame never reached the screen";
  for (const auto& d : red_corner) {
    EXPECT_GE(d.x, 50);
    EXPECT_GE(d.y, 60);
    EXPECT_LE(d.x + d.width, 70);
    EXPECT_LE(d.y + d.height, 70);
  }

  const auto failed = frame([](gfx::RenderTarget& t) {
    auto blue = *t.create_solid_color_brush({0, 0, 1, 1});
    t.fill_rectangle({0, 0, 400, 300}, *blue);
    // Makes this frame's end_draw fail after the blue fill, so the drawing exists but must not be
    // shown.
    t.inject_end_draw_failure(gfx::D2DERR_RECREATE_TARGET);
  });
  EXPECT_TRUE(failed.empty());
  // What the window draws when asked (an expose) is the last good frame.
  auto shot = capture_window(hwnd_);
  ASSERT_TRUE(shot) << shot.error().message;
  // The first point lies in the red area, the second in the white of the frame painted during
  // SetUp. Blue at either would mean the failed frame got through.
  EXPECT_EQ(shot->pixel(55, 65), 0xFFFF0000u);
  EXPECT_EQ(shot->pixel(250, 200), 0xFFFFFFFFu);
  x_damage::close();
}

// Two distant areas of one frame reach the screen as two: what lies between
// them is neither drawn again nor reported to the X server as changed.
TEST_F(DisplayTest, DistantAreasOfAFrameReachTheScreenApart) {
  ASSERT_TRUE(x_damage::watch("KelvraTest"));
  pump_for(100);
  x_damage::take();
  paint = [](gfx::RenderTarget& t) {
    auto red = *t.create_solid_color_brush({1, 0, 0, 1});
    for (const gfx::RectF area : {gfx::RectF{10, 40, 60, 52}, gfx::RectF{300, 270, 390, 290}}) {
      t.push_axis_aligned_clip(area, gfx::AntialiasMode::Aliased);
      t.fill_rectangle({0, 0, 400, 300}, *red);
      t.pop_axis_aligned_clip();
    }
  };
  const int before = painted_;
  invalidate_rect(hwnd_);
  ASSERT_TRUE(pump_until([&] { return painted_ > before; }));
  pump_for(150);
  const auto drawn = x_damage::take();
  ASSERT_FALSE(drawn.empty()) << "the frame never reached the screen";
  int pixels = 0;
  for (const auto& d : drawn) {
    // Each rectangle must lie wholly inside one of the two areas. A single box around both, from
    // 10,40 to 390,290, fits neither.
    const bool top = d.x >= 10 && d.y >= 40 && d.x + d.width <= 60 && d.y + d.height <= 52;
    const bool bottom = d.x >= 300 && d.y >= 270 && d.x + d.width <= 390 && d.y + d.height <= 290;
    EXPECT_TRUE(top || bottom) << "drawn: " << d.x << "," << d.y << " " << d.width << "x" << d.height;
    pixels += d.width * d.height;
  }
  // At most 600 + 1800 = 2400 pixels, so sending the same area twice fails too, even though each
  // rectangle would pass on its own.
  EXPECT_LE(pixels, 50 * 12 + 90 * 20);
  auto shot = capture_window(hwnd_);
  ASSERT_TRUE(shot) << shot.error().message;
  EXPECT_EQ(shot->pixel(30, 45), 0xFFFF0000u);
  EXPECT_EQ(shot->pixel(350, 280), 0xFFFF0000u);
  EXPECT_NE(shot->pixel(200, 150), 0xFFFF0000u);
  x_damage::close();
}

// Whether `p` lies in a System V shared segment of this process (memory the
// X server reads in place).
// The process's shared segments, as address ranges.
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> shared_segments() {
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> out;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    // Linux lists System V shared memory in this table under names starting with /SYSV; other
    // mappings are skipped.
    if (line.find("/SYSV") == std::string::npos) continue;
    std::uintptr_t from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx", &from, &to) == 2) out.emplace_back(from, to);
  }
  return out;
}

// Reads the table anew on each call, so segments attached since the last call are found. The end
// address is excluded, as it is the first byte after the segment.
bool in_shared_segment(const void* p) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  return std::ranges::any_of(shared_segments(), [&](const auto& s) { return at >= s.first && at < s.second; });
}

// Counts all System V segments of the process, including those of other windows, so tests compare
// it with an earlier reading and not with a fixed size.
std::size_t shared_bytes() {
  std::size_t n = 0;
  for (const auto& [from, to] : shared_segments()) n += to - from;
  return n;
}

// The program makes its render target and draws its first frame before it
// shows the window, as the main window does.
TEST_F(DisplayTest, AFrameDrawnBeforeTheShowIsShownFromMemoryTheServerReadsInPlace) {
  WindowConfig c;
  c.title = "KelvraEarlyFrame";
  c.width = 320;
  c.height = 200;
  // Answers WM_PAINT without drawing, so the blue found later can only come from the frame
  // finished before the window was shown.
  c.proc = [](Hwnd h, UINT m, WPARAM w, LPARAM l) { return m == WM_PAINT ? 0 : def_window_proc(h, m, w, l); };
  auto h = create_window(c);
  ASSERT_TRUE(h) << h.error().message;
  bool after_paint = false;
  after_first_paint(*h, [&] { after_paint = true; });
  WindowTargetFactory f;
  auto made = f.create_window_render_target(hwnd_value(*h), {320, 200}, 96);
  ASSERT_TRUE(made) << made.error().message;
  // The factory returns the general target type; the cast is needed to reach shown_surface. It is
  // unchecked and relies on the factory making Cairo targets.
  auto target = std::static_pointer_cast<gfx::CairoRenderTarget>(*made);
  target->begin_draw();
  target->clear({0, 0, 1, 1});
  ASSERT_EQ(target->end_draw(), gfx::S_OK);
  EXPECT_FALSE(after_paint) << "ran before the window was on screen";
  show_window(*h, SW_SHOW);
  ASSERT_TRUE(pump_until([&] { return after_paint; })) << "the work waiting for the first paint never ran";
  // No second copy of the frame for the window system: the shown buffer is
  // the shared memory itself.
  EXPECT_TRUE(in_shared_segment(cairo_image_surface_get_data(target->shown_surface())));
  auto shot = capture_window(*h);
  ASSERT_TRUE(shot) << shot.error().message;
  EXPECT_EQ(shot->pixel(160, 100), 0xFF0000FFu);
  // Once the window has been drawn, later work runs at once.
  bool later = false;
  // No pump follows, so `later` can be true only if the call ran the work before returning.
  after_first_paint(*h, [&] { later = true; });
  EXPECT_TRUE(later);
  destroy_window(*h);
}

// The shown frame lives in shared memory the X server reads; a window made
// very large and then small again gives the large segment back.
TEST_F(DisplayTest, TheSharedFrameFollowsTheWindowsSizeDown) {
  WindowTargetFactory f;
  auto made = f.create_window_render_target(hwnd_value(hwnd_), {400, 300}, 96);
  ASSERT_TRUE(made) << made.error().message;
  auto target = std::static_pointer_cast<gfx::CairoRenderTarget>(*made);
  // The baseline is read before the new target draws its first frame.
  const std::size_t small = shared_bytes();
  auto frame = [&](float shade) {
    target->begin_draw();
    target->clear({shade, shade, 1, 1});
    // A failed ASSERT here leaves only the lambda; the test itself goes on with the next step.
    ASSERT_EQ(target->end_draw(), gfx::S_OK);
    pump_for(50);
  };
  frame(0);
  ASSERT_EQ(target->resize({4000, 3000}), gfx::S_OK);
  frame(0.5f);
  ASSERT_TRUE(in_shared_segment(cairo_image_surface_get_data(target->shown_surface())));
  // The large frame needs 4000 * 3000 * 4 = 48,000,000 bytes at four bytes a pixel.
  EXPECT_GT(shared_bytes(), small + std::size_t{4000} * 3000 * 4);
  ASSERT_EQ(target->resize({400, 300}), gfx::S_OK);
  frame(1);
  EXPECT_TRUE(in_shared_segment(cairo_image_surface_get_data(target->shown_surface())));
  // The limit is 16 MiB above the baseline. A 400 by 300 frame needs only 480,000 bytes, while a
  // large segment still held would exceed the limit nearly three times over.
  EXPECT_LT(shared_bytes(), small + (std::size_t{16} << 20));
}

TEST_F(DisplayTest, ModalDialogKeepsTimersAndPostsFlowing) {
  int ticks = 0;
  bool posted_seen = false;
  // This hook drives the test while message_box blocks below. The second tick posts a message, and
  // from the fourth on the dialog is answered, provided the post has arrived. The dialog can
  // therefore close only if both timers and posted messages are served while it is open.
  on_message = [&](Hwnd h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_TIMER && w == 0xA005) {
      if (++ticks == 2) post_message(h, WM_APP + 9, 0, 0);
      if (ticks >= 4 && posted_seen) {
        // Answer the dialog as the user would.
        for (GList* l0 = gtk_window_list_toplevels(), *it = l0; it; it = it->next) {
          if (GTK_IS_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data)))
            gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_YES);
          if (!it->next) g_list_free(l0);
        }
      }
      return 0;
    }
    if (m == WM_APP + 9) posted_seen = true;
    return def_window_proc(h, m, w, l);
  };
  set_timer(hwnd_, 0xA005, 20);
  // Runs its own message loop until the hook answers. If timers stood still during the dialog,
  // this call would not return.
  EXPECT_EQ(message_box(hwnd_, "确定要继续吗？", "Kelvra", MB_YESNO | MB_ICONQUESTION), IDYES);
  EXPECT_GE(ticks, 4);
  EXPECT_TRUE(posted_seen);
  kill_timer(hwnd_, 0xA005);

  ASSERT_TRUE(set_clipboard_text("剪贴板 text ✓"));
  EXPECT_EQ(get_clipboard_text(), "剪贴板 text ✓");
}

TEST_F(DisplayTest, BorderPressStartsAResizeDragAndCloseDestroys) {
  const int width_before = get_client_rect(hwnd_)->right;
  move_to(2, 150);  // inside our 8-pixel left border zone
  // The pointer has to be known to be over the border before the button goes down, or the press
  // could be judged at its old position.
  ASSERT_TRUE(pump_until([&] { return has(WM_SETCURSOR); }));
  button(1, true);
  pump_for(50);
  xtest_input::motion(origin_.x - 60, origin_.y + 150);
  pump_for(100);
  button(1, false);
  // The pointer goes from x = 2 to x = -60, which widens the window by about 62 pixels; asking for
  // more than 30 leaves room for how the drag is tracked.
  ASSERT_TRUE(pump_until([&] { return get_client_rect(hwnd_)->right > width_before + 30; }));
  EXPECT_TRUE(only({WM_LBUTTONDOWN}).empty());  // the press belonged to the border

  // WM_CLOSE from the window system reaches the default procedure.
  send_message(hwnd_, WM_CLOSE, 0, 0);
  // Checked without pumping, since send_message returns only after the procedure has handled
  // WM_CLOSE.
  EXPECT_FALSE(is_window(hwnd_));
  EXPECT_TRUE(has(WM_DESTROY));
}
