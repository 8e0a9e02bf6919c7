/*
 * Holds simulated input in order and releases at most one action per tick, with sleeps kept as a
 * time to wait for instead of a blocking call.
 */
#include "app/input_sim/input_queue.h"

#include <fmt/format.h>

namespace kelvra {

std::optional<std::string> queue_input_actions(InputQueue& queue, std::vector<InputAction> actions) {
  if (actions.empty()) return std::nullopt;
  const std::size_t n = actions.size();
  for (InputAction& a : actions) queue.actions.push_back(std::move(a));
  return fmt::format("模拟输入执行中…（{} 个动作）", n);
}

InputStep input_queue_step(InputQueue& queue, SteadyTime now,
                           const std::function<Result<void>(const InputAction&)>& run) {
  if (queue.hold_until) {
    if (now < *queue.hold_until) return {};
    queue.hold_until.reset();
  }
  if (!queue.actions.empty()) {
    InputAction action = std::move(queue.actions.front());
    queue.actions.pop_front();
    if (const auto* sleep = std::get_if<InputAction::Sleep>(&action.value)) {
      // With a sleep of 100 ms and ticks every 30 ms, the ticks at 30, 60 and 90 do nothing and
      // the one at 120 performs the next action. A sleep at the end of the queue still runs out
      // before the end is reported.
      queue.hold_until = now + std::chrono::milliseconds(sleep->ms);
      return {};
    }
    if (auto done = run(action); !done) {
      // Later actions may depend on the failed one, so none of them is performed.
      queue.actions.clear();
      return {fmt::format("模拟输入失败：{}", done.error().message), true};
    }
    if (!queue.actions.empty()) return {};
  }
  return {"模拟输入执行完成", true};
}

}  // namespace kelvra
