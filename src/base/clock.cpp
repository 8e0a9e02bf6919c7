#include "base/clock.h"

namespace kelvra {

namespace {
const SystemClock g_system_clock;
std::atomic<const Clock*> g_clock{&g_system_clock};
}  // namespace

const Clock& clock() { return *g_clock.load(std::memory_order_acquire); }

void set_clock_for_tests(const Clock* c) {
  g_clock.store(c ? c : &g_system_clock, std::memory_order_release);
}

}  // namespace kelvra
