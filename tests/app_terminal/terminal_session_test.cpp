// The terminal session with a fake shell and a manual clock: starting, the
// start window's local line input, output, the shell's end, sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "terminal_fixture.h"

namespace kelvra::test {
namespace {

using namespace std::chrono_literals;

// Copies the screen's lines into a vector, so that they can be compared with a literal list.
std::vector<std::string> lines(const TerminalSession& t) { return {t.screen.lines.begin(), t.screen.lines.end()}; }

TEST(TerminalSession, SecondStartDoesNothingWhileStartingOrRunning) {
  TerminalTest f;
  ensure_terminal_shell(f.term, f.launcher, std::filesystem::path("/work/space"));
  ASSERT_EQ(f.launcher.requests.size(), 1u);
  EXPECT_EQ(f.launcher.requests[0].cwd, "/work/space");
  // The prompt is made locally from the requested directory; no shell has answered yet.
  EXPECT_EQ(lines(f.term), std::vector<std::string>{"/work/space$ "});
  ensure_terminal_shell(f.term, f.launcher, std::nullopt);
  EXPECT_EQ(f.launcher.requests.size(), 1u);
  f.launcher.start();
  f.tick();
  ASSERT_TRUE(f.term.conpty);
  ensure_terminal_shell(f.term, f.launcher, std::nullopt);
  EXPECT_EQ(f.launcher.requests.size(), 1u);
}

// The start thread never reads the process's environment (another thread may
// be changing it): the request carries a copy taken when the start was asked.
TEST(TerminalSession, TheStartCarriesTheEnvironmentOfTheMomentItWasAsked) {
  TerminalTest f;
  std::optional<ScopedEnv> probe(std::in_place, "KELVRA_START_PROBE", "asked");
  ensure_terminal_shell(f.term, f.launcher, std::filesystem::path("/work/space"));
  // emplace destroys the first ScopedEnv before it builds the second, so the old value is restored
  // before the new one is set and the two never overlap.
  probe.emplace("KELVRA_START_PROBE", "changed later");
  ASSERT_EQ(f.launcher.requests.size(), 1u);
  ASSERT_TRUE(f.launcher.requests[0].environment);
  const auto& env = *f.launcher.requests[0].environment;
  EXPECT_NE(std::ranges::find(env, "KELVRA_START_PROBE=asked"), env.end());
  EXPECT_EQ(std::ranges::find(env, "KELVRA_START_PROBE=changed later"), env.end());
}

TEST(TerminalSession, TypingDuringTheStartWindowReachesTheShellInOneWrite) {
  TerminalTest f;
  ensure_terminal_shell(f.term, f.launcher, std::filesystem::path("/w"));
  auto shell = f.launcher.start();
  f.tick();
  f.print("banner the user never sees\r\n");
  for (char32_t c : std::u32string(U"dir")) terminal_send_char(f.term, c);
  terminal_enter(f.term);
  EXPECT_EQ(lines(f.term), (std::vector<std::string>{"/w$ dir", "/w$ "}));
  // The window ends at exactly 900 ms: at 899 nothing has been sent, and one more millisecond
  // releases the queue.
  f.advance(899ms);
  f.tick();
  EXPECT_TRUE(shell->writes.empty());
  EXPECT_TRUE(f.term.line_input);
  f.advance(1ms);
  f.tick();
  // The queued text already ends with the CR from Enter, so the CR that would ask for a prompt is
  // left out. The locally drawn lines and the banner are gone as well, leaving the screen to the
  // shell's own echo.
  EXPECT_EQ(shell->writes, std::vector<std::string>{"dir\r"});  // no extra CR
  EXPECT_FALSE(f.term.line_input);
  EXPECT_TRUE(f.term.screen.lines.empty());

  // Nothing typed: one CR asks the shell for a fresh prompt.
  TerminalTest quiet;
  ensure_terminal_shell(quiet.term, quiet.launcher, std::nullopt);
  auto quiet_shell = quiet.launcher.start();
  quiet.tick();
  quiet.advance(900ms);
  quiet.tick();
  // A further tick shows that the CR is sent once and not on each tick.
  quiet.tick();
  EXPECT_EQ(quiet_shell->writes, std::vector<std::string>{"\r"});
}

TEST(TerminalSession, PipesGetLineFeedsAndCtrlCAsASignal) {
  TerminalTest f;
  ensure_terminal_shell(f.term, f.launcher, std::filesystem::path("/w"));
  auto shell = f.launcher.start(PtyKind::Pipes);
  f.tick();
  for (char32_t c : std::u32string(U"ls")) terminal_send_char(f.term, c);
  terminal_enter(f.term);
  // A command queued during the window waits like typed text, and goes out after it as a write of
  // its own. On pipes both end in a line feed, where a pseudo terminal gets a CR.
  f.term.pending_commands.push_back("pwd");
  f.advance(900ms);
  f.tick();
  EXPECT_EQ(shell->writes, (std::vector<std::string>{"ls\n", "pwd\n"}));
  shell->writes.clear();

  send_bytes(f.term, "\x03");
  EXPECT_EQ(shell->interrupts, 1);
  EXPECT_TRUE(shell->writes.empty());
  // The literal is split because a hex escape takes every hex digit that follows, so "\x03b" would
  // be a single character. The Ctrl+C byte is taken out and turned into an interrupt, and the
  // bytes around it go out together as "ab".
  send_bytes(f.term, "a\x03" "b");
  EXPECT_EQ(shell->interrupts, 2);
  EXPECT_EQ(shell->writes, std::vector<std::string>{"ab"});
  terminal_enter(f.term);
  EXPECT_EQ(shell->writes.back(), "\n");
}

TEST(TerminalSession, BackspaceRemovesAWholeCharacterButQueuesOneByte) {
  TerminalTest f;
  ensure_terminal_shell(f.term, f.launcher, std::filesystem::path("/w"));
  terminal_send_char(f.term, U'a');
  terminal_send_char(f.term, U'中');
  terminal_backspace(f.term);
  EXPECT_EQ(f.term.input_line, "a");
  // Two views of the same typing: `input_line` is what the screen shows and loses the whole
  // character, while `queued_input` is the raw input for the shell and gains a DEL byte. Here that
  // is 1 + 3 + 1 = 5 bytes, and erasing is left to the shell.
  EXPECT_EQ(f.term.queued_input, "a中\x7f");
  EXPECT_EQ(lines(f.term).back(), "/w$ a");
  terminal_backspace(f.term);
  terminal_backspace(f.term);  // nothing left to remove on screen; still queued
  EXPECT_EQ(f.term.input_line, "");
  EXPECT_EQ(f.term.queued_input, "a中\x7f\x7f\x7f");

  auto shell = f.launcher.start();
  f.tick();
  f.advance(900ms);
  f.tick();
  shell->writes.clear();
  // With the window over, the key is written straight to the shell, without a tick.
  terminal_backspace(f.term);
  EXPECT_EQ(shell->writes, std::vector<std::string>{"\x7f"});
}

TEST(TerminalSession, OutputAfterTheStartWindowIsParsedAndTheViewStaysScrolledBack) {
  TerminalTest f;
  auto shell = f.running_shell();
  f.print("hello\r\n\x1b[32mgreen\x1b[0m\r\n");
  const auto t = f.tick();
  EXPECT_TRUE(t.panel_changed);
  EXPECT_EQ(lines(f.term), (std::vector<std::string>{"hello", "green"}));

  // A tick with nothing to take or send leaves the scroll position alone, even after a second.
  // Sending a queued command brings the view back to the bottom.
  f.term.scroll_offset = 5;
  f.advance(1000ms);
  f.tick();
  EXPECT_EQ(f.term.scroll_offset, 5u);
  f.term.pending_commands.push_back("ls");
  f.tick();
  EXPECT_EQ(f.term.scroll_offset, 0u);
  EXPECT_EQ(shell->writes, std::vector<std::string>{"ls\r"});
}

TEST(TerminalSession, ClearsAreIgnoredForThreeSecondsAfterTheStart) {
  TerminalTest f;
  f.running_shell();  // 900 ms after the start
  f.print("kept\r\n\x1b[2J");
  f.tick();
  EXPECT_EQ(lines(f.term).front(), "kept");
  // 900 ms have passed already, so this reaches exactly 3000 ms, where a clear works again. The
  // same sequence that left "kept" in place now empties the first line.
  f.advance(2100ms);
  f.print("\x1b[2J");
  f.tick();
  EXPECT_EQ(lines(f.term).front(), "");
}

TEST(TerminalSession, ShellEndShowsItsExitCodeAndAllowsARestart) {
  TerminalTest f;
  auto shell = f.running_shell();
  // The exit code is set before the output ends, because the tick that finds the channel closed
  // also reports the code. Output still queued is shown first, so "bye" comes before the exit
  // line, and the empty line between them is the one its line break opened.
  shell->exit_code = 1;
  f.print("bye\r\n");
  f.launcher.output = {};  // the reader ends
  f.tick();
  EXPECT_EQ(lines(f.term), (std::vector<std::string>{"bye", "", "[进程已退出，退出码: 0x00000001]"}));
  EXPECT_FALSE(f.term.running);
  EXPECT_FALSE(f.term.conpty);
  // The session has already let go of its shell; the count is still readable through the shared
  // state.
  EXPECT_EQ(shell->stops, 1);
  send_bytes(f.term, "ignored");  // logged and dropped
  EXPECT_TRUE(shell->writes.empty());

  ensure_terminal_shell(f.term, f.launcher, std::nullopt);
  EXPECT_EQ(f.launcher.requests.size(), 2u);
  // `running` is true from the moment of the request, before the launcher has answered.
  EXPECT_TRUE(f.term.running);
}

TEST(TerminalSession, StartFailuresBecomeTerminalLines) {
  TerminalTest f;
  ensure_terminal_shell(f.term, f.launcher, std::filesystem::path("/w"));
  f.launcher.fail("forkpty 失败: 资源暂时不可用");
  f.tick();
  EXPECT_EQ(lines(f.term).back(), "forkpty 失败: 资源暂时不可用");
  EXPECT_FALSE(f.term.running);

  ensure_terminal_shell(f.term, f.launcher, std::filesystem::path("/w"));
  // Dropping the reply unsent closes its channel, and the session takes that as a failed start
  // instead of waiting forever. That this second request was made at all shows that a failure
  // allows another start.
  f.launcher.reply = {};  // the start thread vanished without a word
  f.tick();
  EXPECT_EQ(lines(f.term).back(), "终端启动线程异常退出");
  EXPECT_FALSE(f.term.running);
  EXPECT_EQ(f.launcher.requests.size(), 2u);
}

TEST(TerminalSession, ResizeReachesARunningShellAndTheParser) {
  TerminalTest f;
  terminal_resize(f.term, 100, 30);  // before any start: kept for it
  ensure_terminal_shell(f.term, f.launcher, std::nullopt);
  EXPECT_EQ(f.launcher.requests[0].cols, 100);
  EXPECT_EQ(f.launcher.requests[0].rows, 30);
  auto shell = f.launcher.start();
  // This tick takes the started shell into the session. From then on a resize is passed on at
  // once, even inside the start window. The starting size travels in the request, so only 120 by
  // 40 is recorded as a resize.
  f.tick();
  terminal_resize(f.term, 120, 40);
  EXPECT_EQ(shell->resizes, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{120, 40}}));
  EXPECT_EQ(f.term.screen.cols, 120u);
  EXPECT_EQ(f.term.screen.rows, 40u);
}

