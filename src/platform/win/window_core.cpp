// The registry of windows, the posted-message queue, dispatch and the free
// functions of window.h that do not depend on the kind of window.
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>
#include <unordered_map>

#include "platform/win/backend.h"
#include "platform/win/blocking_send.h"
#include "platform/win/drag_drop.h"
#include "platform/win/ime.h"

namespace kelvra::platform::win {

namespace detail {

// Keeps the table of live windows and brings messages from other threads to window procedures on
// the window thread. Posting functions append to one queue under g_mutex and then wake the loop;
// run_message_loop takes entries off through deliver_posted and dispatch. A blocking send adds a
// shared BlockingSend to its entry, and sender and window thread settle through its state who acts
// next. destroy_window takes a window out of the table, after which lookups fail and its leftover
// messages are dropped. Most other functions look up the record and pass the call to its backend,
// or return a fallback when there is none.
struct BlockingSend {
  // An entry goes from Queued to Running to Answered, or from Queued to Dropped when the sender
  // gives up. Both ways out of Queued are taken under `mutex`, so exactly one side wins.
  enum class State { Queued, Running, Answered, Dropped };
  std::mutex mutex;
  std::condition_variable_any cv;
  State state = State::Queued;
  std::optional<LRESULT> answer;

  // Leaves the queued state for `to`; false when the sender gave up first.
  bool take(State to) {
    std::lock_guard l(mutex);
    if (state != State::Queued) return false;
    state = to;
    return true;
  }
  // Called only after take(Running) succeeded. An empty answer means that the window was gone
  // before its procedure could run. The lock is released before the notify so the woken sender can
  // take it at once.
  void finish(std::optional<LRESULT> a) {
    {
      std::lock_guard l(mutex);
      answer = a;
      state = State::Answered;
    }
    cv.notify_all();
  }
};

namespace {
// Also guards the wake hook and the quit flag. It is not recursive, so it is released before a
// window procedure, a release function or the wake hook runs: these may post or look up windows,
// which locks it again.
std::mutex g_mutex;  // registry, queue and focus order
std::unordered_map<std::uint64_t, std::shared_ptr<WindowRecord>> g_windows;
std::uint64_t g_next_id = 1;
std::deque<Posted> g_queue;
// Wakes run_message_loop while GTK is not ready; with GTK running, g_wake is what interrupts the
// loop. Posting therefore signals both.
std::condition_variable g_queue_cv;
void (*g_wake)() = nullptr;
bool g_quit = false;
int g_quit_code = 0;
std::thread::id g_window_thread;
std::atomic<int> g_suspend{0};
std::unordered_map<UINT, PostedRelease> g_releases;  // window thread only

// The input state from here to g_cursor is used without g_mutex and belongs to the window thread.
// g_focus_order is the exception.
std::array<std::uint8_t, 256> g_keys{};  // bit 0x80 down, bit 0x01 toggled
Point g_message_pos;
Hwnd g_cursor_window = Hwnd::None;
Hwnd g_focus_window = Hwnd::None;
// Locked, unlike g_focus_window, because windows_by_recent_focus is also called from the
// session-end thread.
std::vector<Hwnd> g_focus_order;  // most recently focused first
Hwnd g_capture_window = Hwnd::None;
Cursor g_cursor = Cursor::Arrow;
}  // namespace

Hwnd register_window(std::shared_ptr<WindowRecord> record) {
  std::lock_guard l(g_mutex);
  // The thread that registers a window while none exists becomes the window thread; send_message
  // compares against it. Once all windows are gone, the next registration decides again.
  if (g_windows.empty()) g_window_thread = std::this_thread::get_id();
  // Ids count up from 1 and are not reused, so an old handle finds nothing instead of a newer
  // window. windows_by_recent_focus also relies on this order.
  const Hwnd h = static_cast<Hwnd>(g_next_id++);
  record->hwnd = h;
  g_windows[hwnd_value(h)] = std::move(record);
  return h;
}

// Returns shared ownership, so the record stays valid for the caller even if the window is
// destroyed right after the lock is released.
std::shared_ptr<WindowRecord> find_window(Hwnd hwnd) {
  std::lock_guard l(g_mutex);
  auto it = g_windows.find(hwnd_value(hwnd));
  return it == g_windows.end() ? nullptr : it->second;
}

// A snapshot in no particular order; callers can walk it without the lock while windows come and
// go.
std::vector<std::shared_ptr<WindowRecord>> all_windows() {
  std::lock_guard l(g_mutex);
  std::vector<std::shared_ptr<WindowRecord>> out;
  for (auto& [id, r] : g_windows) out.push_back(r);
  return out;
}

// Runs the procedure on the calling thread without checking which one that is, so callers must
// make sure of it. An unknown window or an empty procedure answers 0.
LRESULT dispatch(Hwnd hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto rec = find_window(hwnd);
  if (!rec || !rec->proc) return 0;
  WndProc proc = rec->proc;  // the record may go while the procedure runs
  return proc(hwnd, msg, wparam, lparam);
}

bool queue_empty() {
  std::lock_guard l(g_mutex);
  return g_queue.empty();
}

// Delivers what was queued at the start, so a procedure that keeps posting to itself cannot hold
// the loop here. With 2 entries queued and the first posting a third, this call handles 2 and
// leaves the third for the next. The result counts deliveries, not dropped entries.
std::size_t deliver_posted() {
  std::size_t n;
  {
    std::lock_guard l(g_mutex);
    n = g_queue.size();
  }
  std::size_t delivered = 0;
  for (std::size_t i = 0; i < n; ++i) {
    Posted p;
    {
      std::lock_guard l(g_mutex);
      // A procedure may run a nested loop that drains the queue, so fewer than `n` entries can be
      // left.
      if (g_queue.empty()) break;
      p = g_queue.front();
      g_queue.pop_front();
    }
    // Messages for a window destroyed after they were posted are dropped, as
    // the system does; what they carry is freed.
    if (!find_window(p.hwnd)) {
      if (p.sync) {
        // take fails when the sender has already given up; otherwise the sender gets an empty
        // answer instead of waiting forever.
        if (p.sync->take(BlockingSend::State::Running)) p.sync->finish(std::nullopt);
      } else if (auto it = g_releases.find(p.msg); it != g_releases.end()) {
        it->second(p.msg, p.wparam, p.lparam);
      }
      continue;
    }
    if (p.sync) {
      if (!p.sync->take(BlockingSend::State::Running)) continue;  // the sender stopped waiting
      p.sync->finish(dispatch(p.hwnd, p.msg, p.wparam, p.lparam));
    } else {
      dispatch(p.hwnd, p.msg, p.wparam, p.lparam);
    }
    ++delivered;
  }
  return delivered;
}

}  // namespace detail

// A null release removes the entry, and dropped messages of that number are then discarded without
// a call. Messages sent with send_message_blocking never reach a release, since their parameters
// stay with the waiting sender.
void set_posted_release(UINT msg, PostedRelease release) {
  if (release)
    detail::g_releases[msg] = release;
  else
    detail::g_releases.erase(msg);
}

namespace detail {

void set_queue_wakeup(void (*wake)()) {
  std::lock_guard l(g_mutex);
  g_wake = wake;
}

// Writes the code even when no quit was requested, so only the return value tells whether it
// counts.
bool quit_requested(int* code) {
  std::lock_guard l(g_mutex);
  if (code) *code = g_quit_code;
  return g_quit;
}

void clear_quit() {
  std::lock_guard l(g_mutex);
  g_quit = false;
  g_quit_code = 0;
}

bool dispatch_suspended() { return g_suspend.load() > 0; }
// A count rather than a flag, so guards can nest: with two alive, ending one leaves 1 and dispatch
// stays suspended.
SuspendDispatch::SuspendDispatch() { g_suspend.fetch_add(1); }
SuspendDispatch::~SuspendDispatch() {
  g_suspend.fetch_sub(1);
  void (*wake)();
  {
    std::lock_guard l(g_mutex);
    wake = g_wake;
  }
  // Wakes the loop again because messages may have been queued during the suspension. The hook is
  // copied under the lock and called outside it.
  if (wake) wake();
}

// Changes only the down bit and leaves the toggle bit alone; set_key_toggled does the reverse.
// Codes above 255 are ignored because they lie outside the table.
void set_key_down(std::uint32_t vk, bool down) {
  if (vk > 255) return;
  if (down)
    g_keys[vk] |= 0x80;
  else
    g_keys[vk] &= static_cast<std::uint8_t>(~0x80);
}
void set_key_toggled(std::uint32_t vk, bool on) {
  if (vk > 255) return;
  if (on)
    g_keys[vk] |= 0x01;
  else
    g_keys[vk] &= static_cast<std::uint8_t>(~0x01);
}
void set_message_pos(Point p) { g_message_pos = p; }
void set_cursor_window(Hwnd hwnd) { g_cursor_window = hwnd; }
Hwnd cursor_window() { return g_cursor_window; }
void set_focus_window(Hwnd hwnd) {
  g_focus_window = hwnd;
  // Losing focus to no window keeps the order, so the window used last still comes first in
  // windows_by_recent_focus.
  if (hwnd == Hwnd::None) return;
  std::lock_guard l(g_mutex);
  // Removing the handle before inserting it keeps each window in the list once: with A, B in the
  // list, focusing B gives B, A.
  std::erase(g_focus_order, hwnd);
  g_focus_order.insert(g_focus_order.begin(), hwnd);
}
Hwnd focus_window() { return g_focus_window; }

}  // namespace detail

using namespace detail;

Result<Hwnd> create_window(const WindowConfig& config) {
  if (auto r = init_window_system(); !r) return std::unexpected(r.error());
  auto rec = std::make_shared<WindowRecord>();
  rec->proc = config.proc;
  rec->timers = &glib_timers();
  // Registered before the backend exists because the backend is built with the handle. Until it is
  // set below, backend calls on this window return their fallbacks.
  const Hwnd h = register_window(rec);
  auto backend = make_gtk_backend(h, config);
  if (!backend) {
    std::lock_guard l(g_mutex);
    // Takes the half-made window out again, so a failed creation leaves no handle that answers to
    // is_window.
    g_windows.erase(hwnd_value(h));
    return std::unexpected(backend.error());
  }
  rec->backend = std::move(*backend);
  return h;
}

bool destroy_window(Hwnd hwnd) {
  auto rec = find_window(hwnd);
  if (!rec || rec->destroying) return false;
  // Set before WM_DESTROY: a nested destroy_window from the handler returns false, and new posts
  // and timers are refused. The window is still registered during that message, so the handler can
  // read its user data and geometry.
  rec->destroying = true;
  dispatch(hwnd, WM_DESTROY, 0, 0);
  if (rec->timers) rec->timers->kill_all(hwnd);
  std::vector<std::shared_ptr<BlockingSend>> unanswered;
  {
    std::lock_guard l(g_mutex);
    g_windows.erase(hwnd_value(hwnd));
    std::erase(g_focus_order, hwnd);
    // Only blocking sends are taken out here. Ordinary posts stay queued so that deliver_posted
    // finds the window gone and runs the release that frees what they carry.
    std::erase_if(g_queue, [&](const Posted& p) {
      if (p.hwnd != hwnd || !p.sync) return false;
      unanswered.push_back(p.sync);
      return true;
    });
  }
  // Senders waiting on this window learn at once that it is gone.
  for (auto& s : unanswered)
    if (s->take(BlockingSend::State::Running)) s->finish(std::nullopt);
  if (g_capture_window == hwnd) g_capture_window = Hwnd::None;
  if (g_focus_window == hwnd) g_focus_window = Hwnd::None;
  if (g_cursor_window == hwnd) g_cursor_window = Hwnd::None;
  // Comes last, when the handle is no longer found; `rec` keeps the record and its backend alive
  // until this returns.
  if (rec->backend) rec->backend->destroy();
  return true;
}

bool is_window(Hwnd hwnd) { return find_window(hwnd) != nullptr; }

// From another thread 0 comes back without the procedure having run, which looks the same as a
// real answer of 0. Use send_message_blocking where the difference matters.
LRESULT send_message(Hwnd hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (std::this_thread::get_id() != g_window_thread) return 0;
  return dispatch(hwnd, msg, wparam, lparam);
}

bool post_message(Hwnd hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  void (*wake)();
  {
    std::lock_guard l(g_mutex);
    auto it = g_windows.find(hwnd_value(hwnd));
    // Refused as soon as destruction begins, not only once the window is out of the table. On
    // false the message was not queued, so no release will run for it.
    if (it == g_windows.end() || it->second->destroying) return false;
    g_queue.push_back({hwnd, msg, wparam, lparam});
    wake = g_wake;
  }
  g_queue_cv.notify_all();
  if (wake) wake();
  return true;
}

std::optional<LRESULT> send_message_blocking(Hwnd hwnd, UINT msg, WPARAM wparam, LPARAM lparam, std::stop_token stop) {
  auto sync = std::make_shared<BlockingSend>();
  void (*wake)();
  {
    std::unique_lock l(g_mutex);
    auto it = g_windows.find(hwnd_value(hwnd));
    if (it == g_windows.end() || it->second->destroying) return std::nullopt;
    // On the window thread the procedure is called directly: a queued entry would wait for the
    // very thread that is blocked here. The lock must go first, since dispatch takes it again.
    if (std::this_thread::get_id() == g_window_thread) {
      l.unlock();
      return dispatch(hwnd, msg, wparam, lparam);
    }
    g_queue.push_back({hwnd, msg, wparam, lparam, sync});
    wake = g_wake;
  }
  g_queue_cv.notify_all();
  if (wake) wake();
  std::unique_lock l(sync->mutex);
  // Ends on an answer or on a stop request. The state is then read under the same mutex that take
  // uses, so the window cannot start on the entry between this check and the change to Dropped.
  sync->cv.wait(l, stop, [&] { return sync->state == BlockingSend::State::Answered; });
  if (sync->state == BlockingSend::State::Queued) {
    // Given up before the window took it: the entry is skipped when its turn comes.
    sync->state = BlockingSend::State::Dropped;
    return std::nullopt;
  }
  // The procedure is running with the caller's parameters: its answer must be awaited.
  sync->cv.wait(l, [&] { return sync->state == BlockingSend::State::Answered; });
  // Empty when the window was destroyed before the message had its turn.
  return sync->answer;
}

// Focused windows come first, then those never focused, newest first. With windows 1 to 4 and a
// focus order of 2, 1 the result is 2, 1, 4, 3.
std::vector<Hwnd> windows_by_recent_focus() {
  std::lock_guard l(g_mutex);
  std::vector<Hwnd> out;
  for (Hwnd h : g_focus_order)
    if (g_windows.contains(hwnd_value(h))) out.push_back(h);
  std::vector<std::uint64_t> rest;
  for (const auto& [id, rec] : g_windows)
    if (std::find(out.begin(), out.end(), static_cast<Hwnd>(id)) == out.end()) rest.push_back(id);
  // Sorting through reverse iterators gives descending ids.
  std::sort(rest.rbegin(), rest.rend());  // ids grow with creation
  for (std::uint64_t id : rest) out.push_back(static_cast<Hwnd>(id));
  return out;
}

void set_key_filter(Hwnd hwnd, KeyFilter filter) {
  if (auto rec = find_window(hwnd)) rec->key_filter = std::move(filter);
}

bool has_key_filter(Hwnd hwnd) {
  auto rec = find_window(hwnd);
  return rec && rec->key_filter;
}

bool filter_key_press(Hwnd hwnd, const KeyPress& press) {
  auto rec = find_window(hwnd);
  if (!rec || !rec->key_filter) return false;
  KeyFilter filter = rec->key_filter;  // the filter may replace itself
  return filter(hwnd, press);
}

void post_quit_message(int code) {
  void (*wake)();
  {
    std::lock_guard l(g_mutex);
    g_quit = true;
    g_quit_code = code;
    wake = g_wake;
  }
  g_queue_cv.notify_all();
  if (wake) wake();
}

int run_message_loop() {
  int code = 0;
  for (;;) {
    if (gtk_ready()) {
      run_loop_iteration();
    } else {
      deliver_posted();
      std::unique_lock l(g_mutex);
      // The queue is checked under the lock that posting takes, so a message arriving after
      // deliver_posted is seen here or wakes the wait.
      if (!g_quit && g_queue.empty()) g_queue_cv.wait(l, [] { return g_quit || !g_queue.empty(); });
    }
    // Quit takes effect only on an empty queue: with two messages pending when it is posted, both
    // are handled first, along with anything they post in turn.
    if (queue_empty() && quit_requested(&code)) break;
  }
  // Without this reset, the next run_message_loop would end as soon as its queue was empty.
  clear_quit();
  return code;
}

LRESULT def_window_proc(Hwnd hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_CLOSE:
      destroy_window(hwnd);
      return 0;
    // The default finds no caption or borders, so a frameless window must return those hit codes
    // from its own procedure to get move and resize drags.
    case WM_NCHITTEST:
      return HTCLIENT;
    case WM_NCLBUTTONDOWN: {
      const auto hit = static_cast<LRESULT>(wparam);
      if (hit == HTCAPTION) return begin_move_drag(hwnd) ? 0 : 0;
      if (hit >= HTLEFT && hit <= HTBOTTOMRIGHT) begin_resize_drag(hwnd, hit);
      return 0;
    }
    case WM_SETCURSOR: {
      // The hit code is the low word of lparam, read as signed so that negative codes survive:
      // 0xFFFF becomes -1.
      const auto hit = static_cast<LRESULT>(static_cast<std::int16_t>(loword(static_cast<std::uintptr_t>(lparam))));
      switch (hit) {
        case HTLEFT:
        case HTRIGHT: set_cursor(Cursor::SizeWE); return 1;
        case HTTOP:
        case HTBOTTOM: set_cursor(Cursor::SizeNS); return 1;
        case HTTOPLEFT:
        case HTBOTTOMRIGHT: set_cursor(Cursor::SizeNWSE); return 1;
        case HTTOPRIGHT:
        case HTBOTTOMLEFT: set_cursor(Cursor::SizeNESW); return 1;
        case HTCLIENT: set_cursor(Cursor::Arrow); return 0;
        default: return 0;
      }
    }
    case WM_SYSKEYDOWN:
      // Posted rather than destroyed directly, so the window's own procedure sees WM_CLOSE and can
      // decide before the default above destroys it.
      if (wparam == VK_F4 && (get_key_state(VK_MENU) & 0x8000)) post_message(hwnd, WM_CLOSE, 0, 0);
      return 0;
    case WM_ERASEBKGND:
    case WM_NCACTIVATE:
      return 1;
    // WM_ENDSESSION ends up here too and closes nothing, so a window has to act on it in its own
    // procedure.
    default:
      return 0;
  }
}

