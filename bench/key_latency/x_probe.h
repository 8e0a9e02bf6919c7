#pragma once
// What the key-latency bench does through the X server: find a program's
// window, give it the keyboard, press keys with XTest, watch the window's
// damage with the DAMAGE extension and see a new program's first window map
// and paint. Kept apart from the bench because Xlib's macros clash with
// everything else.
#include <chrono>
#include <optional>
#include <vector>

namespace x_probe {

using Clock = std::chrono::steady_clock;

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};
// One damaged rectangle of the watched window and when it arrived.
struct Damage {
  Clock::time_point at;
  Rect rect;
};

// Connects to $DISPLAY; false when there is none or it lacks XTest or DAMAGE.
bool open();
void close();

// The largest viewable top-level window whose _NET_WM_PID is `pid`; 0 when none.
unsigned long find_viewable_window(int pid);

// The viewable top-level windows of `pid` other than `except` (dialogs).
std::vector<unsigned long> other_windows(int pid, unsigned long except);
// Gives the window the keyboard focus.
void focus(unsigned long window);

// Sizes the window (client pixels), starts watching its damage and gives it
// the keyboard focus.
bool watch(unsigned long window, int width, int height);
void unwatch();

// The damage of the watched window that arrived since the last call; when
// none has, waits for some until `until` (empty when none came).
std::vector<Damage> next_damage(Clock::time_point until);

// Clicks the first button at (x, y) of the watched window's client area.
bool click(int x, int y);

// Presses (or releases) the key of a keysym given by name ("a", "space",
// "End", "Control_L", "Next"); returns the time just before the request left.
std::optional<Clock::time_point> key(const char* keysym_name, bool press);

// ---- a program's start ----

// From now on every new top-level window is watched from its creation, so
// its first paint cannot be missed. Call before starting the program.
void watch_new_windows();

struct Start {
  unsigned long window = 0;
  std::optional<Clock::time_point> mapped;   // the window became viewable
  std::optional<Clock::time_point> painted;  // its first damage after which it shows drawn pixels
};
// Follows the windows made since watch_new_windows until the first window of
// `pid` at least `min_width` × `min_height` is mapped and shows drawn pixels,
// or until `until`. That window becomes the watched one (as by `watch`,
// without sizing it); the other new windows are let go.
Start follow_start(int pid, int min_width, int min_height, Clock::time_point until);

}  // namespace x_probe