TEST(TerminalSession, ATickTakesAtMostAMegabyteOfOutput) {
  TerminalTest f;
  f.running_shell();
  const std::string chunk(4096, 'x');
  for (int i = 0; i < 768; ++i) f.print(chunk);  // 3 MiB, within the channel's bound
  f.tick();
  // 768 chunks of 4096 bytes are 3,145,728 bytes. One tick takes 256 of them, exactly 1 MiB, which
  // leaves 2,097,152; the next two ticks empty the queue.
  const std::size_t left = f.term.output_receiver->queued_bytes();
  EXPECT_EQ(left, 2u << 20);
  f.tick();
  f.tick();
  EXPECT_EQ(f.term.output_receiver->queued_bytes(), 0u);
  EXPECT_LE(f.term.screen.lines.size(), 1000u);
}

TEST(TerminalSession, AppendOutputSplitsLinesAndKeepsTheLimit) {
  TerminalTest f;
  terminal_append_output(f.term, "a\r\nb\n");
  terminal_append_output(f.term, "\n");
  terminal_append_output(f.term, "c\rd");
  terminal_append_output(f.term, "");
  // "\r\n" and "\n" both end a line, and a trailing break adds no empty line, so "b\n" gives just
  // "b". A lone "\n" gives one empty line, a lone CR stays in the text, and an empty string adds
  // nothing.
  EXPECT_EQ(lines(f.term), (std::vector<std::string>{"a", "b", "", "c\rd"}));
  for (int i = 0; i < 1000; ++i) terminal_append_output(f.term, std::to_string(i));
  EXPECT_EQ(f.term.screen.lines.size(), 1000u);
  // Four lines plus 1000 make 1004, so the four oldest were dropped and "0" is now the first.
  EXPECT_EQ(f.term.screen.lines.front(), "0");
}