bool set_timer(Hwnd hwnd, std::uintptr_t id, std::uint32_t period_ms) {
  auto rec = find_window(hwnd);
  if (!rec || !rec->timers || rec->destroying) return false;
  // A period of 0 or 3 becomes 10, one of 25 stays 25.
  rec->timers->set(hwnd, id, std::max<std::uint32_t>(period_ms, 10));
  return true;
}

bool kill_timer(Hwnd hwnd, std::uintptr_t id) {
  auto rec = find_window(hwnd);
  if (!rec || !rec->timers) return false;
  return rec->timers->kill(hwnd, id);
}

bool timer_armed(Hwnd hwnd, std::uintptr_t id) {
  auto rec = find_window(hwnd);
  return rec && rec->timers && !rec->destroying && rec->timers->armed(hwnd, id);
}

namespace {
// Runs `f` on the window's backend, or returns `fallback` when the window or its backend is
// missing. `rec` keeps both alive during the call. R is deduced from the fallback and cannot be
// void, which is why callers without a result pass and return 0.
template <class F, class R>
R with_backend(Hwnd hwnd, R fallback, F&& f) {
  auto rec = find_window(hwnd);
  if (!rec || !rec->backend) return fallback;
  return f(*rec->backend);
}
}  // namespace

void invalidate_rect(Hwnd hwnd) {
  with_backend(hwnd, 0, [](WindowBackend& b) { b.invalidate(); return 0; });
}
void update_window(Hwnd hwnd) {
  with_backend(hwnd, 0, [](WindowBackend& b) { b.update(); return 0; });
}
bool show_window(Hwnd hwnd, int cmd) { return with_backend(hwnd, false, [&](WindowBackend& b) { return b.show(cmd); }); }
bool is_zoomed(Hwnd hwnd) { return with_backend(hwnd, false, [](WindowBackend& b) { return b.zoomed(); }); }
bool is_iconic(Hwnd hwnd) { return with_backend(hwnd, false, [](WindowBackend& b) { return b.iconic(); }); }
std::optional<Rect> get_client_rect(Hwnd hwnd) {
  return with_backend(hwnd, std::optional<Rect>{}, [](WindowBackend& b) { return std::optional<Rect>(b.client_rect()); });
}
std::optional<Rect> get_window_rect(Hwnd hwnd) {
  return with_backend(hwnd, std::optional<Rect>{}, [](WindowBackend& b) { return std::optional<Rect>(b.window_rect()); });
}
bool set_window_pos(Hwnd hwnd, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, UINT flags) {
  return with_backend(hwnd, false, [&](WindowBackend& b) { return b.set_pos(x, y, w, h, flags); });
}
std::optional<Rect> monitor_rect(Hwnd hwnd) {
  return with_backend(hwnd, std::optional<Rect>{}, [](WindowBackend& b) { return b.monitor(false); });
}
std::optional<Rect> monitor_work_area(Hwnd hwnd) {
  return with_backend(hwnd, std::optional<Rect>{}, [](WindowBackend& b) { return b.monitor(true); });
}
std::uint32_t get_dpi_for_window(Hwnd hwnd) {
  // The fallback is spelled as uint32_t so that R is not deduced as int; 96 stands for a scale of
  // 1.
  return with_backend(hwnd, std::uint32_t{96}, [](WindowBackend& b) { return b.dpi(); });
}
// Adds the client area's screen origin: with origin (100, 50), client point (10, 20) becomes (110,
// 70), and screen_to_client turns it back. On false `p` is unchanged.
bool client_to_screen(Hwnd hwnd, Point& p) {
  return with_backend(hwnd, false, [&](WindowBackend& b) {
    const Point o = b.client_origin();
    p.x += o.x;
    p.y += o.y;
    return true;
  });
}
bool screen_to_client(Hwnd hwnd, Point& p) {
  return with_backend(hwnd, false, [&](WindowBackend& b) {
    const Point o = b.client_origin();
    p.x -= o.x;
    p.y -= o.y;
    return true;
  });
}
void set_window_text(Hwnd hwnd, const std::string& title) {
  with_backend(hwnd, 0, [&](WindowBackend& b) { b.set_title(title); return 0; });
}

