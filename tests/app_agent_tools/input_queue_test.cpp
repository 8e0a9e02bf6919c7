#include "app/input_sim/input_queue.h"

#include <gtest/gtest.h>

namespace kelvra {
namespace {

InputAction typed(std::string text) { return InputAction{InputAction::Type{std::move(text)}}; }

TEST(InputQueue, AppendingWhileActionsWaitReportsOnlyTheNewOnesAndRunsAllInOrder) {
  InputQueue q;
  EXPECT_EQ(queue_input_actions(q, {typed("1"), typed("2")}), "模拟输入执行中…（2 个动作）");
  EXPECT_EQ(queue_input_actions(q, {typed("3"), typed("4"), typed("5")}), "模拟输入执行中…（3 个动作）");
  EXPECT_EQ(queue_input_actions(q, {}), std::nullopt) << "an empty list changes nothing";
  std::string ran;
  auto run = [&](const InputAction& a) -> Result<void> {
    ran += std::get<InputAction::Type>(a.value).text;
    return {};
  };
  InputStep step;
  int ticks = 0;
  while (!step.finished && ticks < 10) step = input_queue_step(q, SteadyTime{}, run), ++ticks;
  EXPECT_EQ(ran, "12345");
  EXPECT_EQ(ticks, 5) << "one action a tick";
  EXPECT_EQ(step.status, "模拟输入执行完成");
}

TEST(InputQueue, FailureDropsTheRestAndSleepHoldsTheQueue) {
  InputQueue q;
  queue_input_actions(q, {typed("a"), InputAction{InputAction::Sleep{100}}, typed("bad"), typed("never")});
  std::vector<std::string> ran;
  auto run = [&](const InputAction& a) -> Result<void> {
    const auto& t = std::get<InputAction::Type>(a.value).text;
    ran.push_back(t);
    if (t == "bad") return fail("目标窗口不存在");
    return {};
  };
  const SteadyTime t0{};
  EXPECT_FALSE(input_queue_step(q, t0, run).finished);  // a
  EXPECT_FALSE(input_queue_step(q, t0, run).finished);  // sleep starts
  EXPECT_FALSE(input_queue_step(q, t0 + std::chrono::milliseconds(99), run).finished);
  EXPECT_EQ(ran.size(), 1u) << "held by the sleep";
  const InputStep step = input_queue_step(q, t0 + std::chrono::milliseconds(100), run);
  EXPECT_TRUE(step.finished);
  EXPECT_EQ(step.status, "模拟输入失败：目标窗口不存在");
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "bad"}));
  EXPECT_TRUE(q.actions.empty());
}

}  // namespace
}  // namespace kelvra
