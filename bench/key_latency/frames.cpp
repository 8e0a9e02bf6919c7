/*
 * Turns batches of window damage into timings and totals. first_after and settle pull batches
 * until a deadline and pass them through sort, which sets idle-shaped and out-of-area rectangles
 * aside and updates the shared counters. take_all bypasses sort and its filters, keeping totals of
 * its own. Calling settle before a key press takes in what earlier keys drew.
 */
#include "key_latency/frames.h"

#include <algorithm>
#include <cstdio>

namespace kelvra::key_latency {

namespace {
// Rectangles of one paint reach the server together.
constexpr auto kSameFrame = std::chrono::milliseconds(5);

long long area(const x_probe::Rect& r) { return static_cast<long long>(r.width) * r.height; }

// Edges are exclusive: a rectangle at x 0 of width 10 does not overlap one starting at x 10.
bool overlap(const x_probe::Rect& a, const x_probe::Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}
}  // namespace

DamageLog::Sorted DamageLog::sort(const std::vector<x_probe::Damage>& batch, Clock::time_point since) {
  Sorted out;
  for (const x_probe::Damage& d : batch) {
    if (trace_)
      std::fprintf(stderr, "%s: %lld ms damage %dx%d+%d+%d%s\n", trace_->second.c_str(),
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d.at - trace_->first).count()),
                   d.rect.width, d.rect.height, d.rect.x, d.rect.y, idle_.matches(d.rect) ? " (idle-shaped)" : "");
    if (idle_.matches(d.rect)) {
      // The gap is measured from the previous idle rectangle, not from the frame's first: arrivals
      // at 0, 4 and 8 ms are one frame, at 0 and 6 ms two.
      if (!last_idle_ || d.at - *last_idle_ > kSameFrame) ++idle_frames_;
      last_idle_ = d.at;
      continue;
    }
    if (only_ && !overlap(d.rect, *only_)) continue;
    pixels_ += area(d.rect);
    out.last = d.at;
    // Only first_after respects `since`; last and the pixel count also take in earlier damage.
    if (!out.first_after && d.at >= since) out.first_after = d.at;
  }
  return out;
}

std::optional<Clock::time_point> DamageLog::first_after(Clock::time_point since, Clock::duration timeout) {
  // The deadline runs from `since`, and batches holding only ignored damage do not extend it.
  const auto until = since + timeout;
  while (true) {
    const auto batch = x_probe::next_damage(until);
    if (batch.empty()) return std::nullopt;
    if (auto s = sort(batch, since); s.first_after) return s.first_after;
  }
}

std::optional<Clock::time_point> DamageLog::settle(Clock::duration quiet, Clock::duration limit) {
  const auto stop = Clock::now() + limit;
  std::optional<Clock::time_point> last = sort(x_probe::next_damage(Clock::now()), Clock::now()).last;
  // Quiet counts from the damage's arrival, not from its reading: with 40 ms asked and damage 30
  // ms old, 10 ms remain. Idle-shaped damage does not restart it.
  auto quiet_from = last.value_or(Clock::now());
  while (Clock::now() < stop && Clock::now() - quiet_from < quiet) {
    const auto batch = x_probe::next_damage(std::min(stop, quiet_from + quiet));
    if (auto s = sort(batch, Clock::now()); s.last) {
      last = s.last;
      quiet_from = *s.last;
    }
  }
  return last;
}

void DamageLog::take_all(Clock::duration span) {
  const auto stop = Clock::now() + span;
  while (Clock::now() < stop) {
    for (const x_probe::Damage& d : x_probe::next_damage(stop)) {
      if (d.at > stop) break;
      all_pixels_ += area(d.rect);
      if (!last_any_ || d.at - *last_any_ > kSameFrame) ++all_frames_;
      last_any_ = d.at;
      seen_.sizes.insert({d.rect.width, d.rect.height});
    }
  }
}

}  // namespace kelvra::key_latency
