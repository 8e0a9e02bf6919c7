#pragma once
// What the key-latency bench does through the X server: find a program's
// window, give it the keyboard, press keys with XTest and watch the window's
// damage with the DAMAGE extension. Kept apart from the bench because Xlib's
// macros clash with everything else.
#include <chrono>
#include <optional>
#include <vector>

namespace x_probe {

using Clock = std::chrono::steady_clock;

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

// The arrival time of the first damage event after `since` (events already
// queued count when they arrived later), or none within `timeout`.
std::optional<Clock::time_point> first_damage(Clock::time_point since, Clock::duration timeout);
// Waits until the window has had no damage for `quiet`, at most `limit`;
// returns the arrival of the last damage seen (none when there was none).
std::optional<Clock::time_point> settle(Clock::duration quiet, Clock::duration limit);

// Presses (or releases) the key of a keysym given by name ("a", "space",
// "End", "Control_L", "Next"); returns the time just before the request left.
std::optional<Clock::time_point> key(const char* keysym_name, bool press);

}  // namespace x_probe