void set_window_user_data(Hwnd hwnd, std::intptr_t value) {
  if (auto rec = find_window(hwnd)) rec->user_data = value;
}
std::intptr_t get_window_user_data(Hwnd hwnd) {
  auto rec = find_window(hwnd);
  return rec ? rec->user_data : 0;
}

bool set_focus(Hwnd hwnd) { return with_backend(hwnd, false, [](WindowBackend& b) { return b.focus(); }); }
Hwnd get_focus() { return g_focus_window; }

Hwnd set_capture(Hwnd hwnd) {
  const Hwnd previous = g_capture_window;
  // The old window lets go before the new one takes the capture; asking again for the window that
  // holds it skips the release.
  if (previous != hwnd && previous != Hwnd::None)
    with_backend(previous, false, [](WindowBackend& b) { return b.capture(false); });
  if (with_backend(hwnd, false, [](WindowBackend& b) { return b.capture(true); })) g_capture_window = hwnd;
  return previous;
}
bool release_capture() {
  const Hwnd h = g_capture_window;
  // Cleared before the backend is called, so code that runs during the release already sees no
  // capture. Releasing when nothing is captured counts as success.
  g_capture_window = Hwnd::None;
  if (h == Hwnd::None) return true;
  return with_backend(h, true, [](WindowBackend& b) { return b.capture(false); });
}
Hwnd get_capture() { return g_capture_window; }

