// The window layer without a display: posting from threads, the order of
// delivery, timers by id on a manual clock, sizes, DPI, drops and frames.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/gfx/cairo_target.h"
#include "platform/win/clipboard.h"
#include "platform/win/drag_drop.h"
#include "platform/win/fake_window.h"
#include "platform/win/ime.h"

using namespace kelvra::platform::win;
namespace gfx = kelvra::platform::gfx;

namespace {
struct Msg {
  UINT msg;
  WPARAM w;
  LPARAM l;
};

// Gives each test a fresh 800x600 window at (100, 50) on a clock that moves only when told to.
// Messages are logged first, then go to on_message if the test has set one, otherwise to
// def_window_proc.
class FakeWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_unique<kelvra::ManualClock>();
    timers = std::make_unique<ManualTimerService>(clock.get());
    FakeWindowConfig c;
    c.width = 800;
    c.height = 600;
    c.x = 100;
    c.y = 50;
    c.timers = timers.get();
    c.proc = [this](Hwnd h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      // Logged before the handler runs, so a message is on record even when its handler kills the
      // timer or destroys the window that caused it.
      log.push_back({m, w, l});
      if (on_message) return on_message(h, m, w, l);
      return def_window_proc(h, m, w, l);
    };
    hwnd = create_fake_window(c);
    pump_messages();  // the first paint
    // Creation and first-paint messages are dropped, so a test's log holds only what the test
    // itself caused.
    log.clear();
  }
  void TearDown() override {
    // on_message is still installed here and receives WM_DESTROY after the test body has returned.
    // A handler that captures the body's locals by reference must therefore not touch them on that
    // message.
    if (is_window(hwnd)) destroy_window(hwnd);
  }
  std::vector<UINT> msgs() const {
    std::vector<UINT> out;
    for (auto& m : log) out.push_back(m.msg);
    return out;
  }
  // Declared before timers, which keeps a raw pointer to it: members are destroyed in reverse
  // order, so the clock outlives the service.
  std::unique_ptr<kelvra::ManualClock> clock;
  std::unique_ptr<ManualTimerService> timers;
  std::function<LRESULT(Hwnd, UINT, WPARAM, LPARAM)> on_message;
  std::vector<Msg> log;
  Hwnd hwnd{};
};

struct Record {
  int value;
};
}  // namespace

TEST_F(FakeWindowTest, PostedRecordsTravelFromWorkersAndFailAfterDestroy) {
  std::thread::id receiver;
  int received = 0;
  on_message = [&](Hwnd h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_APP + 7) {
      std::unique_ptr<Record> r(reinterpret_cast<Record*>(l));  // the receiver frees
      // r is dereferenced without a null check, so the worker's send with l = 0 relies on never
      // reaching this procedure.
      received += r->value;
      receiver = std::this_thread::get_id();
      return 0;
    }
    return def_window_proc(h, m, w, l);
  };
  std::thread worker([&] {
    for (int i = 1; i <= 3; ++i) {
      auto* r = new Record{i};
      // Ownership passes to the receiver only when the post succeeds; after a failure the sender
      // must delete the record.
      if (!post_message(hwnd, WM_APP + 7, 0, reinterpret_cast<LPARAM>(r))) delete r;
    }
    // Sending from another thread does not run the procedure there.
    EXPECT_EQ(send_message(hwnd, WM_APP + 7, 0, 0), 0);
  });
  worker.join();
  // The worker has finished, yet nothing has been handled: posts only queue. The pump below runs
  // the procedure on this thread, and 1 + 2 + 3 gives 6.
  EXPECT_EQ(received, 0);
  pump_messages();
  EXPECT_EQ(received, 6);
  EXPECT_EQ(receiver, std::this_thread::get_id());

  const Hwnd gone = hwnd;
  EXPECT_TRUE(destroy_window(gone));
  EXPECT_EQ(msgs().back(), WM_DESTROY);
  auto* r = new Record{5};
  EXPECT_FALSE(post_message(gone, WM_APP + 7, 0, reinterpret_cast<LPARAM>(r)));
  delete r;  // still the sender's
  EXPECT_FALSE(is_window(gone));
  EXPECT_FALSE(destroy_window(gone));
}

TEST_F(FakeWindowTest, PostedBeforePaintBeforeTimers) {
  set_timer(hwnd, 0xA002, 16);
  timers->advance(std::chrono::milliseconds(0));
  // Moving the clock directly, not through the service, makes the 16 ms timer due without firing
  // it.
  clock->advance(std::chrono::milliseconds(16));
  // Invalidated before the post on purpose: the posted message must still arrive first, so the
  // order comes from the kind of message and not from the order of calls.
  invalidate_rect(hwnd);
  post_message(hwnd, WM_APP + 3, 0, 0);
  log.clear();
  pump_messages();
  std::vector<UINT> expected{WM_APP + 3, WM_PAINT};
  // The manual service behind this window fires through advance/fire_due.
  timers->fire_due();
  expected.push_back(WM_TIMER);
  EXPECT_EQ(msgs(), expected);
  EXPECT_FALSE(fake_paint_pending(hwnd));
}

