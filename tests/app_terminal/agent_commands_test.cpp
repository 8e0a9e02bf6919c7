// The agent's commands in the terminal: markers, capture, time-out and how
// results reach the chat and the model.
#include "app/terminal/agent_commands.h"

#include <gtest/gtest.h>

#include "terminal_fixture.h"

namespace kelvra::test {
namespace {

using namespace std::chrono_literals;

// What a shell under a terminal shows for a marked command: the echoed
// input line, then the command's output between the two marker lines.
std::string shell_output(std::uint64_t n, std::string_view command, std::string_view output) {
  // The output has to be empty or end with its own line break. Otherwise the closing marker would
  // continue the last output line and not count as a line of its own.
  return "$ " + agent_marked_command(command, n) + "\r\n__KELVRA_BEGIN_" + std::to_string(n) + "__\r\n" +
         std::string(output) + "__KELVRA_DONE_" + std::to_string(n) + "__\r\n";
}

TEST(AgentCommands, MarkedCommandPrintsMarkersThatItsEchoNeverEquals) {
  // The shell joins the two quoted parts when it runs the line, so the printed marker is whole
  // while the echo still has the quotes in the middle. The line feed before the closing marker
  // puts it on its own line even if the command's output ends without one.
  EXPECT_EQ(agent_marked_command("make -j4", 7),
            "printf '%s\\n' \"__KELVRA_BEGIN_\"\"7__\"; make -j4; printf '\\n%s\\n' \"__KELVRA_DONE_\"\"7__\"");
}

TEST(AgentCommands, ResultsArriveInQueueOrderWithExactlyTheirOutput) {
  TerminalTest f;
  auto shell = f.running_shell();
  f.chat.active = "c1";
  queue_agent_command(f.term, "echo one", "c1", f.clock.steady_now());
  queue_agent_command(f.term, "echo two", "c1", f.clock.steady_now());
  f.tick();
  // Both commands are sent without waiting for the first to finish. Numbers 0 and 1 follow the
  // queue order, and the carriage return acts as Enter.
  ASSERT_EQ(shell->writes.size(), 2u);
  EXPECT_EQ(shell->writes[0], agent_marked_command("echo one", 0) + "\r");

  // The second command finished, the first not yet: nothing is reported.
  f.print(shell_output(1, "echo two", "two\r\n"));
  f.tick();
  EXPECT_TRUE(f.chat.messages.empty());
  // Wipes the screen by hand so that the results can arrive in order. After a direct edit of the
  // lines screen_lines_changed must be called, as the parser keeps a shortcut for the end of the
  // line, and the cursor must not stay beyond the emptied lines.
  f.term.screen.lines.clear();
  screen_lines_changed(f.term.screen);
  f.term.screen.cursor_row = f.term.screen.cursor_col = 0;

  // Two decoys: a line of output that contains the marker prefix neither ends the capture nor
  // appears in the result, and a marker with number 9 and trailing text between the commands is
  // passed over.
  f.print(shell_output(0, "echo one", "one\r\nsays __KELVRA_DONE_ too\r\n") + "  __KELVRA_DONE_9__ x\r\n" +
          shell_output(1, "echo two", "two\r\n"));
  const auto t = f.tick();
  EXPECT_TRUE(t.full_repaint);
  ASSERT_EQ(f.chat.messages.size(), 2u);
  EXPECT_EQ(f.chat.messages[0].second, "✓ `echo one` 执行完成，输出：\n```\none\n```");
  EXPECT_EQ(f.chat.messages[1].second, "✓ `echo two` 执行完成，输出：\n```\ntwo\n```");
  // The commands came from c1, the active conversation, so each result also goes to the model.
  ASSERT_EQ(f.chat.model_turns.size(), 2u);
  EXPECT_EQ(f.chat.model_turns[0], "[终端命令执行结果]\n命令: echo one\n输出:\none");
  EXPECT_TRUE(f.term.pending_runs.empty());
}

TEST(AgentCommands, MarkerMatchesOnlyAsAWholeTrimmedLine) {
  TerminalTest f;
  f.running_shell();
  queue_agent_command(f.term, "true", "c4", f.clock.steady_now());
  // The last line ends with the right marker but has text before it, so the command stays pending.
  // The padded marker printed later does match, and the "see" line is missing from the reported
  // output.
  f.print("__KELVRA_BEGIN_0__\r\nout\r\nsee __KELVRA_DONE_0__\r\n");
  f.tick();
  EXPECT_TRUE(f.chat.messages.empty());
  f.print("   __KELVRA_DONE_0__  \r\n");
  f.tick();
  ASSERT_EQ(f.chat.messages.size(), 1u);
  EXPECT_EQ(f.chat.messages[0].first, "c4");
  EXPECT_EQ(f.chat.messages[0].second, "✓ `true` 执行完成，输出：\n```\nout\n```");
}

TEST(AgentCommands, LongOutputIsCutForTheChatButNotForTheModel) {
  TerminalTest f;
  f.running_shell();
  terminal_resize(f.term, 200, 24);  // the 99-character lines stay unwrapped
  f.chat.active = "c2";
  queue_agent_command(f.term, "cat big", "c2", f.clock.steady_now());
  std::string big;
  for (int i = 0; i < 25; ++i) big += std::string(99, static_cast<char>('a' + i)) + "\r\n";  // 2499 chars joined
  f.print("__KELVRA_BEGIN_0__\r\n" + big + "__KELVRA_DONE_0__\r\n");
  f.tick();
  ASSERT_EQ(f.chat.messages.size(), 1u);
  std::string expected_output;
  for (int i = 0; i < 25; ++i) expected_output += (i ? "\n" : "") + std::string(99, static_cast<char>('a' + i));
  ASSERT_EQ(expected_output.size(), 2499u);
  // 25 lines of 99 characters and 24 line breaks make 2499. The chat gets the first 2000 and a
  // note, while the model turn below carries all of it.
  EXPECT_EQ(f.chat.messages[0].second,
            "✓ `cat big` 执行完成，输出：\n```\n" + expected_output.substr(0, 2000) + "\n…（输出过长已截断）\n```");
  ASSERT_EQ(f.chat.model_turns.size(), 1u);
  EXPECT_EQ(f.chat.model_turns[0], "[终端命令执行结果]\n命令: cat big\n输出:\n" + expected_output);
}

TEST(AgentCommands, BackgroundConversationGetsOnlyTheChatLineAndRefusalsAreShown) {
  TerminalTest f;
  f.running_shell();
  f.chat.active = "c1";
  // The command belongs to c3 while c1 is active, so the result is written to c3 but no model turn
  // starts. With nothing between the markers, a placeholder stands in for the output.
  queue_agent_command(f.term, "true", "c3", f.clock.steady_now());
  f.print(shell_output(0, "true", ""));
  f.tick();
  ASSERT_EQ(f.chat.messages.size(), 1u);
  EXPECT_EQ(f.chat.messages[0].first, "c3");
  EXPECT_EQ(f.chat.messages[0].second, "✓ `true` 执行完成，输出：\n```\n（无输出）\n```");
  EXPECT_TRUE(f.chat.model_turns.empty());

  f.chat.refuse = "当前正在生成回复";
  queue_agent_command(f.term, "true", "c1", f.clock.steady_now());
  // Numbering goes on after a command has finished, so this one carries marker 1.
  f.print(shell_output(1, "true", "x\r\n"));
  f.tick();
  // The fake chat records the turn even though it refuses it, so the count is 1 and the reason
  // ends up in a note to the user.
  ASSERT_EQ(f.chat.model_turns.size(), 1u);
  EXPECT_EQ(f.chat.assistant_notes, std::vector<std::string>{"（当前正在生成回复，如需继续请手动发消息）"});
}

TEST(AgentCommands, ScrollbackTrimKeepsTheCaptureOnItsLines) {
  TerminalTest f;
  f.running_shell();
  f.chat.active = "c0";
  queue_agent_command(f.term, "first", "c0", f.clock.steady_now());
  std::string out;
  for (int i = 0; i < 900; ++i) out += "f" + std::to_string(i) + "\r\n";
  f.print(shell_output(0, "first", out));
  f.tick();
  ASSERT_EQ(f.chat.messages.size(), 1u);

  // 500 more lines push about 400 of the oldest lines out of the scrollback.
  queue_agent_command(f.term, "second", "c0", f.clock.steady_now());
  std::string second;
  for (int i = 0; i < 500; ++i) second += "s" + std::to_string(i) + "\r\n";
  f.print(shell_output(1, "second", second));
  f.tick();
  ASSERT_EQ(f.chat.messages.size(), 2u);
  std::string expected;
  for (int i = 0; i < 500; ++i) expected += (i ? "\n" : "") + ("s" + std::to_string(i));
  ASSERT_EQ(f.chat.model_turns.size(), 2u);
  EXPECT_EQ(f.chat.model_turns[1], "[终端命令执行结果]\n命令: second\n输出:\n" + expected);
  // The scan position is an index into the kept lines, so it has to move down as old lines are
  // dropped. A value from before the trim would lie about 400 lines too far on and miss the
  // output.
  EXPECT_EQ(f.term.run_scan_line, 1000u);  // past the second marker, after the trim
  EXPECT_EQ(f.term.screen.lines.size(), 1000u);
}

TEST(AgentCommands, TimeOutOnlyAfterMoreThan120Seconds) {
  TerminalTest f;
  f.running_shell();
  queue_agent_command(f.term, "sleep 999", "c0", f.clock.steady_now());
  // At exactly 120 s the command is still pending and one millisecond more ends it, so the limit
  // itself is still allowed. The test clock is advanced by hand, so nothing really waits.
  f.advance(120s);
  f.tick();
  EXPECT_TRUE(f.chat.messages.empty());
  EXPECT_EQ(f.term.pending_runs.size(), 1u);
  f.advance(1ms);
  f.tick();
  ASSERT_EQ(f.chat.messages.size(), 1u);
  // A time-out is reported in the same form as a finished command, with the notice in place of the
  // output.
  EXPECT_EQ(f.chat.messages[0].second,
            "✓ `sleep 999` 执行完成，输出：\n```\n（等待命令输出超时，命令可能仍在执行或已卡住）\n```");
  EXPECT_EQ(f.term.run_scan_line, f.term.screen.lines.size());
  EXPECT_FALSE(terminal_needs_tick(f.term));  // the shell runs on, idle
}

}  // namespace
}  // namespace kelvra::test
