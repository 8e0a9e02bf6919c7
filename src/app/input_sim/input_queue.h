#pragma once
// The window's queue of simulated-input actions. Actions are not performed
// at once: the step timer performs one per tick, so the window and the target
// program handle each input before the next arrives.
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/agent_tools/input_script.h"
#include "base/clock.h"
#include "base/error.h"

namespace kelvra {

inline constexpr std::chrono::milliseconds kInputStepPeriod{30};

struct InputQueue {
  std::deque<InputAction> actions;
  // A sleep action holds the queue until this instant, without blocking the window.
  std::optional<SteadyTime> hold_until;
};

// Appends the actions (taken over) behind any still waiting. Answers the
// status text naming the number just appended, or none for an empty list, in
// which case nothing changes and the step timer must not be set either.
std::optional<std::string> queue_input_actions(InputQueue& queue, std::vector<InputAction> actions);

struct InputStep {
  // The new status text, when there is one: a failure or the end of the queue.
  std::optional<std::string> status;
  bool finished = false;  // the queue is empty now: kill the step timer
};

// One tick of the step timer: performs the front action with `run` (sleep
// actions are held here instead). A failure drops the rest of the queue.
InputStep input_queue_step(InputQueue& queue, SteadyTime now,
                           const std::function<Result<void>(const InputAction&)>& run);

}  // namespace kelvra
