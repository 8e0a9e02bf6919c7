/*
 * Checks what logging leaves behind when it works, when the process dies and when its folder or
 * file is unusable. Panics and uncaught exceptions abort the process, so in_child runs each
 * scenario in a forked child with its own standard error. The parent prepares the sandbox
 * directories before the fork, waits for the child, then decodes the wait status and reads the log
 * files and the captured output. Inside a child, set-up results are reported through distinct exit
 * codes, because a failed expectation there would not reach the parent's test run.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
#include <stdexcept>

#include "app/logging.h"
#include "base/log.h"
#include "base/panic.h"
#include "support/test_support.h"

using namespace kelvra;
namespace fs = std::filesystem;
using kelvra::test::read_file;

namespace {
// Joins the contents of the files in dir, or gives an empty string if dir does not exist.
// Directory order is unspecified, so callers search the result rather than rely on positions
// across files.
std::string logs_in(const fs::path& dir) {
  std::string out;
  if (fs::exists(dir))
    for (const auto& e : fs::directory_iterator(dir)) out += read_file(e.path());
  return out;
}

// Runs body in a forked child with stderr captured into `err_file`.
template <class F>
int in_child(const fs::path& err_file, F body) {
  // The child gets a copy of the parent's memory, so logging set up in it does not carry over to
  // the parent or to later tests.
  pid_t pid = fork();
  if (pid == 0) {
    FILE* f = freopen(err_file.c_str(), "w", stderr);
    setvbuf(f, nullptr, _IONBF, 0);  // _exit below flushes nothing
    body();
    // A body that returns counts as success. _exit skips the exit handlers and the stdio buffers
    // inherited from the parent, whose pending test output would otherwise be printed twice.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // This is the raw wait status: callers must test WIFEXITED or WIFSIGNALED before extracting a
  // code or signal.
  return status;
}
}  // namespace

TEST(Logging, PanicsAreLoggedOnAnyThreadThenReportedOnStderr) {
  kelvra::test::UserDirsSandbox dirs;
  // The INFO line expected below depends on the filter in force, so the variable is overridden
  // before the child inherits the environment.
  kelvra::test::ScopedEnv filter(kLogFilterVariable, std::nullopt);
  const fs::path err = dirs.root() / "stderr.txt";
  int status = in_child(err, [] {
    // An exit with 3 is not a death by signal, so a failed set-up shows up at the WIFSIGNALED
    // check.
    if (!init_logging()) _exit(3);
    auto t = spawn_thread("memory-worker", [] { panic("索引越界 index=7"); });
    // The worker's panic ends its thread but not the process: join has to return for the second
    // panic to be logged, and it is that one on the main thread that aborts.
    t.join();
    panic(std::string_view{});  // no payload text
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  const std::string log = logs_in(dirs.cache() / "Kelvra" / "logs");
  EXPECT_NE(log.find(" INFO kelvra_win32::logging: src/app/logging.cpp:"), std::string::npos) << log;
  EXPECT_NE(log.find("日志系统初始化完成 log_dir=" + (dirs.cache() / "Kelvra" / "logs").string()),
            std::string::npos);
  // Two locations appear in the record: the log call's own in logging.cpp, and the panic's in this
  // test with line and column. The numbers are matched as digits so that edits do not break the
  // test.
  EXPECT_TRUE(std::regex_search(
      log, std::regex("ERROR kelvra_win32::logging: src/app/logging\\.cpp:\\d+: 应用程序发生 panic "
                      "panic\\.payload=索引越界 index=7 panic\\.location=tests/app/logging_test\\.cpp:\\d+:\\d+\n")))
      << log;
  EXPECT_NE(log.find("panic.payload=未知 panic payload panic.location=tests/app/logging_test.cpp:"),
            std::string::npos);
  const std::string report = read_file(err);
  EXPECT_NE(report.find("thread 'memory-worker' panicked at tests/app/logging_test.cpp:"), std::string::npos)
      << report;
  EXPECT_NE(report.find("thread 'main' panicked at tests/app/logging_test.cpp:"), std::string::npos);
  // The panic is not a native crash: no crash record.
  EXPECT_FALSE(fs::exists(dirs.cache() / "Kelvra" / "crashes"));
}

TEST(Logging, UncaughtExceptionsAreLoggedAsPanicsBeforeTheAbort) {
  // The payload is what() for a std::exception, and the fixed unknown-payload text for a thrown
  // int, which carries no message. If the worker's throw did not end the process, join would
  // return and the child would exit with 0, failing the signal check.
  const struct {
    const char* name;
    void (*body)();
    std::string payload;
  } cases[] = {
      {"std::exception on the main thread", [] { throw std::runtime_error("配置文件损坏"); }, "配置文件损坏"},
      {"other type on a worker thread",
       [] { spawn_thread("indexer", [] { throw 42; }).join(); }, "未知 panic payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kelvra::test::UserDirsSandbox dirs;
    const fs::path err = dirs.root() / "stderr.txt";
    // noexcept: the test framework would otherwise catch what the body throws.
    int status = in_child(err, [&]() noexcept {
      if (!init_logging()) _exit(3);
      c.body();
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    const std::string log = logs_in(dirs.cache() / "Kelvra" / "logs");
    EXPECT_NE(log.find("ERROR kelvra_win32::logging: src/app/logging.cpp:"), std::string::npos) << log;
    EXPECT_NE(log.find("应用程序发生 panic panic.payload=" + c.payload + " panic.location="), std::string::npos) << log;
  }
}

// Today's file cannot be opened in a good folder: set-up fails, warns and
// leaves the fallback file. A link planted under the file's name is refused,
// never followed into the file it points at.
TEST(Logging, FailedSetUpWarnsAndLeavesAFallbackFile) {
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "today's file is a link" : "today's file is a folder");
    kelvra::test::UserDirsSandbox dirs;
    const fs::path logs = dirs.cache() / "Kelvra" / "logs";
    fs::create_directories(logs);
    // The mode is set explicitly because the umask shapes new folders. The folder has to pass as
    // private, so that the failure comes from today's file alone.
    fs::permissions(logs, fs::perms::owner_all, fs::perm_options::replace);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const fs::path today = logs / log::file_name_for(std::chrono::duration_cast<std::chrono::seconds>(now).count());
    const fs::path victim = dirs.root() / "victim.txt";
    kelvra::test::write_file(victim, "victim\n");
    if (link) fs::create_symlink(victim, today);
    else fs::create_directory(today);
    const fs::path err = dirs.root() / "stderr.txt";
    int status = in_child(err, [] {
      auto r = init_logging();
      // Exit code 4 means set-up succeeded against expectation, and 5 below that a logger stayed
      // installed after the failure. Logging in between must be harmless without one.
      if (r) _exit(4);
      report_logging_failure(r.error());
      KLOG_ERROR("x", "goes nowhere");
      if (log::initialized()) _exit(5);
      fflush(nullptr);
    });
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(victim), "victim\n");
    const std::string report = read_file(err);
    EXPECT_NE(report.find("警告: 日志初始化失败: " + today.string() + ": "), std::string::npos) << report;
    std::vector<fs::path> fallbacks;
    for (const auto& e : fs::directory_iterator(dirs.cache() / "Kelvra"))
      if (e.path().filename().string().starts_with("kelvra_init_logging_error_")) fallbacks.push_back(e.path());
    // The fallback lies in the product folder, next to logs, and there must be exactly one.
    ASSERT_EQ(fallbacks.size(), 1u);
    EXPECT_TRUE(std::regex_match(fallbacks[0].filename().string(),
                                 std::regex("kelvra_init_logging_error_\\d+\\.txt")));
    const std::string text = read_file(fallbacks[0]);
    EXPECT_FALSE(text.empty());
    // The fallback's whole text must also stand on standard error, directly behind the warning
    // prefix.
    EXPECT_NE(report.find("警告: 日志初始化失败: " + text + "\n"), std::string::npos);
  }
}

// A log folder that is not the user's own with mode 0700 is never written:
// logging goes to standard error only, said once there, and a link another
// user planted in the folder never takes our lines into their file.
TEST(Logging, AFolderNotOurOwnSendsTheLogToStandardError) {
  constexpr uid_t kOther = 4242;
  // Giving a folder to another user takes root, so the rows that need it are skipped for ordinary
  // users. Root's id is 0, which keeps kOther different from the user running the test.
  const bool can_chown = ::geteuid() == 0;
  struct Case {
    const char* name;
    bool needs_chown;
    // Spoils one property of an otherwise acceptable pair of folders. The rules differ: logs must
    // have mode 0700 exactly, while the product folder is rejected because others can write to it.
    std::function<void(const fs::path& product, const fs::path& logs)> plant;
    // Continues the cache path in the expected notice, so it starts with the folder that is
    // blamed.
    std::string reason;
  } cases[] = {
      {"log folder of another user", true,
       [](const fs::path&, const fs::path& logs) { ASSERT_EQ(::chown(logs.c_str(), kOther, kOther), 0); },
       "/Kelvra/logs: 目录不属于当前用户"},
      {"product folder of another user", true,
       [](const fs::path& product, const fs::path&) { ASSERT_EQ(::chown(product.c_str(), kOther, kOther), 0); },
       "/Kelvra: 目录不属于当前用户"},
      {"log folder others may enter", false,
       [](const fs::path&, const fs::path& logs) { fs::permissions(logs, fs::perms::owner_all | fs::perms::others_all); },
       "/Kelvra/logs: 目录权限不是 0700"},
      {"product folder others may write", false,
       [](const fs::path& product, const fs::path&) { fs::permissions(product, fs::perms::all); },
       "/Kelvra: 其他用户可以写入该目录"},
  };
  for (const auto& c : cases) {
    if (c.needs_chown && !can_chown) continue;
    SCOPED_TRACE(c.name);
    kelvra::test::UserDirsSandbox dirs;
    kelvra::test::ScopedEnv filter(kLogFilterVariable, std::nullopt);
    const fs::path product = dirs.cache() / "Kelvra";
    const fs::path logs = product / "logs";
    fs::create_directories(logs);
    // Both folders start out private, which leaves the change made by plant as the sole reason for
    // rejection.
    fs::permissions(product, fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(logs, fs::perms::owner_all, fs::perm_options::replace);
    // The victim's file behind a link under today's name (and tomorrow's).
    const fs::path victim = dirs.root() / "victim.txt";
    kelvra::test::write_file(victim, "victim\n");
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    // 86400 seconds is one day; with tomorrow's name linked too, a child that starts after
    // midnight still meets a link.
    for (auto t : {now, now + 86400}) fs::create_symlink(victim, logs / log::file_name_for(t));
    c.plant(product, logs);

    const fs::path err = dirs.root() / "stderr.txt";
    int status = in_child(err, [] {
      // Unlike a file that cannot be opened, an unsuitable folder is no set-up error: init_logging
      // succeeds and the lines go to standard error.
      if (!init_logging()) _exit(4);
      KLOG_INFO("kelvra_win32::window", "标记行");
      KLOG_WARN("kelvra_win32::window", "第二行");
    });
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(victim), "victim\n");
    const std::string report = read_file(err);
    const std::string notice = "日志目录不可用: " + dirs.cache().string() + c.reason + "，日志只写到标准错误\n";
    EXPECT_TRUE(report.starts_with(notice)) << report;
    // The notice sits at position 0, so a search from 1 finds just a repetition.
    EXPECT_EQ(report.find("日志目录不可用", 1), std::string::npos) << "said once";
    EXPECT_NE(report.find(" INFO kelvra_win32::window: tests/app/logging_test.cpp:"), std::string::npos) << report;
    EXPECT_NE(report.find("标记行"), std::string::npos);
    EXPECT_NE(report.find("第二行"), std::string::npos);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(logs)) ++entries;
    // The two entries are the links for today and tomorrow; a log file created under another name
    // would make three.
    EXPECT_EQ(entries, 2u) << "nothing was added to the folder";
  }
}
