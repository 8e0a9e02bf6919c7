/*
 * Checks a crash guard from outside the process that carries it. A test sets up sandboxed user
 * folders, forks a child that installs the guard and then crashes or leaves, and judges it by the
 * wait status, the child's log and the files left in the crash folder. Leftovers of earlier
 * sessions must be in place before the child starts, because install_crash_guard is the call that
 * looks for them and logs what it finds. The signal-to-code mapping is the exception: it is called
 * directly, without a child.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "app/crash_guard.h"
#include "base/log.h"
#include "base/panic.h"
#include "support/test_support.h"

// The sanitizer gives every thread a signal stack of its own; without that,
// these tests see the threads as the release build has them.
extern "C" const char* kelvra_extra_asan_options() { return ":use_sigaltstack=0"; }

using namespace kelvra;
namespace fs = std::filesystem;
using kelvra::test::read_file;

namespace {

// Runs `body` in a forked child with logging into `log_dir`; returns the wait status.
template <class F>
int in_child(const fs::path& log_dir, F body) {
  // The child works on a copy of the test's memory, so nothing body assigns reaches the parent.
  // Results come back only through the wait status and the files written.
  pid_t pid = fork();
  if (pid == 0) {
    fs::create_directories(log_dir);
    (void)log::init({.dir = log_dir, .to_stdout = false});
    body();
    // Ends the child here, without exit handlers or a return into the test runner, which would
    // otherwise go on with the parent's tests in a second process. A body that returns therefore
    // shows up as WIFEXITED with code 0.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// Joins the files in directory order, which is unspecified, so callers search for text that lies
// within one file. Throws if dir does not exist.
std::string all_logs(const fs::path& dir) {
  std::string out;
  for (const auto& e : fs::directory_iterator(dir)) out += read_file(e.path());
  return out;
}

// Compares case-sensitively and returns paths in no fixed order; callers rely only on the count or
// on a single hit. Prefix and suffix may overlap: "session.sentinel" matches "session." and
// ".sentinel", its one dot counting for both.
std::vector<fs::path> matching(const fs::path& dir, const std::string& prefix, const std::string& suffix) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    auto n = e.path().filename().string();
    if (n.starts_with(prefix) && n.ends_with(suffix)) out.push_back(e.path());
  }
  return out;
}

// The crash folder as the program makes it: the user's own, mode 0700.
fs::path private_crash_dir(const kelvra::test::UserDirsSandbox& dirs) {
  const fs::path crashes = dirs.cache() / "Kelvra" / "crashes";
  fs::create_directories(crashes);
  // create_directories leaves the mode to the umask, for example 0755 under 022, so the exact mode
  // is set afterwards. Only the last folder is changed; its parent keeps the umask's mode.
  fs::permissions(crashes, fs::perms::owner_all, fs::perm_options::replace);
  return crashes;
}

// Volatile, so the compiler cannot assume it stays false and treat the recursion as endless.
volatile bool g_stop_recursing = false;

// Recurses until the thread's stack runs out.
__attribute__((noinline)) int recurse(int depth) {
  // Makes every call take at least 512 bytes of stack: 8 MiB would be gone in fewer than 16384
  // calls.
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (g_stop_recursing) return frame[0];
  // Adding after the call keeps the frame in use, so this cannot become a tail call that reuses
  // one frame and never runs out of stack.
  return recurse(depth + 1) + frame[0];
}

}  // namespace

TEST(CrashGuard, FaultLeavesRecordThatTheNextStartReports) {
  kelvra::test::UserDirsSandbox dirs;
  const fs::path crashes = dirs.cache() / "Kelvra" / "crashes";

  pid_t crashed_pid = 0;
  int status = in_child(dirs.root() / "log1", [] {
    install_crash_guard();
    *reinterpret_cast<volatile int*>(0x1000) = 1;
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);

  auto records = matching(crashes, "crash_", ".txt");
  ASSERT_EQ(records.size(), 1u);
  const std::string text = read_file(records[0]);
  std::smatch m;
  // regex_match must cover the whole text, so an extra, missing or reordered line fails. The
  // address is the one the child wrote to, padded to 16 digits.
  ASSERT_TRUE(std::regex_match(text, m, std::regex(
      "unix_time=(\\d+)\npid=(\\d+)\nexception_code=0xC0000005\nexception_address=0x0000000000001000\n")))
      << text;
  // The parent learns the child's pid from the record, since in_child returns only the status.
  crashed_pid = std::stoi(m[2]);
  EXPECT_EQ(records[0].filename().string(), "crash_" + m[1].str() + "_" + m[2].str() + ".txt");
  EXPECT_TRUE(fs::exists(crashes / ("crash_" + m[1].str() + "_" + m[2].str() + ".backtrace")));
  EXPECT_TRUE(fs::exists(sentinel_path(crashes, crashed_pid)));

  // A log folder of its own keeps the first run's messages out of the search below.
  status = in_child(dirs.root() / "log2", [] {
    install_crash_guard();
    clear_session_sentinel();
  });
  ASSERT_TRUE(WIFEXITED(status));
  const std::string log = all_logs(dirs.root() / "log2");
  EXPECT_NE(log.find("检测到上次会话未正常退出（哨兵残留）：进程可能 panic abort、原生崩溃或被强制终止 "
                     "previous_session=pid=" + std::to_string(crashed_pid) + ", start_unix="),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("最近一次原生崩溃记录 crash_marker=" + records[0].string() +
                     " detail=unix_time="),
            std::string::npos);
  EXPECT_NE(log.find("会话正常退出，已清除哨兵"), std::string::npos);
  // Both sentinels are gone: the stale one was reported, the second run ended normally.
  EXPECT_TRUE(matching(crashes, "session.", ".sentinel").empty());
}

// A signal handler cannot run on a stack that is used up, so a record appears only if the worker
// thread has an alternate signal stack.
TEST(CrashGuard, StackOverflowOnAWorkerThreadLeavesARecord) {
  kelvra::test::UserDirsSandbox dirs;
  const fs::path crashes = dirs.cache() / "Kelvra" / "crashes";
  int status = in_child(dirs.root() / "log", [] {
    install_crash_guard();
    spawn_thread("deep", [] { (void)recurse(0); }).join();
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  auto records = matching(crashes, "crash_", ".txt");
  ASSERT_EQ(records.size(), 1u);
  // Only the code is checked, as the faulting address depends on where the thread's stack lies.
  EXPECT_NE(read_file(records[0]).find("\nexception_code=0xC0000005\n"), std::string::npos) << read_file(records[0]);
}

// A process that installs its guard some seconds after it started (a slow
// start, a window opened later) is still alive for its siblings.
TEST(CrashGuard, SentinelOfASiblingThatInstalledLateIsLive) {
  kelvra::test::UserDirsSandbox dirs;
  const fs::path crashes = dirs.cache() / "Kelvra" / "crashes";
  // ready tells the parent that the guard is installed; release keeps the sibling alive until the
  // parent closes its write end.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  // Forked by hand because in_child would wait for the child to end, and this one must outlive the
  // second start.
  const pid_t sibling = fork();
  if (sibling == 0) {
    close(ready[0]);
    // Without this the sibling would hold a write end of the pipe it reads from, and the loop
    // below would never see end of file.
    close(release[1]);
    fs::create_directories(dirs.root() / "log1");
    (void)log::init({.dir = dirs.root() / "log1", .to_stdout = false});
    sleep(7);  // longer than the slack the liveness test allows
    install_crash_guard();
    char byte = 'r';
    if (write(ready[1], &byte, 1) != 1) _exit(2);
    while (read(release[0], &byte, 1) > 0) {}
    _exit(0);
  }
  // With the parent's copy closed, a sibling that dies early makes the read return 0 and the
  // assertion fail, instead of blocking forever.
  close(ready[1]);
  close(release[0]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);

  int status = in_child(dirs.root() / "log2", [] { install_crash_guard(); });
  // Must come before waitpid, as the sibling leaves only at end of file. The second child
  // inherited this end too, but in_child has already reaped it.
  close(release[1]);
  close(ready[0]);
  int sibling_status = 0;
  waitpid(sibling, &sibling_status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  const std::string log = all_logs(dirs.root() / "log2");
  // The comma ends the number, so pid 12 does not match a message about pid 123.
  EXPECT_EQ(log.find("previous_session=pid=" + std::to_string(sibling) + ","), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(sentinel_path(crashes, sibling)));
}

TEST(CrashGuard, LiveSentinelOfAnotherProcessIsLeftAlone) {
  kelvra::test::UserDirsSandbox dirs;
  const fs::path crashes = private_crash_dir(dirs);
  // Our own test process is alive: its sentinel (with its real start time) is not stale.
  const std::string own = "pid=" + std::to_string(getpid()) + "\nstart_unix=-1\n";
  kelvra::test::write_file(sentinel_path(crashes, getpid()), own);
  // A sentinel of a process that does not exist is.
  kelvra::test::write_file(sentinel_path(crashes, 999999), "pid=999999\nstart_unix=5\n");

  int status = in_child(dirs.root() / "log", [] { install_crash_guard(); });
  ASSERT_TRUE(WIFEXITED(status));
  const std::string log = all_logs(dirs.root() / "log");
  EXPECT_NE(log.find("previous_session=pid=999999, start_unix=5"), std::string::npos) << log;
  EXPECT_EQ(log.find("previous_session=pid=" + std::to_string(getpid())), std::string::npos);
  EXPECT_TRUE(fs::exists(sentinel_path(crashes, getpid())));
  EXPECT_FALSE(fs::exists(sentinel_path(crashes, 999999)));
  // No crash record exists, so no second warning.
  EXPECT_EQ(log.find("最近一次原生崩溃记录"), std::string::npos);
}

TEST(CrashGuard, NewestRecordByWriteTimeAndExactPattern) {
  kelvra::test::UserDirsSandbox dirs;
  const fs::path crashes = private_crash_dir(dirs);
  // The older file has the higher number in its name, so picking by name would log "old" instead
  // of "new".
  kelvra::test::write_file(crashes / "crash_9_1.txt", "old");
  kelvra::test::write_file(crashes / "crash_1_1.txt", "new");
  kelvra::test::write_file(crashes / "Crash_5_1.txt", "wrong case");
  kelvra::test::write_file(crashes / "crash_6_1.TXT", "wrong case");
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(crashes / "crash_9_1.txt", now - std::chrono::hours(2));
  fs::last_write_time(crashes / "crash_1_1.txt", now - std::chrono::hours(1));
  // The names in the wrong case get the latest time, so they would win if the pattern ignored
  // case.
  fs::last_write_time(crashes / "Crash_5_1.txt", now);
  fs::last_write_time(crashes / "crash_6_1.TXT", now);
  kelvra::test::write_file(crashes / "session.sentinel", "pid=999998\nstart_unix=1\n");

  ASSERT_TRUE(WIFEXITED(in_child(dirs.root() / "log", [] { install_crash_guard(); })));
  const std::string log = all_logs(dirs.root() / "log");
  EXPECT_NE(log.find("crash_marker=" + (crashes / "crash_1_1.txt").string() + " detail=new"),
            std::string::npos)
      << log;
}

// What stands under a sentinel's or a record's name is read only when it is
// a regular file of ours: a link is never followed (another user's 0600 file
// would end up in the log) and a FIFO does not hang the start.
TEST(CrashGuard, OnlyRegularFilesOfOursAreRead) {
  kelvra::test::UserDirsSandbox dirs;
  const fs::path crashes = private_crash_dir(dirs);
  const fs::path secret = dirs.root() / "secret.txt";
  kelvra::test::write_file(secret, "pid=1\nstart_unix=SECRET\n");
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  fs::create_symlink(secret, sentinel_path(crashes, 999997));
  // Opening a FIFO for reading blocks while it has no writer; the child would hang, and the test
  // with it in waitpid.
  ASSERT_EQ(::mkfifo(sentinel_path(crashes, 999996).c_str(), 0600), 0);
  // An ordinary stale sentinel among the odd ones shows that the scan still reports what it may
  // read.
  kelvra::test::write_file(sentinel_path(crashes, 999995), "pid=999995\nstart_unix=5\n");
  fs::create_symlink(secret, crashes / "crash_9_9.txt");
  // Giving a file to another user needs root, so this part is left out otherwise. Its text
  // contains "SECRET" as well, so one search below covers both files.
  if (::geteuid() == 0) {
    kelvra::test::write_file(sentinel_path(crashes, 999994), "pid=999994\nstart_unix=SECRET2\n");
    ASSERT_EQ(::chown(sentinel_path(crashes, 999994).c_str(), 4242, 4242), 0);
  }

  ASSERT_TRUE(WIFEXITED(in_child(dirs.root() / "log", [] { install_crash_guard(); })));
  const std::string log = all_logs(dirs.root() / "log");
  EXPECT_NE(log.find("previous_session=pid=999995, start_unix=5"), std::string::npos) << log;
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
  EXPECT_EQ(log.find("最近一次原生崩溃记录"), std::string::npos) << "the only record is a link";
  EXPECT_EQ(kelvra::test::read_file(secret), "pid=1\nstart_unix=SECRET\n");
  EXPECT_TRUE(fs::is_symlink(sentinel_path(crashes, 999997))) << "what is not ours is left where it is";
}

// A crash folder that is not the user's own with mode 0700 is never used:
// nothing in it is read, no sentinel or record is written there.
TEST(CrashGuard, AFolderNotOurOwnIsNeverUsed) {
  const bool can_chown = ::geteuid() == 0;
  // Each plant spoils one property of a folder that was fit for use; the last one turns mode 0700
  // into 0705.
  struct Case {
    const char* name;
    bool needs_chown;
    void (*plant)(const fs::path& product, const fs::path& crashes);
  } cases[] = {
      {"crash folder of another user", true,
       [](const fs::path&, const fs::path& crashes) { ASSERT_EQ(::chown(crashes.c_str(), 4242, 4242), 0); }},
      {"product folder of another user", true,
       [](const fs::path& product, const fs::path&) { ASSERT_EQ(::chown(product.c_str(), 4242, 4242), 0); }},
      {"crash folder others may read", false,
       [](const fs::path&, const fs::path& crashes) { fs::permissions(crashes, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec); }},
  };
  for (const auto& c : cases) {
    if (c.needs_chown && !can_chown) continue;
    SCOPED_TRACE(c.name);
    // A new sandbox per case, so one case's owner or mode does not carry over to the next.
    kelvra::test::UserDirsSandbox dirs;
    const fs::path crashes = private_crash_dir(dirs);
    kelvra::test::write_file(sentinel_path(crashes, 999993), "pid=999993\nstart_unix=PLANTED\n");
    c.plant(dirs.cache() / "Kelvra", crashes);
    int status = in_child(dirs.root() / "log", [] {
      install_crash_guard();
      *reinterpret_cast<volatile int*>(0x1000) = 1;
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::string log = all_logs(dirs.root() / "log");
    // Searching for the parent's path matches whether the message names the product folder or the
    // crash folder inside it.
    EXPECT_NE(log.find("崩溃守卫: 崩溃目录不可用，本次不读写会话哨兵和崩溃记录: " + crashes.parent_path().string()),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("PLANTED"), std::string::npos) << log;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(crashes)) names.push_back(e.path().filename().string());
    // Comparing the whole list also shows that the planted sentinel was not removed.
    EXPECT_EQ(names, std::vector<std::string>{"session.999993.sentinel"}) << "no sentinel or record was added";
  }
}

TEST(CrashGuard, ExceptionCodes) {
  struct {
    int sig, code;
    unsigned want;
  } cases[] = {{SIGSEGV, SEGV_MAPERR, 0xC0000005}, {SIGBUS, BUS_ADRERR, 0xC0000006},
               {SIGILL, ILL_ILLOPC, 0xC000001D}, {SIGFPE, FPE_INTDIV, 0xC0000094},
               {SIGABRT, 0, 0xC0000409}};
  // The SIGSEGV row gives the same code that the fault tests expect in a record.
  for (auto c : cases) EXPECT_EQ(exception_code_for_signal(c.sig, c.code), c.want);
}
