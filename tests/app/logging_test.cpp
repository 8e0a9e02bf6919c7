#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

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
std::string logs_in(const fs::path& dir) {
  std::string out;
  if (fs::exists(dir))
    for (const auto& e : fs::directory_iterator(dir)) out += read_file(e.path());
  return out;
}

// Runs body in a forked child with stderr captured into `err_file`.
template <class F>
int in_child(const fs::path& err_file, F body) {
  pid_t pid = fork();
  if (pid == 0) {
    FILE* f = freopen(err_file.c_str(), "w", stderr);
    setvbuf(f, nullptr, _IONBF, 0);  // _exit below flushes nothing
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}
}  // namespace

TEST(Logging, PanicsAreLoggedOnAnyThreadThenReportedOnStderr) {
  kelvra::test::UserDirsSandbox dirs;
  kelvra::test::ScopedEnv filter(kLogFilterVariable, std::nullopt);
  const fs::path err = dirs.root() / "stderr.txt";
  int status = in_child(err, [] {
    if (!init_logging()) _exit(3);
    auto t = spawn_thread("memory-worker", [] { panic("索引越界 index=7"); });
    t.join();
    panic(std::string_view{});  // no payload text
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  const std::string log = logs_in(dirs.cache() / "Kelvra" / "logs");
  EXPECT_NE(log.find(" INFO kelvra_win32::logging: src/app/logging.cpp:"), std::string::npos) << log;
  EXPECT_NE(log.find("日志系统初始化完成 log_dir=" + (dirs.cache() / "Kelvra" / "logs").string()),
            std::string::npos);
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

TEST(Logging, FailedSetUpWarnsAndLeavesAFallbackFile) {
  kelvra::test::UserDirsSandbox dirs;
  fs::create_directories(dirs.cache() / "Kelvra");
  // A plain file where the log folder belongs: neither folder nor file can be made.
  kelvra::test::write_file(dirs.cache() / "Kelvra" / "logs", "");
  const fs::path err = dirs.root() / "stderr.txt";
  int status = in_child(err, [] {
    auto r = init_logging();
    if (r) _exit(4);
    report_logging_failure(r.error());
    KLOG_ERROR("x", "goes nowhere");
    if (log::initialized()) _exit(5);
    fflush(nullptr);
  });
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::string report = read_file(err);
  EXPECT_NE(report.find("无法创建日志目录 " + (dirs.cache() / "Kelvra" / "logs").string() + ": "),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("，日志可能无法写入\n"), std::string::npos);
  EXPECT_NE(report.find("警告: 日志初始化失败: "), std::string::npos);
  std::vector<fs::path> fallbacks;
  for (const auto& e : fs::directory_iterator(dirs.cache() / "Kelvra"))
    if (e.path().filename().string().starts_with("kelvra_init_logging_error_")) fallbacks.push_back(e.path());
  ASSERT_EQ(fallbacks.size(), 1u);
  EXPECT_TRUE(std::regex_match(fallbacks[0].filename().string(),
                               std::regex("kelvra_init_logging_error_\\d+\\.txt")));
  const std::string text = read_file(fallbacks[0]);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(report.find("警告: 日志初始化失败: " + text + "\n") != std::string::npos, true);
}
