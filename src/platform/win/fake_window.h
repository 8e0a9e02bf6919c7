#pragma once
// A headless window for tests: the same functions (send_message,
// post_message, set_timer, invalidate_rect, show_window ...) work on it, and
// the test drives what a display would: pump_messages delivers posted
// messages, then WM_PAINT, then due timers of a manual timer service whose
// time only moves when the test says so.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "platform/gfx/cairo_target.h"
#include "platform/win/window.h"

namespace kelvra::platform::win {

class ManualTimerService final : public TimerService {
 public:
  // With a clock, time is the clock's steady time and advance() moves the clock.
  explicit ManualTimerService(ManualClock* clock = nullptr) : clock_(clock) {}
  void set(Hwnd hwnd, std::uintptr_t id, std::uint32_t period_ms) override;
  bool kill(Hwnd hwnd, std::uintptr_t id) override;
  void kill_all(Hwnd hwnd) override;

  // Moves time on and delivers one WM_TIMER for each timer that came due
  // (never two for one id however far time moved). Returns how many.
  std::size_t advance(std::chrono::milliseconds by);
  std::size_t fire_due();
  bool armed(Hwnd hwnd, std::uintptr_t id) const override;
  std::optional<std::uint32_t> period(Hwnd hwnd, std::uintptr_t id) const;
  std::chrono::milliseconds now() const;

 private:
  struct Entry {
    std::uint32_t period;
    std::chrono::milliseconds due;
  };
  ManualClock* clock_;
  std::chrono::milliseconds own_now_{0};
  std::map<std::pair<std::uint64_t, std::uintptr_t>, Entry> timers_;
};

struct FakeWindowConfig {
  WndProc proc;
  std::int32_t width = 1280, height = 800;  // client pixels
  std::int32_t x = 0, y = 0;                // screen position of the client area
  std::uint32_t dpi = 96;
  Rect monitor{0, 0, 1920, 1080};
  Rect work_area{0, 0, 1920, 1040};
  TimerService* timers = nullptr;  // default: fake_timers()
};

Hwnd create_fake_window(const FakeWindowConfig& config);
// The manual timer service fake windows use unless given another.
ManualTimerService& fake_timers();

// Delivers queued posted messages, then WM_PAINT to fake windows that need
// it, then due timers of fake_timers(). Returns the number of messages.
std::size_t pump_messages();
bool fake_paint_pending(Hwnd hwnd);
// The device rectangles the window's frames drew since the last call,
// whether or not that changed what the window shows.
std::vector<gfx::PixelRect> fake_take_drawn(Hwnd hwnd);

// What a display would report.
void fake_resize(Hwnd hwnd, std::int32_t width, std::int32_t height);  // WM_SIZE
void fake_dpi_change(Hwnd hwnd, std::uint32_t dpi);                     // WM_DPICHANGED
void fake_set_key_state(std::uint32_t vk, bool down);
// The desktop's cursor-blink setting the fake windows report (on unless set).
void fake_set_caret_blink(bool blink);
// A key press as a display delivers it: through the window's key pre-filter,
// then WM_KEYDOWN. False when the filter took the key.
bool fake_key_press(Hwnd hwnd, std::uint32_t vk, bool composing = false);
void fake_set_ime_strings(Hwnd hwnd, std::string composition, std::string result);
// The paths of the window's last drag out of it (empty before the first).
std::vector<std::filesystem::path> fake_last_drag_out(Hwnd hwnd);

}  // namespace kelvra::platform::win