TEST_F(FakeWindowTest, TimersReArmInPlaceAndNeverQueueTwice) {
  ASSERT_TRUE(set_timer(hwnd, 0xA004, 530));
  // Nine whole periods of 530 ms fit into 5000 ms, yet a single WM_TIMER arrives: missed periods
  // collapse into one.
  timers->advance(std::chrono::milliseconds(5000));  // far past many periods
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].msg, WM_TIMER);
  EXPECT_EQ(log[0].w, 0xA004u);

  // Setting the same id again restarts it with the new period.
  set_timer(hwnd, 0xA004, 100);
  EXPECT_EQ(timers->period(hwnd, 0xA004), 100u);
  log.clear();
  // 99 ms brings nothing and one more brings the message, so the new 100 ms period counts from the
  // second set_timer call and not from the old schedule.
  timers->advance(std::chrono::milliseconds(99));
  EXPECT_TRUE(log.empty());
  timers->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(log.size(), 1u);

  // A one-shot kills itself in its handler; periods below 10 ms become 10.
  on_message = [&](Hwnd h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_TIMER && w == 0xA001) kill_timer(h, 0xA001);
    return 0;
  };
  set_timer(hwnd, 0xA001, 1);
  EXPECT_EQ(timers->period(hwnd, 0xA001), 10u);
  log.clear();
  timers->advance(std::chrono::milliseconds(10));
  // The handler killed the timer during the first 10 ms step, so this second period must add
  // nothing.
  timers->advance(std::chrono::milliseconds(10));
  std::size_t one_shots = 0;
  // Counted by id because timer 0xA004 is still armed and could log its own WM_TIMER.
  for (auto& m : log) one_shots += m.msg == WM_TIMER && m.w == 0xA001;
  EXPECT_EQ(one_shots, 1u);
  EXPECT_FALSE(timers->armed(hwnd, 0xA001));
  EXPECT_TRUE(kill_timer(hwnd, 0xA004));
  EXPECT_FALSE(kill_timer(hwnd, 0xA004));

  set_timer(hwnd, 0xA009, 30000);
  destroy_window(hwnd);
  EXPECT_FALSE(timers->armed(hwnd, 0xA009));
}

TEST_F(FakeWindowTest, SizesShowStatesAndDpiChanges) {
  show_window(hwnd, SW_MINIMIZE);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().msg, WM_SIZE);
  EXPECT_EQ(log.back().w, SIZE_MINIMIZED);
  EXPECT_TRUE(is_iconic(hwnd));
  show_window(hwnd, SW_SHOWMAXIMIZED);
  EXPECT_EQ(log.back().w, SIZE_MAXIMIZED);
  // The size travels in l, width in the low word and height in the high word. Maximized, it fills
  // the 1920x1040 work area checked below.
  EXPECT_EQ(loword(static_cast<std::uintptr_t>(log.back().l)), 1920);
  EXPECT_EQ(hiword(static_cast<std::uintptr_t>(log.back().l)), 1040);
  EXPECT_TRUE(is_zoomed(hwnd));
  show_window(hwnd, SW_RESTORE);
  EXPECT_EQ(log.back().w, SIZE_RESTORED);
  EXPECT_EQ(get_client_rect(hwnd)->right, 800);
  EXPECT_EQ(*monitor_work_area(hwnd), (Rect{0, 0, 1920, 1040}));

  // SWP_NOMOVE makes the 0, 0 position ignored. The window stays at (100, 50), which the
  // coordinate checks at the end depend on.
  set_window_pos(hwnd, 0, 0, 1000, 700, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(log.back().msg, WM_SIZE);
  EXPECT_EQ(log.back().l, make_lparam(1000, 700));
  EXPECT_TRUE(fake_paint_pending(hwnd));

  Rect seen{};
  on_message = [&](Hwnd, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_DPICHANGED) {
      EXPECT_EQ(loword(w), 144);
      // l points to the suggested rectangle, which is copied out for the checks after the call.
      seen = *reinterpret_cast<const Rect*>(l);
    }
    return 0;
  };
  fake_dpi_change(hwnd, 144);
  EXPECT_EQ(get_dpi_for_window(hwnd), 144u);
  // Going from 96 to 144 DPI scales by 1.5: 1000 x 700 becomes 1500 x 1050.
  EXPECT_EQ(seen.width(), 1500);
  EXPECT_EQ(seen.height(), 1050);

  Point p{10, 20};
  ASSERT_TRUE(client_to_screen(hwnd, p));
  // Client (10, 20) plus the window origin (100, 50) gives (110, 70). The handler did not apply
  // the suggested rectangle, so the origin is unchanged.
  EXPECT_EQ(p, (Point{110, 70}));
  ASSERT_TRUE(screen_to_client(hwnd, p));
  EXPECT_EQ(p, (Point{10, 20}));
}

