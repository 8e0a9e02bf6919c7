#pragma once
// The program's clocks. Code that needs time asks these, so tests can put a
// manual clock in their place.
#include <atomic>
#include <chrono>
#include <mutex>

namespace kelvra {

using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SteadyTime steady_now() const = 0;
  virtual WallTime wall_now() const = 0;
};

class SystemClock final : public Clock {
 public:
  SteadyTime steady_now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
};

// A clock that only moves when told to.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(WallTime wall = WallTime{}, SteadyTime steady = SteadyTime{})
      : steady_(steady), wall_(wall) {}
  SteadyTime steady_now() const override {
    std::lock_guard l(m_);
    return steady_;
  }
  WallTime wall_now() const override {
    std::lock_guard l(m_);
    return wall_;
  }
  template <class D>
  void advance(D d) {
    std::lock_guard l(m_);
    steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  }
  void set_wall(WallTime t) {
    std::lock_guard l(m_);
    wall_ = t;
  }

 private:
  mutable std::mutex m_;
  SteadyTime steady_;
  WallTime wall_;
};

// The process-wide clock (the system clock unless a test replaced it).
const Clock& clock();
// Replaces the process-wide clock; nullptr restores the system clock. The
// caller keeps the object alive while it is installed.
void set_clock_for_tests(const Clock* c);

inline SteadyTime steady_now() { return clock().steady_now(); }
inline WallTime wall_now() { return clock().wall_now(); }

}  // namespace kelvra