bool begin_move_drag(Hwnd hwnd) { return with_backend(hwnd, false, [](WindowBackend& b) { return b.move_drag(); }); }
bool begin_resize_drag(Hwnd hwnd, LRESULT hit) {
  return with_backend(hwnd, false, [&](WindowBackend& b) { return b.resize_drag(hit); });
}

std::int16_t get_key_state(std::uint32_t vk) {
  if (vk > 255) return 0;
  const std::uint8_t k = g_keys[vk];
  // A key that is down and toggled gives 0x8001, which is -32767 as a signed value, so a key that
  // is down always reads as negative.
  return static_cast<std::int16_t>((k & 0x80 ? 0x8000 : 0) | (k & 0x01));
}
Point get_message_pos() { return g_message_pos; }

Cursor load_cursor(std::uint32_t idc) {
  switch (idc) {
    case IDC_ARROW: return Cursor::Arrow;
    case IDC_IBEAM: return Cursor::IBeam;
    case IDC_HAND: return Cursor::Hand;
    case IDC_SIZEWE: return Cursor::SizeWE;
    case IDC_SIZENS: return Cursor::SizeNS;
    case IDC_SIZENWSE: return Cursor::SizeNWSE;
    case IDC_SIZENESW: return Cursor::SizeNESW;
    case IDC_SIZEALL: return Cursor::SizeAll;
    default: return Cursor::None;
  }
}

