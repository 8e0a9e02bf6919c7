#pragma once
// A run whose request threads are only recorded (tests write the replies
// into the slots themselves) and whose clock moves when told.
#include <algorithm>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/sandbox_eval/run.h"
#include "support/test_support.h"

namespace kelvra::test {

class EvalFixture : public ::testing::Test {
 protected:
  EvalFixture() : clock(WallTime{} + std::chrono::hours(24 * 365 * 50)) {
    eval.services.clock = &clock;
    eval.services.start_thread = [this](std::function<void()> body) {
      if (!threads_start) return false;
      started.push_back(std::move(body));
      return true;
    };
    eval.topic = "  学习 Rust  ";
  }

  static void reply(ReplySlot& slot, std::string content, bool done = true,
                    std::optional<std::string> error = std::nullopt) {
    auto s = slot.lock();
    s->content += content;
    s->done = done;
    s->error = std::move(error);
  }

  // Starts a run and answers the planner with these task lines.
  void run_with_tasks(std::vector<std::string> tasks) {
    ASSERT_EQ(start_sandbox_eval(eval, settings), std::nullopt);
    std::string plan = "<<<<<<< KELVRA_PLAN\n";
    for (const auto& t : tasks) plan += "TASK " + t + "\n";
    plan += ">>>>>>> KELVRA_END_PLAN";
    reply(*eval.planner_slot, plan);
    ASSERT_TRUE(poll_sandbox_eval(eval, settings));
    ASSERT_EQ(eval.phase, EvalPhase::Running);
  }

  std::vector<std::string> log_texts() const {
    std::vector<std::string> out;
    for (const auto& e : eval.log) out.push_back(e.text);
    return out;
  }
  bool logged(std::string_view text) const {
    return std::ranges::any_of(eval.log, [&](const EvalLogEntry& e) { return e.text == text; });
  }

  UserDirsSandbox dirs;
  ManualClock clock;
  SandboxEval eval;
  AppSettings settings;
  bool threads_start = true;
  std::vector<std::function<void()>> started;
};

}  // namespace kelvra::test
