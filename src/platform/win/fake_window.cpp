// The headless window and the manual timer service.
#include "platform/win/fake_window.h"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "platform/win/backend.h"

namespace kelvra::platform::win {

using namespace detail;

namespace {
// One setting shared by every fake window, because caret_blinks reads it instead of a field of its
// own window. A value set through fake_set_caret_blink therefore stays in force for windows
// created later too, until it is set again.
bool g_fake_caret_blink = true;

class FakeBackend final : public WindowBackend {
 public:
  FakeBackend(Hwnd hwnd, const FakeWindowConfig& c)
      : hwnd_(hwnd), width_(c.width), height_(c.height), x_(c.x), y_(c.y), dpi_(c.dpi), monitor_(c.monitor),
        work_(c.work_area) {}

  void destroy() override { target_.reset(); }
  void invalidate() override { invalid_ = true; }
  void update() override {
    if (!invalid_) return;
    // Cleared before the dispatch, so a WM_PAINT handler that invalidates the window again leaves
    // invalid_ set and a later update paints once more. Clearing it afterwards would lose that
    // request.
    invalid_ = false;
    dispatch(hwnd_, WM_PAINT, 0, 0);
  }
  bool paint_pending() const { return invalid_; }

  bool show(int cmd) override {
    switch (cmd) {
      case SW_HIDE: visible_ = false; return true;
      case SW_MINIMIZE:
      case SW_SHOWMINIMIZED:
        minimized_ = true;
        dispatch(hwnd_, WM_SIZE, SIZE_MINIMIZED, 0);
        return true;
      case SW_SHOWMAXIMIZED:
        minimized_ = false;
        maximized_ = true;
        restore_ = {x_, y_, width_, height_};
        x_ = work_.left;
        y_ = work_.top;
        resize(work_.width(), work_.height(), SIZE_MAXIMIZED);
        return true;
      case SW_RESTORE:
      case SW_SHOWNORMAL:
        minimized_ = false;
        if (maximized_) {
          maximized_ = false;
          x_ = restore_[0];
          y_ = restore_[1];
          resize(restore_[2], restore_[3], SIZE_RESTORED);
        } else {
          // Restoring a window that is not maximized still goes through resize with the size it
          // already has. A minimized window needs this: the WM_SIZE with SIZE_RESTORED is how its
          // procedure learns that it is back, and the window is marked for painting.
          resize(width_, height_, SIZE_RESTORED);
        }
        visible_ = true;
        return true;
      default:
        visible_ = true;
        return true;
    }
  }
  void resize(std::int32_t w, std::int32_t h, WPARAM kind) {
    // The new size is stored before WM_SIZE goes out, so a handler that asks for the client
    // rectangle already sees it. Painting is only marked here and waits for update.
    width_ = w;
    height_ = h;
    invalid_ = true;
    dispatch(hwnd_, WM_SIZE, kind, make_lparam(w, h));
  }
  bool zoomed() const override { return maximized_; }
  bool iconic() const override { return minimized_; }
  Rect client_rect() const override { return {0, 0, width_, height_}; }
  Rect window_rect() const override { return {x_, y_, x_ + width_, y_ + height_}; }
  bool set_pos(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, UINT flags) override {
    if (!(flags & SWP_NOMOVE)) {
      x_ = x;
      y_ = y;
    }
    // A call that names the current size sends no WM_SIZE and marks nothing for painting, so a
    // handler that repeats its own placement does not run through resize again and again.
    if (!(flags & SWP_NOSIZE) && (w != width_ || h != height_))
      resize(w, h, maximized_ ? SIZE_MAXIMIZED : SIZE_RESTORED);
    return true;
  }
  std::optional<Rect> monitor(bool work_area) const override { return work_area ? work_ : monitor_; }
  std::uint32_t dpi() const override { return dpi_; }
  void set_dpi(std::uint32_t d) { dpi_ = d; }
  Point client_origin() const override { return {x_, y_}; }
  void set_title(const std::string& t) override { title_ = t; }
  void apply_cursor(Cursor) override {}
  bool capture(bool) override { return true; }
  bool move_drag() override { return true; }
  bool resize_drag(LRESULT) override { return true; }
  bool focus() override {
    const Hwnd old = focus_window();
    if (old == hwnd_) return true;
    // The window losing the focus is told first, while focus_window still names it; the new one is
    // told after the change, with the old window in wParam. When the window already has the focus
    // neither message is sent.
    if (old != Hwnd::None) dispatch(old, WM_KILLFOCUS, static_cast<WPARAM>(hwnd_value(hwnd_)), 0);
    set_focus_window(hwnd_);
    dispatch(hwnd_, WM_SETFOCUS, static_cast<WPARAM>(hwnd_value(old)), 0);
    return true;
  }
  bool set_icons(const std::vector<gfx::Image>& icons) override { return !icons.empty(); }
  Result<void> set_icon_file(const std::filesystem::path& p) override {
    if (!std::filesystem::exists(p)) return fail("图标文件不存在: " + p.string());
    return {};
  }
  Result<gfx::Image> capture_image() override {
    if (!target_) return fail("窗口尚未绘制");
    return target_->snapshot();
  }
  void attach_target(const std::shared_ptr<gfx::CairoRenderTarget>& t) override {
    // The old target stops reporting before the new one takes over what it showed. Otherwise
    // rectangles drawn by a target no longer attached would still land in drawn_ and be returned
    // by take_drawn.
    if (target_) {
      target_->set_drawn_callback(nullptr);
      t->adopt_shown(*target_);
    }
    target_ = t;
    // What the frames drew (the window layer is told what of it changed).
    target_->set_drawn_callback([this](std::span<const gfx::PixelRect> rects) {
      drawn_.insert(drawn_.end(), rects.begin(), rects.end());
    });
  }
  std::vector<gfx::PixelRect> take_drawn() { return std::exchange(drawn_, {}); }
  std::optional<std::string> ime_string(LPARAM which) const override {
    if (which & GCS_RESULTSTR) return result_;
    if (which & GCS_COMPSTR) return composition_;
    return std::nullopt;
  }
  void set_ime_strings(std::string comp, std::string result) {
    composition_ = std::move(comp);
    result_ = std::move(result);
  }
  bool ime_position(Point, bool) override { return ime_open_; }
  bool ime_open(bool open) override {
    ime_open_ = open;
    return true;
  }
  bool ime_is_open() const override { return ime_open_; }
  bool caret_blinks() const override { return g_fake_caret_blink; }
  // No drop target exists headless: the drag is recorded and ends cancelled.
  DragResult drag_out(const std::vector<std::filesystem::path>& paths) override {
    last_drag_out_ = paths;
    return DragResult::Cancelled;
  }
  const std::vector<std::filesystem::path>& last_drag_out() const { return last_drag_out_; }