Cursor set_cursor(Cursor cursor) {
  const Cursor previous = g_cursor;
  g_cursor = cursor;
  // While the mouse is captured, the capturing window gets the cursor even if the pointer is over
  // another one.
  Hwnd target = g_capture_window != Hwnd::None ? g_capture_window : g_cursor_window;
  with_backend(target, 0, [&](WindowBackend& b) { b.apply_cursor(cursor); return 0; });
  return previous;
}

void after_first_paint(Hwnd hwnd, std::function<void()> work) {
  auto rec = find_window(hwnd);
  // Without a window or backend there is no frame to wait for, so the work runs at once on the
  // calling thread.
  if (!rec || !rec->backend) return work();
  rec->backend->after_first_paint(std::move(work));
}

bool caret_blinks(Hwnd hwnd) {
  return with_backend(hwnd, true, [](WindowBackend& b) { return b.caret_blinks(); });
}

bool set_window_icon_list(Hwnd hwnd, const std::vector<gfx::Image>& icons) {
  return with_backend(hwnd, false, [&](WindowBackend& b) { return b.set_icons(icons); });
}
Result<void> set_window_icon_file(Hwnd hwnd, const std::filesystem::path& p) {
  return with_backend(hwnd, Result<void>(fail("窗口不存在")), [&](WindowBackend& b) { return b.set_icon_file(p); });
}
std::optional<std::uint64_t> add_overlay_view(Hwnd hwnd, void* native) {
  auto rec = find_window(hwnd);
  // The attach comes last in the chain, so it is tried only on a usable window, and an id is used
  // up only when it succeeds.
  if (!rec || !rec->backend || !rec->backend->overlay_attach(native)) return std::nullopt;
  // Ids are counted per window, so an overlay is identified by window and id together.
  const std::uint64_t id = rec->next_overlay++;
  rec->overlays[id] = {native, {}};
  return id;
}