TEST_F(FakeWindowTest, DefaultProcedureAndWindowSlots) {
  set_window_user_data(hwnd, 0x1234);
  EXPECT_EQ(get_window_user_data(hwnd), 0x1234);
  EXPECT_EQ(def_window_proc(hwnd, WM_ERASEBKGND, 0, 0), 1);
  EXPECT_EQ(def_window_proc(hwnd, WM_NCHITTEST, 0, 0), HTCLIENT);
  // The low word is the hit-test code and the high word the mouse message; over the left border
  // the default answers 1, meaning handled.
  EXPECT_EQ(def_window_proc(hwnd, WM_SETCURSOR, 0, make_lparam(HTLEFT, WM_MOUSEMOVE)), 1);
  EXPECT_EQ(load_cursor(IDC_IBEAM), Cursor::IBeam);
  EXPECT_EQ(load_cursor(IDC_SIZEALL), Cursor::SizeAll);

  fake_set_key_state(VK_CONTROL, true);
  // The high bit of the 16-bit state says that the key is down.
  EXPECT_TRUE(get_key_state(VK_CONTROL) & 0x8000);
  fake_set_key_state(VK_CONTROL, false);
  EXPECT_FALSE(get_key_state(VK_CONTROL) & 0x8000);

  fake_set_ime_strings(hwnd, "zhong", "中");
  EXPECT_EQ(ime_get_composition_string(hwnd, GCS_COMPSTR), "zhong");
  EXPECT_EQ(ime_get_composition_string(hwnd, GCS_RESULTSTR), "中");
  EXPECT_TRUE(ime_set_open_status(hwnd, false));
  EXPECT_FALSE(ime_get_open_status(hwnd));

  EXPECT_TRUE(set_focus(hwnd));
  EXPECT_EQ(get_focus(), hwnd);
  // No pump comes between, so set_focus delivers WM_SETFOCUS directly instead of queueing it.
  EXPECT_EQ(msgs().back(), WM_SETFOCUS);

  // WM_CLOSE left to the default destroys the window.
  send_message(hwnd, WM_CLOSE, 0, 0);
  EXPECT_FALSE(is_window(hwnd));
  EXPECT_EQ(msgs().back(), WM_DESTROY);
}

TEST_F(FakeWindowTest, FramesDrawIntoTheWindowTarget) {
  WindowTargetFactory factory;
  auto target = factory.create_window_render_target(hwnd_value(hwnd), {800, 600}, 96);
  ASSERT_TRUE(target);
  on_message = [&](Hwnd, UINT m, WPARAM, LPARAM) -> LRESULT {
    if (m == WM_PAINT) {
      // The first star unwraps the creation result, the second the pointer inside it.
      auto& t = **target;
      t.begin_draw();
      t.clear({0, 0.5f, 0, 1});
      EXPECT_EQ(t.end_draw(), gfx::S_OK);
    }
    return 0;
  };
  invalidate_rect(hwnd);
  // The invalidation is the only pending work, so exactly one message is handled.
  EXPECT_EQ(pump_messages(), 1u);
  auto shot = capture_window(hwnd);
  ASSERT_TRUE(shot);
  // Pixels read as 0xAARRGGBB: alpha 1 becomes FF, and green 0.5 * 255 = 127.5 rounds up to 0x80.
  EXPECT_EQ(shot->pixel(400, 300), 0xFF008000u);
  // A handle value that names no window must give a failed result, not a target.
  EXPECT_FALSE(factory.create_window_render_target(987654321, {1, 1}, 96));
}

TEST(DropFiles, HandlesAndUriLists) {
  // Of the four lines, the comment and the http address are skipped. Percent escapes are decoded
  // as UTF-8 bytes, so %E4%B8%AD becomes one character, and a bare \n ends a line as well as \r\n
  // does.
  const auto paths = paths_from_uri_list(
      "# comment\r\nfile:///tmp/a%20b.txt\r\nhttp://example.invalid/x\r\nfile:///home/u/%E4%B8%AD.md\n");
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], "/tmp/a b.txt");
  EXPECT_EQ(paths[1], "/home/u/中.md");
  EXPECT_EQ(paths_from_uri_list(uri_list_from_paths(paths)), paths);

  const WPARAM h = make_drop_handle({paths, {12, 34}});
  EXPECT_EQ(drag_query_file_count(h), 2u);
  EXPECT_EQ(drag_query_file(h, 1), paths[1]);
  // Two paths take indexes 0 and 1, so index 2 is the first out of range and yields no value.
  EXPECT_FALSE(drag_query_file(h, 2));
  EXPECT_EQ(drag_query_point(h), (Point{12, 34}));
  drag_finish(h);
}
