// Messages sent from other threads, the order of recent focus and the key
// pre-filter, on fake windows.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "platform/win/blocking_send.h"
#include "platform/win/fake_window.h"
#include "platform/win/key_filter.h"

using namespace kelvra::platform::win;
using namespace std::chrono_literals;

namespace {

// A fake window that records each message its procedure gets and replies with `answer`, or 0 when
// none is set. The procedure captures `this`, so the object has to stay at one address while the
// window lives.
struct Window {
  Hwnd hwnd{};
  std::vector<UINT> seen;
  std::function<LRESULT(UINT, WPARAM, LPARAM)> answer;
  Window() {
    FakeWindowConfig c;
    c.proc = [this](Hwnd, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      seen.push_back(m);
      return answer ? answer(m, w, l) : 0;
    };
    hwnd = create_fake_window(c);
  }
  ~Window() { destroy_window(hwnd); }
  bool saw(UINT m) const { return std::find(seen.begin(), seen.end(), m) != seen.end(); }
};

// Pumps the window thread until the future is ready.
template <class T>
T pump_until_ready(std::future<T>& f) {
  while (f.wait_for(1ms) != std::future_status::ready) pump_messages();
  // The future is ready, so this does not block. Without the pumping above it could wait forever,
  // since the sender itself waits for this thread to serve its message. The loop has no time
  // limit.
  return f.get();
}

TEST(BlockingSend, AnotherThreadGetsTheProcedureAnswerWithItsRecordIntact) {
  Window w;
  w.answer = [](UINT m, WPARAM, LPARAM l) -> LRESULT {
    if (m != WM_COPYDATA) return 0;
    // The record lives on the sender's stack. Reading it through the pointer works because the
    // sender stays blocked until this answer is returned.
    return static_cast<LRESULT>(reinterpret_cast<const CopyDataRecord*>(l)->bytes.size());
  };
  auto f = std::async(std::launch::async, [&] {
    CopyDataRecord r{0, "hello"};
    return send_message_blocking(w.hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&r));
  });
  EXPECT_EQ(pump_until_ready(f), 5);
  // On the window thread itself the procedure is called at once.
  w.answer = [](UINT, WPARAM, LPARAM) -> LRESULT { return 7; };
  // Nothing pumps here, so a send that queued the message and waited would never return.
  EXPECT_EQ(send_message_blocking(w.hwnd, WM_APP + 1, 0, 0), 7);
}

TEST(BlockingSend, NoAnswerWhenTheWindowGoesFirstOrTheSenderStops) {
  auto gone = std::make_unique<Window>();
  const Hwnd h = gone->hwnd;
  std::atomic<bool> queued{false};
  auto f = std::async(std::launch::async, [&] {
    queued = true;
    return send_message_blocking(h, WM_APP + 1, 0, 0);
  });
  while (!queued) std::this_thread::sleep_for(1ms);
  // `queued` is set just before the send, not after it, so the flag alone does not show that the
  // message is waiting.
  std::this_thread::sleep_for(20ms);  // let the message reach the queue
  gone.reset();                       // destroyed before any pump served it
  EXPECT_EQ(pump_until_ready(f), std::nullopt);
  EXPECT_EQ(send_message_blocking(h, WM_APP + 1, 0, 0), std::nullopt) << "a window that no longer exists";

  Window w;
  std::stop_source stop;
  auto g = std::async(std::launch::async, [&] { return send_message_blocking(w.hwnd, WM_APP + 2, 0, 0, stop.get_token()); });
  std::this_thread::sleep_for(20ms);
  stop.request_stop();
  EXPECT_EQ(g.get(), std::nullopt);  // returned without any pump
  // Serves whatever is still queued; without this pump the check below would pass even if the
  // message had been left behind.
  pump_messages();
  EXPECT_FALSE(w.saw(WM_APP + 2)) << "a message given up is never delivered";
}

TEST(BlockingSend, WindowsByRecentFocus) {
  Window a, b, c;
  EXPECT_EQ(windows_by_recent_focus(), (std::vector<Hwnd>{c.hwnd, b.hwnd, a.hwnd})) << "never focused: newest first";
  set_focus(a.hwnd);
  set_focus(b.hwnd);
  // Focused windows come first, latest first; `c`, never focused, follows them although it is the
  // newest.
  EXPECT_EQ(windows_by_recent_focus(), (std::vector<Hwnd>{b.hwnd, a.hwnd, c.hwnd}));
  destroy_window(b.hwnd);
  EXPECT_EQ(windows_by_recent_focus(), (std::vector<Hwnd>{a.hwnd, c.hwnd}));
}

TEST(KeyFilter, TakesKeysBeforeTheProcedureOnlyForItsOwnWindow) {
  Window a, b;
  std::vector<std::pair<Hwnd, bool>> filtered;
  // Returning true takes the key: fake_key_press then reports false and the procedure sees no
  // WM_KEYDOWN. Only VK_BACK is taken, so 'A' is recorded here and still reaches the window.
  set_key_filter(a.hwnd, [&](Hwnd h, const KeyPress& p) {
    filtered.push_back({h, p.composing});
    return p.vk == VK_BACK;
  });
  EXPECT_TRUE(has_key_filter(a.hwnd));
  EXPECT_FALSE(fake_key_press(a.hwnd, VK_BACK));
  EXPECT_FALSE(a.saw(WM_KEYDOWN));
  EXPECT_TRUE(fake_key_press(a.hwnd, 'A', true));
  EXPECT_TRUE(a.saw(WM_KEYDOWN));
  EXPECT_TRUE(fake_key_press(b.hwnd, VK_BACK)) << "the other window has no filter";
  // Two entries for three presses: the one sent to `b` never entered this filter. The flags mirror
  // the third argument of fake_key_press, which was true only for 'A'.
  EXPECT_EQ(filtered, (std::vector<std::pair<Hwnd, bool>>{{a.hwnd, false}, {a.hwnd, true}}));
  set_key_filter(a.hwnd, nullptr);
  EXPECT_TRUE(fake_key_press(a.hwnd, VK_BACK));
}

}  // namespace