// The window's tick runs for a shell only while it starts, while typing or
// commands wait to be sent, or while output (or its end) waits to be taken.
TEST(TerminalSession, AShellIdleAtItsPromptNeedsNoTick) {
  TerminalTest f;
  EXPECT_FALSE(terminal_needs_tick(f.term));
  ensure_terminal_shell(f.term, f.launcher, std::filesystem::path("/work/space"));
  EXPECT_TRUE(terminal_needs_tick(f.term));  // starting
  f.launcher.start();
  f.tick();
  EXPECT_TRUE(terminal_needs_tick(f.term));  // the start window
  f.advance(std::chrono::milliseconds(900));
  f.tick();
  EXPECT_FALSE(terminal_needs_tick(f.term));

  f.print("later\r\n");
  EXPECT_TRUE(terminal_needs_tick(f.term));
  f.tick();
  EXPECT_EQ(f.term.screen.lines.back(), "later");
  EXPECT_FALSE(terminal_needs_tick(f.term));

  f.term.pending_commands.push_back("ls");
  EXPECT_TRUE(terminal_needs_tick(f.term));
  f.tick();
  EXPECT_FALSE(terminal_needs_tick(f.term));

  // Dropping the sender closes the channel. That has to count as something waiting, or an idle
  // session would never learn that its shell has ended.
  f.launcher.output = {};  // the shell's end, not yet seen
  EXPECT_TRUE(terminal_needs_tick(f.term));
  f.tick();
  EXPECT_FALSE(f.term.running);
  EXPECT_FALSE(terminal_needs_tick(f.term));
}

