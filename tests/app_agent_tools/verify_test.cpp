#include "app/agent_tools/verify.h"

#include <gtest/gtest.h>

namespace kelvra {
namespace {

using namespace std::chrono_literals;

TEST(Verify, MarkerCountsPerWindowAndTheEchoIsNoOutput) {
  VerificationQueue q;
  q.counter = 6;
  std::deque<std::string> lines{"old output", "$ "};
  const SteadyTime t0{};
  EXPECT_EQ(queue_verification(q, "npm run build", "c3", t0, 2), "npm run build ; echo \"__KELVRA_DONE_7__\"");
  EXPECT_EQ(q.cursor, 2u) << "earlier output is not the command's";
  lines.back() += "npm run build ; echo \"__KELVRA_DONE_7__\"";
  lines.push_back("built");
  lines.push_back("");
  lines.push_back("  __KELVRA_DONE_7__  ");
  lines.push_back("$ ");
  const auto done = collect_finished_verifications(q, lines, 0, t0 + 1s);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].output, "built\n");
  EXPECT_EQ(done[0].conversation, "c3");
  EXPECT_EQ(q.cursor, 5u);
  EXPECT_EQ(verification_card(done[0]), "✓ `npm run build` 执行完成，输出：\n```\nbuilt\n\n```");
  EXPECT_EQ(queue_verification(q, "x", "c0", t0, 6), "x ; echo \"__KELVRA_DONE_8__\"");
}

TEST(Verify, AnEchoWrappedByTheTerminalIsNoOutput) {
  VerificationQueue q;
  const SteadyTime t0{};
  const std::string sent = queue_verification(q, "cat a.txt; echo fine", "c0", t0, 0);
  // An 80-column terminal breaks the prompt and the echoed line anywhere.
  const std::string echoed = "user@host:/a/long/workspace/path$ " + sent;
  std::deque<std::string> lines{echoed.substr(0, 40), echoed.substr(40, 27), echoed.substr(67), "fine",
                                "__KELVRA_DONE_1__"};
  ASSERT_TRUE(lines[2].find(kVerifyMarkerStem) == std::string::npos) << "the last piece misses the stem";
  const auto done = collect_finished_verifications(q, lines, 0, t0 + 1s);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].output, "fine");
}

// The previous command's prompt came late: the echo of the change into the
// workspace lands after the cursor and is left out like the command's own.
TEST(Verify, TheEchoOfTheLineSentAheadIsNoOutput) {
  VerificationQueue q;
  const SteadyTime t0{};
  queue_verification(q, "echo fine", "c0", t0, 0, "cd -- '/w s'");
  const std::deque<std::string> lines{"me@host:~$ cd -- '/w s'", "me@host:/w s$ echo fine ; echo \"__KELVRA_DONE_1__\"",
                                      "fine", "__KELVRA_DONE_1__"};
  const auto done = collect_finished_verifications(q, lines, 0, t0 + 1s);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].output, "fine");
}

TEST(Verify, FoundAfterTrimOfTheScrollbackAndInQueueOrder) {
  VerificationQueue q;
  const SteadyTime t0{};
  queue_verification(q, "first", "c0", t0, 10);
  queue_verification(q, "second", "c1", t0, 10);
  EXPECT_EQ(q.cursor, 10u) << "a second record keeps the cursor";
  // 1,500 output lines arrive; the buffer keeps only the last 1,000 of 1,510.
  std::deque<std::string> all;
  for (int i = 0; i < 10; ++i) all.push_back("before");
  for (int i = 0; i < 1500; ++i) all.push_back("line " + std::to_string(i));
  all.push_back("__KELVRA_DONE_2__");  // the later marker first: the first record still waits
  all.push_back("__KELVRA_DONE_1__");
  std::deque<std::string> kept(all.end() - 1000, all.end());
  const std::uint64_t dropped = all.size() - 1000;
  const auto done = collect_finished_verifications(q, kept, dropped, t0 + 1s);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].command, "first");
  EXPECT_TRUE(done[0].output.starts_with("line 502\n")) << "what scrolled away is lost, the rest is found";
  EXPECT_TRUE(done[0].output.ends_with("line 1499"));
  EXPECT_EQ(q.pending.size(), 1u) << "its marker came earlier, behind the cursor now";
}

TEST(Verify, TimesOutOnlyStrictlyAfterTheLimit) {
  VerificationQueue q;
  const SteadyTime t0{};
  queue_verification(q, "sleep 600", "c0", t0, 0);
  std::deque<std::string> lines{"sleep 600 ; echo \"__KELVRA_DONE_1__\""};
  EXPECT_TRUE(collect_finished_verifications(q, lines, 0, t0 + kVerifyTimeLimit).empty());
  EXPECT_TRUE(collect_finished_verifications(q, lines, 0, t0 + kVerifyTimeLimit).empty()) << "a tick that finds nothing";
  const auto done = collect_finished_verifications(q, lines, 0, t0 + kVerifyTimeLimit + 1ms);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(done[0].timed_out);
  EXPECT_EQ(done[0].output, kVerifyTimeoutText);
  EXPECT_EQ(done[0].command, "sleep 600") << "the record is whole after ticks that waited";
  EXPECT_EQ(q.cursor, 1u) << "later output is not examined for it";
  FinishedVerification empty{"true", "c0", "", false};
  EXPECT_EQ(verification_tool_result(empty), "[终端命令执行结果]\n命令: true\n输出:\n（无输出）");
}

}  // namespace
}  // namespace kelvra
