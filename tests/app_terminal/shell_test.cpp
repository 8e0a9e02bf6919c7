// The terminal with a real /bin/sh under a pseudo terminal: the whole path
// from the shell through the reader thread, the bounded channel and the
// pump into the lines.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "app/terminal/agent_commands.h"
#include "app/terminal/terminal_pump.h"
#include "app/terminal/terminal_session.h"
#include "base/clock.h"
#include "support/test_support.h"
#include "terminal_fixture.h"

namespace kelvra::test {
namespace {

using namespace std::chrono_literals;

class ShellTerminal {
 public:
  ShellTerminal() { chat.active = "c0"; }

  // Ticks like the window does until `done` holds (a failsafe limit only
  // keeps a broken test from hanging).
  template <class F>
  bool pump_until(F done, std::chrono::seconds limit = 120s) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
      // The tick comes before the check, so `done` sees the state that this tick left.
      terminal_tick(term, clock, hooks);
      if (done()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  // The shell is ready once its start result has been taken and local line input is over; anything
  // typed earlier is only queued. The ASSERT macros return from the function they stand in, so
  // this must be a void method and cannot be part of the constructor.
  void start() {
    ensure_terminal_shell(term, system_shell_launcher(), dir.path());
    ASSERT_TRUE(pump_until([&] { return term.conpty && !term.line_input; }));
    ASSERT_EQ(term.conpty->kind(), PtyKind::PseudoTerminal);
  }

  // Runs a command the way the agent does and returns its captured output.
  std::string run(std::string_view command) {
    // Old turns are cleared before the command is queued, so the first turn found afterwards
    // belongs to this command.
    chat.model_turns.clear();
    queue_agent_command(term, command, "c0", clock.steady_now());
    if (!pump_until([&] { return !chat.model_turns.empty(); })) return "<no result>";
    const std::string& turn = chat.model_turns.front();
    // A turn ending in "输出:\nred" gives "red". A turn without the marker comes back whole, so a
    // failed comparison shows it.
    const auto at = turn.find("输出:\n");
    return at == std::string::npos ? turn : turn.substr(at + std::string("输出:\n").size());
  }

  TempDir dir;
  ScopedEnv shell_env{"SHELL", "/bin/sh"};
  SystemClock clock;
  ChatRecord chat;
  // The hooks keep a pointer to `chat`, so `chat` is declared first and a ShellTerminal must stay
  // where it was built. `term` is declared last and so destroyed first, while the hooks and the
  // directory still exist.
  AgentCommandHooks hooks = chat.hooks();
  TerminalSession term = new_terminal_session();
};

TEST(ShellTerminal, OutputArrivesParsedAndCapturedExactly) {
  ShellTerminal sh;
  sh.start();
  EXPECT_EQ(sh.run("printf '\\033[31mred\\033[0m\\n'"), "red");
  // The character's bytes arrive in two reads.
  EXPECT_EQ(sh.run("printf '\\344\\270'; sleep 0.2; printf '\\255\\n'"), "中");
  // Line breaks inside the output are kept and the last one is dropped; the next command shows
  // that the end is also found without one.
  EXPECT_EQ(sh.run("printf 'a\\nb\\n'"), "a\nb");
  EXPECT_EQ(sh.run("printf 'no line end'"), "no line end");
  EXPECT_EQ(sh.run("pwd"), std::filesystem::canonical(sh.dir.path()).string());
  // The call takes columns first, while stty prints rows first.
  terminal_resize(sh.term, 100, 30);
  EXPECT_EQ(sh.run("stty size"), "30 100");
}

TEST(ShellTerminal, DroppingTheSessionEndsAShellThatIgnoresTheHangUp) {
  ShellTerminal sh;
  sh.start();
  const std::vector<pid_t> shells = child_processes();
  ASSERT_EQ(shells.size(), 1u);
  const pid_t shell = shells[0];
  send_bytes(sh.term, "trap '' HUP; sleep 100\r");
  // sleep inherits the ignored signal, so a hang-up alone ends neither process. Seeing two
  // members, the shell and sleep, also proves that the trap is already set when the session is
  // dropped.
  ASSERT_TRUE(sh.pump_until([&] { return platform::os::session_members(shell).size() == 2; }, 30s));
  drop_pty_session(sh.term.conpty);
  EXPECT_TRUE(platform::os::session_members(shell).empty());
  EXPECT_EQ(::waitpid(shell, nullptr, WNOHANG), -1);  // reaped, no zombie left
  EXPECT_EQ(errno, ECHILD);
}

TEST(ShellTerminal, ExitCodeIsShownWhenTheShellEnds) {
  ShellTerminal sh;
  sh.start();
  sh.term.pending_commands.push_back("exit 3");
  ASSERT_TRUE(sh.pump_until([&] { return !sh.term.running; }));
  EXPECT_EQ(sh.term.screen.lines.back(), "[进程已退出，退出码: 0x00000003]");
  EXPECT_FALSE(sh.term.conpty);
}

TEST(ShellTerminal, TenMegabytesOfOutputStayBounded) {
  ShellTerminal sh;
  sh.start();
  std::size_t most_queued = 0, most_lines = 0;
  // Each line is 20 characters and a line break, so 10,000,000 bytes make about 476,190 lines, far
  // beyond the 1000 the screen may hold.
  queue_agent_command(sh.term, "yes 0123456789abcdefghij | head -c 10000000", "c0", sh.clock.steady_now());
  ASSERT_TRUE(sh.pump_until([&] {
    if (sh.term.output_receiver) most_queued = std::max(most_queued, sh.term.output_receiver->queued_bytes());
    most_lines = std::max(most_lines, sh.term.screen.lines.size());
    return !sh.chat.model_turns.empty();
  }));
  EXPECT_LE(most_queued, kOutputChannelCapacity);
  EXPECT_LE(most_lines, 1000u);
  for (const auto& line : sh.term.screen.lines) EXPECT_LE(terminal_line_cells(line), sh.term.screen.cols);
  EXPECT_NE(sh.chat.model_turns.front().find("0123456789abcdefghij\n0123456789abcdefghij"), std::string::npos);
}

// Starts on the calling thread and notes the kind of shell it got.
class RecordingLauncher final : public ShellLauncher {
 public:
  void launch(StartRequest request, Sender<StartMessage> reply) override {
    StartMessage message = spawn_pty_session(request);
    // Read before the message is moved into the reply. A failed start leaves `kind` empty, which
    // equals no PtyKind.
    if (message) kind = message->session.kind();
    reply.send(std::move(message));
  }
  std::optional<PtyKind> kind;
};

TEST(ShellTerminal, AShellThatEndsAtOnceIsStartedAgainOnPipes) {
  ShellTerminal sh;
  // Overrides the fixture's /bin/sh until the test ends. `start()` is not used here because it
  // insists on a pseudo terminal.
  ScopedEnv shell_env{"SHELL", "/bin/false"};
  RecordingLauncher launcher;
  ensure_terminal_shell(sh.term, launcher, sh.dir.path());
  EXPECT_EQ(launcher.kind, PtyKind::Pipes);
  ASSERT_TRUE(sh.pump_until([&] { return !sh.term.running; }));
  EXPECT_EQ(sh.term.screen.lines.back(), "[进程已退出，退出码: 0x00000001]");
}

}  // namespace
}  // namespace kelvra::test
