// The shell process under a pseudo terminal and on pipes: exit status,
// start errors, and stopping a shell that ignores the hang-up.
#include "platform/os/pty.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "support/test_support.h"

namespace kelvra::platform::os {
namespace {

using namespace std::chrono_literals;

// Reads until `needle` appears or the output ends (EIO or 0).
std::string read_until(int fd, std::string_view needle) {
  // No stop is ever requested on this source, so the loop below ends only on the needle, a failed
  // read or a zero-length read. It has no timeout of its own.
  std::stop_source never;
  FdInterrupt interrupt(never.get_token());
  std::string out;
  char buf[4096];
  // The whole text is searched again after each read, so a needle split across two reads is still
  // found. Bytes that arrive behind the needle in the same read are returned too, and a later call
  // will not see them.
  while (out.find(needle) == std::string::npos) {
    auto n = read_some(fd, buf, sizeof buf, interrupt);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

// True once the process has ended, whether or not its parent has collected it. A job orphaned by
// its shell may stay a zombie for a while, and this test cannot wait for a process that is not its
// child.
bool gone_or_zombie(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const std::string stat = test::read_file(path);
  if (stat.empty()) return true;
  // The state letter follows the parenthesised command name, which may itself hold spaces or
  // parentheses, hence the search from the end. In "42 (sh) Z 1" the last ')' is at 6, so the
  // state is at 8.
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

PtyStartOptions sh_in(const std::filesystem::path& dir) {
  PtyStartOptions o;
  o.program = "/bin/sh";
  o.cwd = dir;
  o.env_set = {{"TERM", "xterm-256color"}, {"PS1", "$ "}};
  return o;
}

TEST(Pty, ShellIgnoringTheHangUpIsKilledWithItsJobsAndReaped) {
  test::TempDir dir;
  auto sh = start_pty(sh_in(dir.path()));
  ASSERT_TRUE(sh) << sh.error().message;
  const pid_t pid = sh->pid();
  const int out = sh->take_output_fd();
  // An ignored signal stays ignored across exec, so the sleep inherits the trap and a hang-up ends
  // neither process.
  ASSERT_TRUE(sh->write_input("trap '' HUP; sleep 100\n"));
  std::vector<pid_t> members;
  // The sleep appears only after the shell has read and run the line, so this polls, for about 10
  // seconds at most.
  for (int i = 0; i < 2000 && members.size() < 2; ++i) {
    members = session_members(pid);
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(members.size(), 2u);  // the shell and its sleep
  const ExitStatus status = sh->stop();
  EXPECT_EQ(status.signal, SIGKILL);
  // The shell convention for death by signal: 128 + 9 = 137.
  EXPECT_EQ(status.code, 128 + SIGKILL);
  EXPECT_TRUE(session_members(pid).empty());
  // These pids were collected before the stop, so a job is checked even if the session lookup no
  // longer lists it.
  for (pid_t p : members) EXPECT_TRUE(gone_or_zombie(p)) << p;
  // Zero here would mean a child still running, and the pid itself a zombie collected only now.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);  // already reaped
  EXPECT_EQ(errno, ECHILD);
  ::close(out);
}

TEST(Pty, ExitStatusAndEndOfOutput) {
  test::TempDir dir;
  auto sh = start_pty(sh_in(dir.path()));
  ASSERT_TRUE(sh) << sh.error().message;
  const int out = sh->take_output_fd();
  // The size is set before the command is sent. Columns come first here, while stty prints rows
  // first, hence "30 100" below.
  ASSERT_TRUE(sh->resize(100, 30));
  ASSERT_TRUE(sh->write_input("stty size; pwd; exit 3\n"));
  // The terminal echoes the typed commands into the same output, so the checks search the text
  // instead of comparing all of it.
  const std::string text = read_until(out, "\x01never");  // to the end of output
  EXPECT_NE(text.find("30 100"), std::string::npos) << text;
  EXPECT_NE(text.find(std::filesystem::canonical(dir.path()).string()), std::string::npos) << text;
  auto status = sh->wait_exit(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 3);
  // Waiting for the exit does not use up the status: stop() reports the same code again.
  EXPECT_EQ(sh->stop().code, 3);  // a shell that ended by itself is only reaped
  ::close(out);
}

TEST(Pty, StartErrorsAreReported) {
  test::TempDir dir;
  PtyStartOptions not_a_program = sh_in(dir.path());
  // A directory cannot be executed, so the start fails at execve although the working folder is
  // valid. The second case is the reverse: a valid program and a missing folder.
  not_a_program.program = dir.path();
  auto a = start_pty(not_a_program);
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().message.starts_with("execve 失败: ")) << a.error().message;

  PtyStartOptions no_folder = sh_in(dir.path() / "missing");
  auto b = start_pty(no_folder);
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().message.starts_with("chdir 失败: ")) << b.error().message;
}

TEST(Pty, PipesCarryOutputStatusAndInterrupt) {
  test::TempDir dir;
  auto sh = start_on_pipes(sh_in(dir.path()));
  ASSERT_TRUE(sh) << sh.error().message;
  EXPECT_EQ(sh->kind(), PtyKind::Pipes);
  int out = sh->take_output_fd();
  ASSERT_TRUE(sh->write_input("echo hi >&2; exit 4\n"));
  // Pipes have no terminal echo or newline translation, so the output can be compared exactly.
  EXPECT_EQ(read_until(out, "\x01never"), "hi\n");  // stderr joins stdout
  EXPECT_EQ(sh->stop().code, 4);
  ::close(out);

  auto sleeper = start_on_pipes(sh_in(dir.path()));
  ASSERT_TRUE(sleeper);
  out = sleeper->take_output_fd();
  ASSERT_TRUE(sleeper->write_input("echo started; sleep 100; echo after\n"));
  // Waiting for this line ensures the shell is already running the list when the interrupt is
  // sent.
  EXPECT_EQ(read_until(out, "started\n"), "started\n");
  sleeper->interrupt();
  // The whole group gets the signal: the sleep and the shell that waited for it.
  auto status = sleeper->wait_exit(10s);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->success());
  // "after" would appear here if the shell had outlived the signal. End of output also needs every
  // holder of the pipe's write end to be gone, the sleep included.
  EXPECT_EQ(read_until(out, "\x01never"), "");
  ::close(out);
}

TEST(Pty, AGivenEnvironmentIsTheShellsBothWays) {
  test::TempDir dir;
  PtyStartOptions o = sh_in(dir.path());
  // This list replaces the inherited environment, so HOME is missing in the shell. The TERM set by
  // sh_in is applied on top and wins over "dumb".
  o.environment = std::vector<std::string>{"KELVRA_GIVEN=snap", "TERM=dumb"};
  for (auto* start : {&start_pty, &start_on_pipes}) {
    auto sh = start(o);
    ASSERT_TRUE(sh) << sh.error().message;
    const int out = sh->take_output_fd();
    ASSERT_TRUE(sh->write_input("echo \"[$KELVRA_GIVEN|$TERM|${HOME-unset}]\"; exit 0\n"));
    const std::string text = read_until(out, "\x01never");
    // The echoed command line holds the variables unexpanded, so only the shell's real answer can
    // match.
    EXPECT_NE(text.find("[snap|xterm-256color|unset]"), std::string::npos) << text;
    sh->stop();
    ::close(out);
  }
}

TEST(Pty, ShellResolution) {
  const auto bash = find_program("bash", "/usr/bin:/bin");
  ASSERT_TRUE(bash);  // the build machine has bash
  const auto fallback_bash = std::filesystem::path("/bin/bash");
  struct Case {
    std::optional<std::string> shell, path;
    std::filesystem::path expected;
  };
  // The last row's PATH has only a relative entry and empty ones, which must not be searched, so
  // the fixed fallback is expected.
  const std::vector<Case> cases = {
      {"/bin/sh", "/usr/bin:/bin", "/bin/sh"},
      {"sh", "/usr/bin:/bin", *bash},           // not absolute
      {"/etc/passwd", "/usr/bin:/bin", *bash},  // not executable
      {std::nullopt, "relative::", fallback_bash},
  };
  for (const auto& c : cases) {
    test::ScopedEnv shell("SHELL", c.shell), path("PATH", c.path);
    EXPECT_EQ(resolve_shell(), c.expected) << c.shell.value_or("(unset)");
  }
}

}  // namespace
}  // namespace kelvra::platform::os