 private:
  Hwnd hwnd_;
  std::int32_t width_, height_, x_, y_;
  std::uint32_t dpi_;
  Rect monitor_, work_;
  std::array<std::int32_t, 4> restore_{};
  bool invalid_ = true, minimized_ = false, maximized_ = false, visible_ = false, ime_open_ = true;
  std::vector<gfx::PixelRect> drawn_;
  std::string title_, composition_, result_;
  std::shared_ptr<gfx::CairoRenderTarget> target_;
  std::vector<std::filesystem::path> last_drag_out_;
};

FakeBackend* fake_backend(Hwnd hwnd) {
  auto rec = find_window(hwnd);
  // The fake flag is what makes the cast below valid, since a real window's record holds another
  // backend type. The helpers built on this function do nothing, or return an empty value, for
  // handles that are unknown or not fake.
  if (!rec || !rec->fake) return nullptr;
  return static_cast<FakeBackend*>(rec->backend.get());
}
}  // namespace

// ---- manual timers ----

std::chrono::milliseconds ManualTimerService::now() const {
  if (clock_)
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->steady_now().time_since_epoch());
  return own_now_;
}

void ManualTimerService::set(Hwnd hwnd, std::uintptr_t id, std::uint32_t period_ms) {
  // Setting an id that is already armed replaces its period and its due time, so the timer starts
  // over. With now() at 500 ms and a period of 200 it comes due at 700.
  timers_[{hwnd_value(hwnd), id}] = {period_ms, now() + std::chrono::milliseconds(period_ms)};
}

bool ManualTimerService::kill(Hwnd hwnd, std::uintptr_t id) { return timers_.erase({hwnd_value(hwnd), id}) > 0; }

void ManualTimerService::kill_all(Hwnd hwnd) {
  std::erase_if(timers_, [&](const auto& e) { return e.first.first == hwnd_value(hwnd); });
}

bool ManualTimerService::armed(Hwnd hwnd, std::uintptr_t id) const { return timers_.contains({hwnd_value(hwnd), id}); }

std::optional<std::uint32_t> ManualTimerService::period(Hwnd hwnd, std::uintptr_t id) const {
  auto it = timers_.find({hwnd_value(hwnd), id});
  if (it == timers_.end()) return std::nullopt;
  return it->second.period;
}

std::size_t ManualTimerService::advance(std::chrono::milliseconds by) {
  if (clock_)
    clock_->advance(by);
  else
    own_now_ += by;
  return fire_due();
}