TEST(TerminalSession, TheStartHandsTheOutputWakeToTheReader) {
  TerminalTest f;
  int woken = 0;
  ensure_terminal_shell(f.term, f.launcher, std::nullopt, [&] { ++woken; });
  ASSERT_EQ(f.launcher.requests.size(), 1u);
  ASSERT_TRUE(f.launcher.requests[0].on_output);
  // The fake launcher does not call this itself, so the test plays the reader's part.
  f.launcher.requests[0].on_output();
  EXPECT_EQ(woken, 1);
}

// The reader wakes the window when output lands in an empty queue and when it
// ends; chunks queued behind others wake nothing more.
TEST(OutputChannel, TellsTheReceiverWhenOutputWaitsAndWhenItEnds) {
  std::atomic<int> told{0};
  auto [tx, rx] = make_output_channel(kOutputChannelCapacity, [&] { ++told; });
  EXPECT_EQ(told, 0);
  tx.send("a");
  tx.send("b");
  EXPECT_EQ(told, 1);
  EXPECT_EQ(rx.try_recv(), "a");
  // "b" is still queued, so the queue was not empty and the count stays at 1. Once "b" and "c" are
  // taken, "d" lands in an empty queue and raises it to 2.
  tx.send("c");
  EXPECT_EQ(told, 1);
  EXPECT_EQ(rx.try_recv(), "b");
  EXPECT_EQ(rx.try_recv(), "c");
  tx.send("d");
  EXPECT_EQ(told, 2);
  { auto gone = std::move(tx); }
  // The block moves the sender into a local that is destroyed at its end, which closes the
  // channel. The end is told although "d" is still queued.
  EXPECT_EQ(told, 3);

  // Nobody to tell once the receiver is gone.
  auto [tx2, rx2] = make_output_channel(kOutputChannelCapacity, [&] { ++told; });
  { auto gone = std::move(rx2); }
  EXPECT_FALSE(tx2.send("x"));
  { auto gone = std::move(tx2); }
  // Both channels share the counter, so 3 means that neither the refused send nor the end of the
  // second sender told anyone.
  EXPECT_EQ(told, 3);
}

TEST(OutputChannel, BoundedByBytesAndWaitingSendersCanBeReleased) {
  auto [tx, rx] = make_output_channel(8);
  EXPECT_TRUE(tx.send("12345"));
  EXPECT_TRUE(tx.send("678"));
  // Full: the next send waits until stopped.
  std::stop_source stop;
  // Starts as true, so that only the released send can make it false.
  bool sent = true;
  std::thread waiter([&] { sent = tx.send("9", stop.get_token()); });
  // 5 + 3 bytes fill the channel, so this holds whether or not the waiter has reached its send
  // yet. The stop may likewise come before or during the wait; the send returns false both ways
  // and "9" is never queued.
  EXPECT_EQ(rx.queued_bytes(), 8u);
  stop.request_stop();
  waiter.join();
  EXPECT_FALSE(sent);
  EXPECT_EQ(rx.queued_bytes(), 8u);

  // Taking a chunk makes room for a waiting sender.
  std::thread later([&] { sent = tx.send("abcd"); });
  // With 8 bytes queued, 4 more do not fit. Taking "12345" leaves 3, and 3 + 4 = 7 is within the
  // bound. The join must come before `sent` is read and before "abcd" is expected in the queue.
  EXPECT_EQ(rx.try_recv(), "12345");
  later.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(rx.try_recv(), "678");
  EXPECT_EQ(rx.try_recv(), "abcd");
  EXPECT_FALSE(rx.closed());
  { auto gone = std::move(tx); }
  EXPECT_TRUE(rx.closed());

  // A receiver that goes away releases a waiting sender.
  auto [tx2, rx2] = make_output_channel(1);
  tx2.send("x");
  // Holding the receiver in an optional lets the test destroy it at a chosen moment, while the
  // other thread is in its send or about to start it.
  std::optional<OutputReceiver> holder(std::move(rx2));
  std::thread blocked([&] { sent = tx2.send("y"); });
  holder.reset();
  blocked.join();
  EXPECT_FALSE(sent);
}

}  // namespace
}  // namespace kelvra::test