namespace {
// Hands `f` the map iterator rather than the view, so that remove_overlay_view can erase the
// entry. False when the window, its backend or the id is missing.
template <class F>
bool with_overlay(Hwnd hwnd, std::uint64_t id, F&& f) {
  auto rec = find_window(hwnd);
  if (!rec || !rec->backend) return false;
  auto it = rec->overlays.find(id);
  if (it == rec->overlays.end()) return false;
  f(*rec, it);
  return true;
}
}  // namespace

bool set_overlay_view_bounds(Hwnd hwnd, std::uint64_t id, const Rect& bounds) {
  return with_overlay(hwnd, id, [&](WindowRecord& rec, auto it) {
    it->second.view.bounds = bounds;
    // The backend takes position and visibility together, so each setter passes its new value
    // along with the stored other one. Bounds set while the view is hidden are kept for when it is
    // shown.
    rec.backend->overlay_place(it->second.native, bounds, it->second.view.visible);
  });
}
bool set_overlay_view_visible(Hwnd hwnd, std::uint64_t id, bool visible) {
  return with_overlay(hwnd, id, [&](WindowRecord& rec, auto it) {
    it->second.view.visible = visible;
    rec.backend->overlay_place(it->second.native, it->second.view.bounds, visible);
  });
}
bool remove_overlay_view(Hwnd hwnd, std::uint64_t id) {
  return with_overlay(hwnd, id, [&](WindowRecord& rec, auto it) {
    // Copied first, because erasing the entry invalidates `it`.
    void* native = it->second.native;
    rec.overlays.erase(it);
    rec.backend->overlay_detach(native);
  });
}
std::optional<OverlayView> overlay_view(Hwnd hwnd, std::uint64_t id) {
  std::optional<OverlayView> out;
  with_overlay(hwnd, id, [&](WindowRecord&, auto it) { out = it->second.view; });
  return out;
}

