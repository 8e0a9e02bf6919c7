// Child processes and the cancellable pipe reads and writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "platform/os/process.h"
#include "support/test_support.h"

namespace kelvra::platform::os {
namespace {

using namespace std::chrono_literals;

bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(Process, RunProcessKillsAndReapsOnTimeOutAndOnStop) {
  // The child prints its pid, then sleeps far longer than we wait. A loaded
  // machine may not get the shell as far as its first line within a short
  // time-out: the time-out grows until the pid came out.
  SpawnOptions sleeper;
  sleeper.argv = {"sh", "-c", "echo $$; exec sleep 30"};
  Result<ProcessOutput> timed;
  for (auto limit : {300ms, 1000ms, 3000ms, 10000ms}) {
    timed = run_process(sleeper, limit);
    ASSERT_TRUE(timed);
    EXPECT_TRUE(timed->timed_out);
    if (!timed->out.empty()) break;
  }
  ASSERT_FALSE(timed->out.empty()) << "the shell never printed its pid";
  EXPECT_TRUE(gone(std::stoi(timed->out)));

  // The stop comes once the child has written its pid down.
  const test::TempDir folder;
  const std::string pid_file = (folder.path() / "pid").string();
  SpawnOptions writer;
  writer.argv = {"sh", "-c", "echo $$ > \"$0\"; exec sleep 30", pid_file};
  std::stop_source stop;
  std::chrono::steady_clock::time_point stopped_at;
  std::string child;
  std::thread stopper([&] {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      std::ifstream in(pid_file);
      if (std::getline(in, child) && !in.eof()) break;  // a whole line
      child.clear();
      std::this_thread::sleep_for(5ms);
    }
    stopped_at = std::chrono::steady_clock::now();
    stop.request_stop();
  });
  auto cancelled = run_process(writer, std::nullopt, stop.get_token());
  const auto returned = std::chrono::steady_clock::now();
  stopper.join();
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->cancelled);
  EXPECT_LT(returned - stopped_at, 10s);
  ASSERT_FALSE(child.empty()) << "the shell never wrote its pid";
  EXPECT_TRUE(gone(std::stoi(child)));

  SpawnOptions quick;
  quick.argv = {"sh", "-c", "echo out; echo err >&2; exit 3"};
  auto done = run_process(quick, 10s);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status.code, 3);
  EXPECT_EQ(done->out, "out\n");
  EXPECT_EQ(done->err, "err\n");
}

TEST(Process, WritingToAClosedPipeFailsWithoutASignal) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  auto r = write_all(fds[1], "hello");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, EPIPE);
  FdInterrupt none{std::stop_token{}};
  ASSERT_TRUE(set_nonblocking(fds[1]));
  auto r2 = write_all(fds[1], "hello", none);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().code, EPIPE);
  // Still alive, and no SIGPIPE left pending for this thread.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  ::close(fds[1]);
}

TEST(Process, BlockedReadsAndWritesEndWhenStopped) {
  // Nothing is ever written to the first pipe, nothing read from the second.
  int fds[2], out[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ASSERT_TRUE(set_nonblocking(fds[0]));
  ASSERT_TRUE(set_nonblocking(out[1]));
  std::stop_source stop;
  Result<std::size_t> read_result = 0;
  Result<void> write_result;
  std::thread reader([&] {
    FdInterrupt interrupt(stop.get_token());
    char buf[16];
    read_result = read_some(fds[0], buf, sizeof buf, interrupt);
  });
  std::thread writer([&] {
    // Far more than a pipe holds.
    FdInterrupt interrupt(stop.get_token());
    write_result = write_all(out[1], std::string(4 << 20, 'x'), interrupt);
  });
  std::this_thread::sleep_for(200ms);
  stop.request_stop();
  reader.join();
  writer.join();
  ASSERT_FALSE(read_result);
  EXPECT_EQ(read_result.error().code, kCancelledErrno);
  ASSERT_FALSE(write_result);
  EXPECT_EQ(write_result.error().code, kCancelledErrno);
  for (int fd : {fds[0], fds[1], out[0], out[1]}) ::close(fd);
}

TEST(Process, FindProgramUsesAbsolutePathEntriesOnly) {
  EXPECT_TRUE(find_program("sh", std::string_view("/nonexistent::relative:/bin")));
  EXPECT_FALSE(find_program("sh", std::string_view("::relative:bin")));
  EXPECT_FALSE(find_program("bin/sh", std::string_view("/")));
}

TEST(Process, AGivenEnvironmentIsTheBaseOfTheChanges) {
  SpawnOptions env;
  env.argv = {"/usr/bin/env"};
  env.environment = std::vector<std::string>{"KEEP=1", "DROP=2", "SET=old"};
  env.env_unset = {"DROP"};
  env.env_set = {{"SET", "new"}, {"ADDED", "x=y"}};
  auto out = run_process(env, 10s);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out, "KEEP=1\nSET=new\nADDED=x=y\n") << "nothing of our own environment is added";

  // Without one, the environment is ours as it is at the spawn.
  ::setenv("KELVRA_SPAWN_PROBE", "ours", 1);
  env.environment.reset();
  env.env_set.clear();
  out = run_process(env, 10s);
  ::unsetenv("KELVRA_SPAWN_PROBE");
  ASSERT_TRUE(out);
  EXPECT_NE(out->out.find("KELVRA_SPAWN_PROBE=ours\n"), std::string::npos);
}

}  // namespace
}  // namespace kelvra::platform::os
