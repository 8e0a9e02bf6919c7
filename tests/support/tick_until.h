#pragma once
// Runs a window state's tick pump the way the window's timer does until a
// condition holds; the limit only keeps a broken test from hanging.
#include <chrono>
#include <thread>

#include "app/window/later_hooks.h"

namespace kelvra::test {

template <class State, class F>
bool tick_until(State& state, F done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < give_up) {
    later_hooks().tick_pump(state);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

}  // namespace kelvra::test
