/*
 * Checks the logger from the text of one line up to the files it writes. The format and filter
 * tests call plain functions, while the fixture tests start the real logger in a temporary folder
 * and read its files back. Logger and clock are shared by the whole process, so each fixture test
 * must shut the logger down before the next can start it. The clock is stopped at the last second
 * of a UTC day, so one step of a second changes the file.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/clock.h"
#include "base/log.h"
#include "support/test_support.h"

using namespace kelvra;
using kelvra::test::read_file;
using kelvra::test::TempDir;

namespace {
WallTime at_unix(std::int64_t s) { return WallTime(std::chrono::seconds(s)); }

// 2026-12-14 23:59:59 UTC
constexpr std::int64_t kLastSecondOfDay = 1797292799;

struct LogFixture : ::testing::Test {
  TempDir dir;
  ManualClock clock{at_unix(kLastSecondOfDay)};
  void SetUp() override { set_clock_for_tests(&clock); }
  // Runs before the members are destroyed, so the logger is shut down while its folder and the
  // manual clock still exist.
  void TearDown() override {
    log::shutdown_for_tests();
    set_clock_for_tests(nullptr);
  }
};
}  // namespace

TEST(LogFormat, LineLayoutByteForByte) {
  // The offset of eight hours turns 23:59:59 into 07:59:59 of the next day. Level names are padded
  // to five characters, which puts two spaces before INFO.
  EXPECT_EQ(log::format_line(kLastSecondOfDay, 8 * 3600, log::Level::Info, "kelvra_win32::window",
                             "src/app/run.cpp", 42, "启动耗时：窗口创建 + 状态初始化完成", {{"ms", 412}}),
            "2026-12-15 07:59:59  INFO kelvra_win32::window: src/app/run.cpp:42: "
            "启动耗时：窗口创建 + 状态初始化完成 ms=412");
  EXPECT_EQ(log::format_line(0, -3600, log::Level::Error, "t", "f.cpp", 1, "m",
                             {{"panic.payload", "x y"}, {"panic.location", "a.cpp:1:2"}, {"ok", true}}),
            "1969-12-31 23:00:00 ERROR t: f.cpp:1: m panic.payload=x y panic.location=a.cpp:1:2 ok=true");
  // The file name takes no offset and follows the UTC date, so one second more moves it to the
  // next day.
  EXPECT_EQ(log::file_name_for(kLastSecondOfDay), "kelvra.2026-12-14");
  EXPECT_EQ(log::file_name_for(kLastSecondOfDay + 1), "kelvra.2026-12-15");
}

TEST(LogFilter, Directives) {
  using log::Level;
  // An unset or unreadable filter means info, but an empty one lets only errors through. A bare
  // level is the default for targets without an entry. The longer matching target wins:
  // kelvra::x::y falls under kelvra::x=error, so its warning is dropped, while kelvra::z follows
  // kelvra=debug.
  struct Case {
    std::optional<std::string> env;
    Level level;
    std::string target;
    bool passes;
  } cases[] = {
      {std::nullopt, Level::Info, "a::b", true},
      {std::nullopt, Level::Debug, "a::b", false},
      {"debug", Level::Debug, "a::b", true},
      {"debug", Level::Trace, "a::b", false},
      {"not a level!", Level::Info, "a::b", true},  // unparseable: info
      {"not a level!", Level::Debug, "a::b", false},
      {"a=x", Level::Debug, "a", false},
      {"warn,kelvra_lsp=trace", Level::Trace, "kelvra_lsp::client", true},
      {"warn,kelvra_lsp=trace", Level::Info, "kelvra_ai", false},
      {"kelvra=debug,kelvra::x=error", Level::Warn, "kelvra::x::y", false},
      {"kelvra=debug,kelvra::x=error", Level::Debug, "kelvra::z", true},
      {"", Level::Warn, "a", false},
      {"", Level::Error, "a", true},
      {"off", Level::Error, "a", false},
  };
  for (const auto& c : cases) {
    auto f = log::Filter::parse(c.env);
    EXPECT_EQ(f.enabled(c.level, c.target), c.passes) << c.env.value_or("<unset>") << " " << c.target;
  }
}

TEST_F(LogFixture, DailyFilesFollowTheUtcDateWhileLinesShowLocalTime) {
  ASSERT_TRUE(log::init({.dir = dir.path(), .filter = std::nullopt, .to_stdout = false,
                         .utc_offset_seconds = 8 * 3600}));
  // The log line records the line of the macro call, so the call must stay directly below this
  // one.
  const unsigned line1 = __LINE__ + 1;
  KLOG_INFO("kelvra_test", "before midnight", {{"n", 1}});
  KLOG_DEBUG("kelvra_test", "filtered out");
  clock.advance(std::chrono::seconds(1));
  const unsigned line2 = __LINE__ + 1;
  KLOG_WARN("kelvra_test", "after midnight");

  // Read while the logger is still running, so a line must be in the file once the macro has
  // returned.
  EXPECT_EQ(read_file(dir / "kelvra.2026-12-14"),
            "2026-12-15 07:59:59  INFO kelvra_test: tests/base/log_test.cpp:" + std::to_string(line1) +
                ": before midnight n=1\n");
  EXPECT_EQ(read_file(dir / "kelvra.2026-12-15"),
            "2026-12-15 08:00:00  WARN kelvra_test: tests/base/log_test.cpp:" + std::to_string(line2) +
                ": after midnight\n");
}

TEST_F(LogFixture, ZoneComesFromTzOnceAtStart) {
  kelvra::test::ScopedEnv tz("TZ", "UTC-8");  // POSIX form: eight hours east
  // No offset is given, so the zone is taken from TZ, which therefore has to be set before this
  // call.
  ASSERT_TRUE(log::init({.dir = dir.path(), .to_stdout = false}));
  KLOG_INFO("z", "x");
  EXPECT_TRUE(read_file(dir / "kelvra.2026-12-14").starts_with("2026-12-15 07:59:59  INFO z: "));
}

TEST_F(LogFixture, SecondInitFailsAndAppendsWhole) {
  kelvra::test::write_file(dir / "kelvra.2026-12-14", "older line\n");
  ASSERT_TRUE(log::init({.dir = dir.path(), .to_stdout = false, .utc_offset_seconds = 0}));
  // Even the same folder is refused while a logger is running, and the first one goes on writing.
  auto again = log::init({.dir = dir.path(), .to_stdout = false});
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().message.starts_with("try_init 失败: "));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) KLOG_INFO("t", std::string(100, 'x'));
    });
  for (auto& t : threads) t.join();
  std::string all = read_file(dir / "kelvra.2026-12-14");
  EXPECT_TRUE(all.starts_with("older line\n"));
  std::size_t lines = 0, pos = 0;
  while ((pos = all.find('\n', pos)) != std::string::npos) {
    ++lines;
    ++pos;
  }
  // Four threads with 200 lines each, plus the older line that must survive the opening of the
  // file, make 801.
  EXPECT_EQ(lines, 801u);
}

TEST_F(LogFixture, SecretsAreMasked) {
  ASSERT_TRUE(log::init({.dir = dir.path(), .to_stdout = false, .utc_offset_seconds = 0}));
  log::register_secret("sk-abcdef123456");
  KLOG_ERROR("ai", "HTTP 401: bad key sk-abcdef123456", {{"body", "key=sk-abcdef123456"}});
  log::forget_secret("sk-abcdef123456");
  std::string all = read_file(dir / "kelvra.2026-12-14");
  // Searches for the first part of the key, so a secret that was only partly masked would be found
  // too.
  EXPECT_EQ(all.find("sk-abcdef"), std::string::npos);
  EXPECT_NE(all.find("bad key [REDACTED] body=key=[REDACTED]"), std::string::npos);
}

// A path or text from outside cannot split a line, forge another one or
// send a terminal anything: every control is written out.
TEST_F(LogFixture, ControlCharactersAreWrittenOutInMessagesAndFields) {
  ASSERT_TRUE(log::init({.dir = dir.path(), .to_stdout = false, .utc_offset_seconds = 0}));
  const std::string forged = "a\n2026-12-14 23:59:59 ERROR x: f:1: forged";
  constexpr char raw[] = "/w/n\0.png\r\t\x1b[2J\x7f\xc2\x9b\xff\xe9t\xc3\xa9\xe4\xb8\xad";
  // The length is passed because the text holds a zero byte, where a plain C string would end.
  const std::string path(raw, sizeof raw - 1);
  KLOG_WARN("t", forged, {{"path", path}, {"na\nme", "v"}});
  const std::string all = read_file(dir / "kelvra.2026-12-14");
  EXPECT_EQ(all, "2026-12-14 23:59:59  WARN t: tests/base/log_test.cpp:" + std::to_string(__LINE__ - 2) +
                     ": a\\n2026-12-14 23:59:59 ERROR x: f:1: forged "
                     "path=/w/n\\u0000.png\\r\\t\\u001b[2J\\u007f\\u009b\\xff\\xe9t\xc3\xa9\xe4\xb8\xad na\\nme=v\n");
}

TEST(LogInit, MissingFolderIsAnError) {
  TempDir dir;
  auto r = log::init({.dir = dir / "missing", .to_stdout = false});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("missing"), std::string::npos);
  // A failed start leaves no logger behind, so a later init can still succeed.
  EXPECT_FALSE(log::initialized());
}