Result<gfx::Image> capture_window(Hwnd hwnd) {
  return with_backend(hwnd, Result<gfx::Image>(fail("窗口不存在")), [](WindowBackend& b) { return b.capture_image(); });
}

Result<std::shared_ptr<gfx::RenderTarget>> WindowTargetFactory::create_window_render_target(std::uint64_t window,
                                                                                           gfx::SizeU pixel_size,
                                                                                           float dpi) {
  auto rec = find_window(static_cast<Hwnd>(window));
  if (!rec || !rec->backend) return fail("窗口不存在", static_cast<int>(gfx::E_INVALIDARG));
  auto target = std::make_shared<gfx::CairoRenderTarget>(pixel_size, dpi);
  // Backend and caller share one target, so what the caller draws is what the window presents.
  rec->backend->attach_target(target);
  return std::shared_ptr<gfx::RenderTarget>(target);
}

// ---- input method ----

std::optional<std::string> ime_get_composition_string(Hwnd hwnd, LPARAM which) {
  return with_backend(hwnd, std::optional<std::string>{}, [&](WindowBackend& b) { return b.ime_string(which); });
}
bool ime_set_composition_window(Hwnd hwnd, Point caret_screen) {
  Point p = caret_screen;
  // The caret arrives in screen pixels but the backend wants client pixels. The last argument of
  // ime_position tells the composition window (false) from the candidate window (true).
  if (!screen_to_client(hwnd, p)) return false;
  return with_backend(hwnd, false, [&](WindowBackend& b) { return b.ime_position(p, false); });
}
bool ime_set_candidate_window(Hwnd hwnd, Point below_caret_screen) {
  Point p = below_caret_screen;
  if (!screen_to_client(hwnd, p)) return false;
  return with_backend(hwnd, false, [&](WindowBackend& b) { return b.ime_position(p, true); });
}
bool ime_set_open_status(Hwnd hwnd, bool open) {
  return with_backend(hwnd, false, [&](WindowBackend& b) { return b.ime_open(open); });
}
bool ime_get_open_status(Hwnd hwnd) { return with_backend(hwnd, false, [](WindowBackend& b) { return b.ime_is_open(); }); }