std::size_t ManualTimerService::fire_due() {
  const auto t = now();
  // Earliest first; each timer at most once per call, as a pending WM_TIMER
  // is never queued twice.
  std::vector<std::pair<std::chrono::milliseconds, std::pair<std::uint64_t, std::uintptr_t>>> due;
  // The due keys are copied out first because a WM_TIMER handler may set or kill timers, which
  // changes timers_ while it would be walked. Sorting the pairs orders by due time, then by window
  // value, then by id, so equal times fire in a fixed order.
  for (const auto& [key, e] : timers_)
    if (e.due <= t) due.push_back({e.due, key});
  std::sort(due.begin(), due.end());
  std::size_t fired = 0;
  for (const auto& [when, key] : due) {
    auto it = timers_.find(key);
    if (it == timers_.end() || it->second.due > t) continue;  // killed or re-armed meanwhile
    // The next due time counts from the current time, not from the missed one. A 100 ms timer set
    // at 0 and advanced to 350 fires once and is next due at 450. Storing it before the dispatch
    // lets the handler re-arm or kill the timer without being overwritten.
    it->second.due = t + std::chrono::milliseconds(it->second.period);
    dispatch(static_cast<Hwnd>(key.first), WM_TIMER, key.second, 0);
    ++fired;
  }
  return fired;
}

// ---- fake windows ----

ManualTimerService& fake_timers() {
  static ManualTimerService timers;
  return timers;
}

Hwnd create_fake_window(const FakeWindowConfig& config) {
  auto rec = std::make_shared<WindowRecord>();
  rec->proc = config.proc;
  rec->timers = config.timers ? config.timers : &fake_timers();
  rec->fake = true;
  // Registered first because the backend needs the handle it sends its messages to. Between the
  // two steps the record has no backend yet.
  const Hwnd h = register_window(rec);
  rec->backend = std::make_unique<FakeBackend>(h, config);
  return h;
}

std::size_t pump_messages() {
  // One pass over each stage: a message that a paint or timer handler posts is left for the next
  // call. The timers run here are those of fake_timers(); a window given its own service has its
  // timers fired by that service's advance or fire_due.
  std::size_t n = deliver_posted();
  for (auto& rec : all_windows()) {
    if (!rec->fake) continue;
    auto* b = static_cast<FakeBackend*>(rec->backend.get());
    if (b && b->paint_pending()) {
      b->update();
      ++n;
    }
  }
  n += fake_timers().fire_due();
  return n;
}

std::vector<gfx::PixelRect> fake_take_drawn(Hwnd hwnd) {
  auto* b = fake_backend(hwnd);
  return b ? b->take_drawn() : std::vector<gfx::PixelRect>{};
}

bool fake_paint_pending(Hwnd hwnd) {
  auto* b = fake_backend(hwnd);
  return b && b->paint_pending();
}

void fake_resize(Hwnd hwnd, std::int32_t width, std::int32_t height) {
  if (auto* b = fake_backend(hwnd)) b->resize(width, height, is_zoomed(hwnd) ? SIZE_MAXIMIZED : SIZE_RESTORED);
}

void fake_dpi_change(Hwnd hwnd, std::uint32_t dpi) {
  auto* b = fake_backend(hwnd);
  if (!b) return;
  const std::uint32_t old = b->dpi();
  b->set_dpi(dpi);
  Rect r = b->window_rect();
  // The suggested rectangle keeps the top left corner and scales the size by new over old DPI:
  // 1280 x 800 going from 96 to 144 becomes 1920 x 1200. It lives on this stack frame, so the
  // handler may use the pointer in lParam only during the message.
  Rect suggested{r.left, r.top, r.left + static_cast<std::int32_t>(r.width() * static_cast<double>(dpi) / old),
                 r.top + static_cast<std::int32_t>(r.height() * static_cast<double>(dpi) / old)};
  dispatch(hwnd, WM_DPICHANGED, make_wparam(static_cast<std::int32_t>(dpi), static_cast<std::int32_t>(dpi)),
           reinterpret_cast<LPARAM>(&suggested));
}

void fake_set_key_state(std::uint32_t vk, bool down) { set_key_down(vk, down); }

void fake_set_caret_blink(bool blink) { g_fake_caret_blink = blink; }

std::vector<std::filesystem::path> fake_last_drag_out(Hwnd hwnd) {
  FakeBackend* b = fake_backend(hwnd);
  return b ? b->last_drag_out() : std::vector<std::filesystem::path>{};
}

bool fake_key_press(Hwnd hwnd, std::uint32_t vk, bool composing) {
  if (!find_window(hwnd)) return false;
  // The filter sees the key first, with the composing flag the caller chose, and a key it takes
  // sends no WM_KEYDOWN. An unknown window also answers false. The 1 in lParam is a repeat count
  // of one.
  if (filter_key_press(hwnd, {vk, composing})) return false;
  dispatch(hwnd, WM_KEYDOWN, vk, 1);
  return true;
}

void fake_set_ime_strings(Hwnd hwnd, std::string composition, std::string result) {
  if (auto* b = fake_backend(hwnd)) b->set_ime_strings(std::move(composition), std::move(result));
}

}  // namespace kelvra::platform::win
