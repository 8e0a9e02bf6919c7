/*
 * Keeps the process-wide clock pointer that the inline steady_now() and wall_now() go through, and
 * formats that clock's wall time as a UTC stamp.
 */
#include "base/clock.h"
#include "base/file_stamp.h"

#include <ctime>

namespace kelvra {

namespace {
const SystemClock g_system_clock;
std::atomic<const Clock*> g_clock{&g_system_clock};
}  // namespace

const Clock& clock() { return *g_clock.load(std::memory_order_acquire); }

void set_clock_for_tests(const Clock* c) {
  // A null argument becomes g_system_clock, so clock() has an object to dereference.
  g_clock.store(c ? c : &g_system_clock, std::memory_order_release);
}

std::string utc_file_stamp() {
  const std::time_t t = std::chrono::system_clock::to_time_t(wall_now());
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

}  // namespace kelvra
