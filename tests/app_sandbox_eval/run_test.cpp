// The evaluation run: the plan parser, the agent count, the phase machine,
// the deadline on a manual clock, stopping, and the log's bound.
#include <algorithm>
#include <sys/stat.h>

#include <fstream>

#include "base/text.h"

#include "eval_fixture.h"

namespace kelvra::test {
namespace {

using Tasks = std::vector<std::string>;

TEST(ExtractPlanBlock, ReadsTaskLinesBetweenTheMarkersOrElseTheWholeReply) {
  // 25 tasks are offered between the markers, and the parser has to stop after 20.
  std::string many = "<<<<<<< KELVRA_PLAN\n";
  for (int i = 1; i <= 25; ++i) many += "TASK t" + std::to_string(i) + "\n";
  many += ">>>>>>> KELVRA_END_PLAN";
  // Between the markers, or anywhere if there is no proper pair, a line starting with TASK gives a
  // task. CRLF, a full-width colon and blanks around the text are accepted, and duplicates are
  // kept. A bare TASK gives nothing. The prefix needs no word end, so "TASKS 1" gives "S 1".
  struct Case {
    std::string reply;
    Tasks tasks;
  } cases[] = {
      {"<<<<<<< KELVRA_PLAN\r\nTASK：写一份学习笔记\r\nTASK: 写一份学习笔记\r\n>>>>>>> KELVRA_END_PLAN  \r\n",
       {"写一份学习笔记", "写一份学习笔记"}},
      {"TASK\nTASKS 1\n  TASK   a  \n", {"S 1", "a"}},
      {"intro\nTASK outside\n<<<<<<< KELVRA_PLAN\nTASK inside\n>>>>>>> KELVRA_END_PLAN\n", {"inside"}},
      // Reversed markers: the whole reply is searched.
      {">>>>>>> KELVRA_END_PLAN\nTASK a\n<<<<<<< KELVRA_PLAN\nTASK b", {"a", "b"}},
      // An indented marker is no marker.
      {" <<<<<<< KELVRA_PLAN\nTASK a\n>>>>>>> KELVRA_END_PLAN\nTASK b", {"a", "b"}},
      {"1. 写文档\n2）整理资料\n3、画图\n2024年计划\n无编号", {"写文档", "整理资料", "画图", "年计划"}},
      {"TASK 只有一个", {"只有一个"}},
      {"no tasks here", {}},
  };
  // In the reply without TASK lines, leading numbers mark the tasks: "2）整理资料" gives 整理资料. No
  // separator is needed, so "2024年计划" loses its digits and gives 年计划. A line without a number is
  // ignored there.
  for (const auto& c : cases) EXPECT_EQ(extract_plan_block(c.reply), c.tasks) << c.reply;
  const auto twenty = extract_plan_block(many);
  // ASSERT, because back() on an empty list would be undefined. The last entry being t20 shows
  // that the first tasks are kept and the surplus is cut at the end.
  ASSERT_EQ(twenty.size(), 20u);
  EXPECT_EQ(twenty.back(), "t20");
}

TEST(EffectiveAgentCount, CustomCountWinsWhenPositiveElseThePreset) {
  // The result stays between 1 and 8: a custom "12" and a preset of 12 both give 8, and a preset
  // of 0 gives 1. A custom value that is zero, negative, not a number or too large to parse is
  // ignored in favour of the preset.
  struct Case {
    std::string custom;
    std::uint64_t preset, expected;
  } cases[] = {{"3", 2, 3},  {"+3", 2, 3}, {"12", 2, 8},  {" 4 ", 2, 4}, {"0", 5, 5},
               {"abc", 2, 2}, {"-3", 3, 3}, {"", 0, 1},   {"", 5, 5},    {"99999999999999999999999", 2, 2},
               {"", 12, 8}};
  for (const auto& c : cases) {
    SandboxEval e;
    e.custom_agent_count = c.custom;
    e.agent_preset = c.preset;
    EXPECT_EQ(effective_agent_count(e), c.expected) << "'" << c.custom << "' preset " << c.preset;
  }
}

using RunTest = EvalFixture;

TEST_F(RunTest, StartMakesAPrivateRunFolderAndAsksThePlanner) {
  eval.custom_agent_count = "3";
  // An empty optional means the run started; otherwise it holds the text to show.
  ASSERT_EQ(start_sandbox_eval(eval, settings), std::nullopt);
  EXPECT_EQ(eval.phase, EvalPhase::Planning);
  ASSERT_TRUE(eval.run_dir && eval.workspace_dir);
  EXPECT_EQ(eval.run_dir->parent_path(), dirs.cache() / "Kelvra" / "sandbox");
  EXPECT_TRUE(eval.run_dir->filename().string().starts_with("run-"));
  // The shared parent is checked along with the two run folders, since all three must be closed to
  // other users.
  for (const auto& dir : {*eval.run_dir, *eval.workspace_dir, eval.run_dir->parent_path()}) {
    struct stat st{};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: 0700 is full access for the
    // owner and none for the group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  EXPECT_EQ(started.size(), 1u);
  // The topic is logged without the blanks that surround it in the field, and the agent count is
  // the effective one, here the custom 3.
  EXPECT_EQ(log_texts(), (Tasks{"已创建沙盒环境: " + eval.workspace_dir->string(),
                                "评测开始 · 主题「学习 Rust」· 3 个智能体并发 · 不定时"}));

  // A second start in the same millisecond gets its own folder.
  const auto first = *eval.run_dir;
  // The manual clock has not moved, so the folder name would be the same again; the suffix -2
  // keeps the second run out of the first one's files.
  ASSERT_EQ(start_sandbox_eval(eval, settings), std::nullopt);
  EXPECT_EQ(eval.run_dir->filename().string(), first.filename().string() + "-2");

  // Nothing to start on: refused, nothing changed.
  SandboxEval blank;
  // The services are the same as in the run that worked, so the blank topic is what causes the
  // refusal.
  blank.services = eval.services;
  blank.topic = "   ";
  EXPECT_EQ(start_sandbox_eval(blank, settings), "请先输入评测主题");
  EXPECT_FALSE(blank.run_dir);
}

TEST_F(RunTest, ARunFolderThatCannotBeMadeIsReportedAndNothingStarts) {
  // Only the parent is created, so that the name sandbox is still free for a plain file. The
  // stream is closed at the end of its block, before the start tries to make the folder.
  std::filesystem::create_directories(dirs.cache() / "Kelvra");
  // A file where the sandbox folder should be.
  { std::ofstream(dirs.cache() / "Kelvra" / "sandbox") << "x"; }
  auto r = start_sandbox_eval(eval, settings);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->starts_with("创建沙盒目录失败: ")) << *r;
  EXPECT_EQ(eval.phase, EvalPhase::Idle);
  // The failure is returned to the caller and leaves no trace in the log.
  EXPECT_TRUE(eval.log.empty());
}

TEST_F(RunTest, PlannerFailuresLeaveTheRunIdleWithTheirTexts) {
  ASSERT_EQ(start_sandbox_eval(eval, settings), std::nullopt);
  // The planner's slot is finished with an error, and the next poll picks it up. Poll returns true
  // because something changed.
  reply(*eval.planner_slot, "", true, "HTTP error: boom");
  EXPECT_TRUE(poll_sandbox_eval(eval, settings));
  EXPECT_EQ(eval.phase, EvalPhase::Idle);
  EXPECT_EQ(eval.error_text, "任务规划失败: HTTP error: boom");
  EXPECT_TRUE(eval.run_dir);  // kept for reading and export

  ASSERT_EQ(start_sandbox_eval(eval, settings), std::nullopt);
  {
    // The lock is held in a block of its own, so it is released before poll reads the same slot.
    auto s = eval.planner_slot->lock();
    s->reasoning = "thinking";
  }
  EXPECT_TRUE(poll_sandbox_eval(eval, settings));
  // Reasoning without any content shows the planner as thinking and does not end the planning.
  EXPECT_TRUE(eval.planner_thinking);
  // The reply arrives without an error but holds no task line, so extract_plan_block() gives an
  // empty list and the run fails with its own text.
  reply(*eval.planner_slot, "我不会拆任务");
  EXPECT_TRUE(poll_sandbox_eval(eval, settings));
  EXPECT_EQ(eval.phase, EvalPhase::Idle);
  EXPECT_EQ(eval.error_text, "任务规划失败：模型未返回有效任务清单，请重试");
  EXPECT_TRUE(logged("规划器未返回有效任务清单"));
  // With the phase back at idle a poll finds nothing to do and says so.
  EXPECT_FALSE(poll_sandbox_eval(eval, settings));
}

TEST_F(RunTest, ANoThreadFailureEndsThePlannerInsteadOfWaitingForEver) {
  threads_start = false;
  // The start still succeeds. The failure to get a thread reaches the run the way a failed request
  // does, through the planner's slot at the next poll.
  ASSERT_EQ(start_sandbox_eval(eval, settings), std::nullopt);
  poll_sandbox_eval(eval, settings);
  EXPECT_EQ(eval.phase, EvalPhase::Idle);
  EXPECT_EQ(eval.error_text, "任务规划失败: 无法启动请求线程");
}

// The limit is 600 s. At 299 s, 301 s are left and nothing is sent; at 300 s the reminder goes
// out; at 310 s it must not be repeated. 599 s leaves exactly 1.0 s and the run goes on, and one
// millisecond later it ends.
TEST_F(RunTest, TimedRunRemindsOnceAndExpiresWithUnderOneSecondLeft) {
  eval.timed = true;
  eval.time_limit_minutes = 10;
  run_with_tasks({"a", "b", "c"});
  // Entering the running phase does not hand out tasks; that takes a further poll. Two agents take
  // a and b, and c stays waiting.
  poll_sandbox_eval(eval, settings);  // two agents take a and b
  ASSERT_EQ(eval.tasks[0].status, EvalTaskStatus::Working);
  clock.advance(std::chrono::seconds(299));
  poll_sandbox_eval(eval, settings);
  EXPECT_FALSE(eval.reminder_sent);
  clock.advance(std::chrono::seconds(1));  // 300 s left
  poll_sandbox_eval(eval, settings);
  EXPECT_TRUE(eval.reminder_sent);
  clock.advance(std::chrono::seconds(10));
  poll_sandbox_eval(eval, settings);
  EXPECT_EQ(std::ranges::count(log_texts(), std::string("已向所有智能体发出提醒：还有 5 分钟完成剩余任务")), 1);

  clock.advance(std::chrono::milliseconds(289'000));  // 1.0 s left: still running
  poll_sandbox_eval(eval, settings);
  EXPECT_EQ(eval.phase, EvalPhase::Running);
  clock.advance(std::chrono::milliseconds(1));  // 0.999 s left
  // The handle is copied before the poll, so the flag that the agents hold can still be checked
  // afterwards, whatever the run does with its own handle.
  const CancelFlag flag = eval.cancel_flag;
  EXPECT_TRUE(poll_sandbox_eval(eval, settings));
  EXPECT_EQ(eval.phase, EvalPhase::Scoring);
  EXPECT_TRUE(flag->load());
  // The waiting task c times out just like the two being worked on.
  for (const auto& t : eval.tasks) {
    EXPECT_EQ(t.status, EvalTaskStatus::TimedOut);
    EXPECT_EQ(t.summary, "时间耗尽，任务未完成");
  }
  EXPECT_TRUE(logged("评测时间已用尽，剩余任务标记为超时"));
  EXPECT_EQ(eval.log.back().text, "全部任务执行结束，请为每个任务打分（1-10）");
  // 299 + 1 + 10 + 289 s and 1 ms add up to 599 001 ms.
  EXPECT_EQ(eval.total_elapsed_ms, 599'001u);
}

// The time limit counts from the start and includes the planning. After 11 minutes the plan is
// still accepted by the first poll, and the second finds the deadline passed.
TEST_F(RunTest, APlanAfterTheDeadlineTimesEveryTaskOutOnTheNextTick) {
  eval.timed = true;
  eval.time_limit_minutes = 10;
  ASSERT_EQ(start_sandbox_eval(eval, settings), std::nullopt);
  clock.advance(std::chrono::minutes(11));
  reply(*eval.planner_slot, "TASK a\nTASK b");
  poll_sandbox_eval(eval, settings);
  EXPECT_EQ(eval.phase, EvalPhase::Running);
  poll_sandbox_eval(eval, settings);
  EXPECT_EQ(eval.phase, EvalPhase::Scoring);
  EXPECT_EQ(eval.tasks[1].status, EvalTaskStatus::TimedOut);
}

TEST_F(RunTest, AnUntimedRunEndsAtTheCeilingButShowsNoDeadline) {
  run_with_tasks({"a"});
  EXPECT_FALSE(eval.deadline);
  // Two seconds before the ceiling the run goes on; the next step reaches it exactly.
  clock.advance(std::chrono::minutes(kEvalUntimedCeilingMinutes) - std::chrono::seconds(2));
  poll_sandbox_eval(eval, settings);
  EXPECT_EQ(eval.phase, EvalPhase::Running);
  clock.advance(std::chrono::seconds(2));
  poll_sandbox_eval(eval, settings);
  EXPECT_EQ(eval.phase, EvalPhase::Scoring);
  EXPECT_EQ(eval.tasks[0].status, EvalTaskStatus::TimedOut);
  // Minutes are not turned into hours in the log, so two hours read 120:00.
  EXPECT_EQ(eval.log.back().time, "120:00");
}

TEST_F(RunTest, StopIsIdleWithoutADoneTaskAndScoringWithOne) {
  ASSERT_EQ(start_sandbox_eval(eval, settings), std::nullopt);
  // Taken before the stop, as this is the flag a planner request in progress watches.
  const CancelFlag planning_flag = eval.cancel_flag;
  stop_sandbox_eval(eval);
  EXPECT_EQ(eval.phase, EvalPhase::Idle);
  EXPECT_TRUE(planning_flag->load());
  EXPECT_FALSE(eval.planner_busy);

  // A stop leaves the evaluation ready for a new run with the same object.
  run_with_tasks({"a", "b", "c"});
  poll_sandbox_eval(eval, settings);
  // The first agent's finished reply makes its task Done. That one result is enough to send the
  // stop to scoring instead of idle.
  reply(*eval.agents[0].slot, "做完了");
  poll_sandbox_eval(eval, settings);
  ASSERT_EQ(eval.tasks[0].status, EvalTaskStatus::Done);
  stop_sandbox_eval(eval);
  EXPECT_EQ(eval.phase, EvalPhase::Scoring);
  EXPECT_EQ(eval.tasks[1].status, EvalTaskStatus::Failed);
  EXPECT_EQ(eval.tasks[1].summary, "评测被手动终止");
  EXPECT_EQ(eval.tasks[2].status, EvalTaskStatus::Failed);
  // Agents must let go of their slots and tasks, otherwise a late reply could still be taken for a
  // task that has already failed.
  EXPECT_TRUE(std::ranges::all_of(eval.agents, [](const EvalAgent& a) { return !a.in_flight && !a.current_task; }));
  EXPECT_FALSE(poll_sandbox_eval(eval, settings));
}

// Each run has its own cancel flag. A new start sets the old one and makes a fresh one; clearing
// the old flag for reuse would let the previous workers go on.
TEST_F(RunTest, AStartDuringARunSetsTheOldFlagAndResetKeepsTheConfiguration) {
  run_with_tasks({"a"});
  const CancelFlag old = eval.cancel_flag;
  const auto old_dir = *eval.run_dir;
  ASSERT_EQ(start_sandbox_eval(eval, settings), std::nullopt);
  EXPECT_TRUE(old->load());
  EXPECT_FALSE(eval.cancel_flag->load());

  // Changed after the start, so the checks show that the reset keeps the current field values.
  eval.custom_agent_count = "4";
  eval.timed = true;
  const CancelFlag current = eval.cancel_flag;
  reset_sandbox_eval(eval);
  EXPECT_TRUE(current->load());
  EXPECT_EQ(eval.phase, EvalPhase::Idle);
  // The reset forgets the folder but deletes nothing, as the last check shows for the first run's
  // folder.
  EXPECT_FALSE(eval.run_dir);
  EXPECT_TRUE(eval.log.empty());
  EXPECT_EQ(eval.topic, "  学习 Rust  ");
  EXPECT_EQ(eval.custom_agent_count, "4");
  EXPECT_TRUE(eval.timed);
  EXPECT_TRUE(std::filesystem::exists(old_dir));
}

TEST_F(RunTest, TheLogKeepsTheNewest500AndTimesBeforeAStartAreZero) {
  eval_log(eval, EvalLogKind::Info, "first");
  EXPECT_EQ(eval.log[0].time, "00:00");
  // 501 entries are written in all, so exactly one, "first", is pushed out and "2" becomes the
  // oldest.
  for (int i = 2; i <= 501; ++i) eval_log(eval, EvalLogKind::Info, std::to_string(i));
  ASSERT_EQ(eval.log.size(), 500u);
  EXPECT_EQ(eval.log.front().text, "2");
  EXPECT_EQ(eval.log.back().text, "501");
}

TEST(EvalConfigInput, TopicStopsAt500AndTheCountTakesTwoDigits) {
  SandboxEval e;
  e.focused_input = 0;
  e.topic = std::string(499, 'a');
  e.error_text = "old";
  // The limit counts characters, not bytes: 界 takes three bytes but is the 500th character and
  // still fits, while the x after it is dropped.
  eval_config_input_char(e, U'界');
  eval_config_input_char(e, U'x');
  EXPECT_EQ(e.topic, std::string(499, 'a') + "界");
  EXPECT_FALSE(e.error_text);
  e.focused_input = 1;
  // The a is not a digit and is skipped, 1 and 2 are taken, and 3 finds the field full.
  for (char32_t c : std::u32string(U"1a23")) eval_config_input_char(e, c);
  EXPECT_EQ(e.custom_agent_count, "12");
  e.error_text = "old";
  // With no field focused the character goes nowhere, yet the old error is cleared all the same.
  e.focused_input = 2;
  eval_config_input_char(e, U'5');
  EXPECT_EQ(e.custom_agent_count, "12");
  EXPECT_FALSE(e.error_text);
}

TEST(AverageTaskScore, MeanOfScoredTasksInSinglePrecision) {
  std::vector<EvalTask> tasks(4);
  EXPECT_EQ(average_task_score(tasks), std::nullopt);
  tasks[0].scored = tasks[1].scored = tasks[2].scored = true;
  tasks[0].score = 7;
  tasks[1].score = 7;
  tasks[2].score = 8;
  tasks[3].score = 1;  // not scored: not counted
  // The sum is 7 + 7 + 8 = 22 over three scored tasks. The comparison is exact, so the result has
  // to round like a float division.
  EXPECT_EQ(average_task_score(tasks), 22.0f / 3.0f);
}

TEST(ClipReplyChars, KeepsTheLast700Characters) {
  std::string s;
  // 701 characters of three bytes each. Only the first differs, so its absence proves that the cut
  // was made at the front.
  for (int i = 0; i < 701; ++i) s += i == 0 ? "头" : "字";
  clip_reply_chars(s);
  EXPECT_EQ(utf8_char_count(s), 700u);
  EXPECT_FALSE(s.starts_with("头"));
  // A text below the limit must come back unchanged.
  std::string short_text = "abc";
  clip_reply_chars(short_text);
  EXPECT_EQ(short_text, "abc");
}

}  // namespace
}  // namespace kelvra::test