// ---- drops ----

WPARAM make_drop_handle(DropFiles files) { return reinterpret_cast<WPARAM>(new DropFiles(std::move(files))); }
// The handle is a pointer to a heap DropFiles from make_drop_handle, so only such a value or 0 may
// be passed here; 0 counts as no files.
std::uint32_t drag_query_file_count(WPARAM hdrop) {
  return hdrop ? static_cast<std::uint32_t>(reinterpret_cast<DropFiles*>(hdrop)->paths.size()) : 0;
}
std::optional<std::filesystem::path> drag_query_file(WPARAM hdrop, std::uint32_t index) {
  if (!hdrop) return std::nullopt;
  const auto& paths = reinterpret_cast<DropFiles*>(hdrop)->paths;
  if (index >= paths.size()) return std::nullopt;
  return paths[index];
}
Point drag_query_point(WPARAM hdrop) { return hdrop ? reinterpret_cast<DropFiles*>(hdrop)->point : Point{}; }
// Ends the handle's life: call it once per handle, after the last query. Zero is harmless, since
// deleting a null pointer does nothing.
void drag_finish(WPARAM hdrop) { delete reinterpret_cast<DropFiles*>(hdrop); }

DragResult start_drag_out(Hwnd hwnd, const std::vector<std::filesystem::path>& paths) {
  if (paths.empty()) return DragResult::Failed;
  return with_backend(hwnd, DragResult::Failed, [&](WindowBackend& b) { return b.drag_out(paths); });
}

}  // namespace kelvra::platform::win
