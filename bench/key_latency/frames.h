#pragma once
// The watched window's damage sorted into what a key (or the program's own
// work) drew and what the window draws while nothing happens, such as a
// blinking caret: the latter has the sizes seen while the window idled, and a
// key's timing never stops at it.
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "key_latency/x_probe.h"

namespace kelvra::key_latency {

using x_probe::Clock;

// Sizes (width, height) of the rectangles a program damaged while idle.
struct IdleShapes {
  std::set<std::pair<int, int>> sizes;
  bool matches(const x_probe::Rect& r) const { return sizes.contains({r.width, r.height}); }
};

class DamageLog {
 public:
  explicit DamageLog(const IdleShapes& idle) : idle_(idle) {}

  // The arrival of the first damage after `since` that is not idle-shaped,
  // or none within `timeout`.
  std::optional<Clock::time_point> first_after(Clock::time_point since, Clock::duration timeout);
  // Waits until no damage other than idle-shaped has come for `quiet`, at
  // most `limit`; the arrival of the last such damage (none when none came).
  std::optional<Clock::time_point> settle(Clock::duration quiet, Clock::duration limit);
  // Takes every damage for `span`, idle-shaped or not: pixels and frames.
  void take_all(Clock::duration span);

  // Pixels of the damage that was not idle-shaped, since the last reset.
  long long pixels() const { return pixels_; }
  void reset_pixels() { pixels_ = 0; }
  // Idle-shaped frames seen (damage arriving within 5 ms of the one before
  // counts as the same frame), and every frame and pixel of take_all.
  int idle_frames() const { return idle_frames_; }
  int all_frames() const { return all_frames_; }
  long long all_pixels() const { return all_pixels_; }
  // From now on only damage that overlaps `area` counts (the editor's text
  // while other parts of the window draw on their own): for first_after,
  // settle and pixels.
  void only_over(x_probe::Rect area) { only_ = area; }
  // Prints each damaged rectangle as it is sorted, in ms from `start`
  // (what kept a start from settling).
  void trace_from(Clock::time_point start, std::string name) { trace_ = {start, std::move(name)}; }
  // The sizes take_all saw.
  const IdleShapes& seen() const { return seen_; }

 private:
  // Sorts newly arrived damage; returns the arrival of the last that was not
  // idle-shaped, if any, and the first after `since`.
  struct Sorted {
    std::optional<Clock::time_point> first_after, last;
  };
  Sorted sort(const std::vector<x_probe::Damage>& batch, Clock::time_point since);

  const IdleShapes& idle_;
  IdleShapes seen_;
  long long pixels_ = 0, all_pixels_ = 0;
  int idle_frames_ = 0, all_frames_ = 0;
  std::optional<Clock::time_point> last_idle_, last_any_;
  std::optional<x_probe::Rect> only_;
  std::optional<std::pair<Clock::time_point, std::string>> trace_;
};

}  // namespace kelvra::key_latency
