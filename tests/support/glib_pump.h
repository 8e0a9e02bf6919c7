#pragma once
// Display tests drive the real window layer: this runs GLib's main loop until
// a condition holds or the time runs out.
#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace kelvra::test {

inline bool pump_glib_until(const std::function<bool()>& done, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

}  // namespace kelvra::test
