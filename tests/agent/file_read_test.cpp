/*
 * Runs the read probe on real files in a temporary workspace and compares the text it returns,
 * error messages included. An argument is first split into a path and an optional line range;
 * without a range the file comes back raw within size limits, with one it comes back as numbered
 * lines under a header. Tests go through the fixture's ok and err, which state whether the read
 * must succeed. The last test reads ranges of a large file in a child process to bound memory use.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "agent/agent_file_read.h"
#include "support/test_support.h"

using namespace kelvra;
namespace fs = std::filesystem;

namespace {

class FileRead : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root is a subfolder so that a test can place a file just outside it and still inside the
    // temporary folder. It must exist before canonical is called, which fails on a missing path.
    fs::create_directories(dir.path() / "ws");
    root = fs::canonical(dir.path() / "ws");
  }
  Result<std::string> read(std::string_view arg) { return read_file_probe(root, arg); }
  // A failed read is recorded as a test failure and gives an empty string, so the result is never
  // dereferenced without a value.
  std::string ok(std::string_view arg) {
    auto r = read(arg);
    EXPECT_TRUE(r) << arg << ": " << (r ? "" : r.error().message);
    return r ? *r : std::string();
  }
  std::string err(std::string_view arg) {
    auto r = read(arg);
    EXPECT_FALSE(r) << arg;
    return r ? std::string() : r.error().message;
  }
  test::TempDir dir;
  fs::path root;
};

std::string lines(int from, int to, std::string_view prefix = "line ") {
  std::string s;
  for (int i = from; i <= to; ++i) s += std::string(prefix) + std::to_string(i) + "\n";
  return s;
}

std::string numbered(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) {
    std::string n = std::to_string(i);
    // Numbers are right-aligned in six columns, so 7 gets five blanks before it. The min keeps the
    // unsigned subtraction from wrapping when a number has more than six digits.
    s += std::string(6 - std::min<std::size_t>(6, n.size()), ' ') + n + " | line " + n + "\n";
  }
  return s;
}

}  // namespace

TEST(ReadArgument, PathAndRange) {
  // A suffix is a range only if it has a number and at most one dash; otherwise the colon stays in
  // the path. Zero, or a number too large for 64 bits, leaves that bound unset, so
  // 99999999999999999999-3 keeps just the end 3.
  const struct {
    std::string arg, path;
    std::optional<std::uint64_t> start, end;
  } cases[] = {
      {" src/a.rs ", "src/a.rs", {}, {}},
      {"a.rs:7", "a.rs", 7, {}},
      {"a.rs:10-40", "a.rs", 10, 40},
      {"a.rs:200-", "a.rs", 200, {}},
      {"a.rs:-5", "a.rs", {}, 5},
      {"a.rs:0", "a.rs", {}, {}},
      {"a.rs:0-0", "a.rs", {}, {}},
      {"a.rs:99999999999999999999-3", "a.rs", {}, 3},
      {"a.rs:", "a.rs:", {}, {}},
      {"a.rs:-", "a.rs:-", {}, {}},
      {"a.rs:1-2-3", "a.rs:1-2-3", {}, {}},
      {"a.rs:x", "a.rs:x", {}, {}},
      {"C:\\src\\a.rs", "C:\\src\\a.rs", {}, {}},
      {"dir:1/a.rs:3", "dir:1/a.rs", 3, {}},
  };
  for (const auto& c : cases) {
    const auto a = parse_read_argument(c.arg);
    EXPECT_EQ(a.path, c.path) << c.arg;
    EXPECT_EQ(a.start, c.start) << c.arg;
    EXPECT_EQ(a.end, c.end) << c.arg;
  }
}

TEST_F(FileRead, WholeFileLimits) {
  test::write_file(root / "small.txt", "a\nb");
  EXPECT_EQ(ok("small.txt"), "a\nb");
  test::write_file(root / "empty.txt", "");
  EXPECT_EQ(ok("empty.txt"), "");
  EXPECT_EQ(ok("empty.txt:0-0"), "");  // a range of zeros is no range

  // 8005 characters come back whole; 8012 are cut to 8000 with the notes.
  const std::string c8005 = std::string(4000, 'x') + "\n" + std::string(1334, 'y') + std::string("中", 3) + "\n" +
                            std::string(2667, 'z') + "\n";
  ASSERT_EQ(c8005.size(), 8007u);  // "中" is one character in three bytes
  test::write_file(root / "c8005.txt", c8005);
  // 8005 is already more than the 8000 characters kept by a cut, so a small excess is let through
  // and cutting starts somewhere above it.
  EXPECT_EQ(ok("c8005.txt"), c8005);
  const std::string c8012 = std::string(8011, 'x') + "\n";
  test::write_file(root / "c8012.txt", c8012);
  EXPECT_EQ(ok("c8012.txt"), std::string(8000, 'x') + "\n…（输出过长已截断）" +
                                 "\n（共 1 行；可用 `KELVRA_READ c8012.txt:起始行-结束行` 按行范围继续读取）");

  // Invalid UTF-8 is replaced in a whole read, refused in a range read.
  test::write_file(root / "bad.txt", "ok\n\xff\n");
  EXPECT_EQ(ok("bad.txt"), "ok\n\uFFFD\n");
  EXPECT_EQ(err("bad.txt:1-"), "读取失败（可能不是 UTF-8 文本）: stream did not contain valid UTF-8");

  // Just over 1 MiB is refused whole and readable by range.
  test::write_file(root / "big.txt", std::string(kWholeReadByteLimit, 'a') + "\nb\n");
  // The limit of 1048576 plus the three bytes after the a's gives 1048579. The hint repeats the
  // path as typed, with its "./".
  EXPECT_EQ(err("./big.txt"),
            "文件过大（1048579 字节，整读上限 1MB），请用 `KELVRA_READ ./big.txt:起始行-结束行` 按行范围读取");
  EXPECT_EQ(ok("big.txt:2"), "（第 2-2 行 / 共 2 行）\n     2 | b\n");
}

TEST_F(FileRead, RangeReads) {
  test::write_file(root / "25.txt", lines(1, 25));
  // An end past the last line is clamped, here from 40 to 25, while a start past it is an error.
  EXPECT_EQ(ok("25.txt:10-40"), "（第 10-25 行 / 共 25 行）\n" + numbered(10, 25));
  EXPECT_EQ(ok("25.txt:-5"), "（第 1-5 行 / 共 25 行）\n" + numbered(1, 5));
  EXPECT_EQ(ok("25.txt:20"), "（第 20-25 行 / 共 25 行）\n" + numbered(20, 25));
  EXPECT_EQ(ok("25.txt:25-25"), "（第 25-25 行 / 共 25 行）\n" + numbered(25, 25));
  EXPECT_EQ(err("25.txt:5-2"), "结束行 2 小于起始行 5");
  EXPECT_EQ(err("25.txt:30-"), "起始行 30 超出文件总行数 25");
  EXPECT_EQ(ok("25.txt:0"), lines(1, 25));

  test::write_file(root / "250.txt", lines(1, 250));
  EXPECT_EQ(ok("250.txt:200-"), "（第 200-250 行 / 共 250 行）\n" + numbered(200, 250));

  test::write_file(root / "crlf.txt", "a\r\nb\r\nc\r");
  EXPECT_EQ(ok("crlf.txt:1"), "（第 1-3 行 / 共 3 行）\n     1 | a\n     2 | b\n     3 | c\r\n");
  test::write_file(root / "empty.txt", "");
  // An empty file has its own answer, so even a start of 5 is not reported as beyond the last
  // line.
  EXPECT_EQ(ok("empty.txt:1-9"), "（空文件）");
  EXPECT_EQ(ok("empty.txt:5"), "（空文件）");

  // Numbered lines stop before 8000 characters; the note names the first
  // line not shown. Each line here is 6 + 3 + 90 + 1 = 100 characters.
  std::string wide;
  for (int i = 1; i <= 100; ++i) wide += std::string(90, 'w') + "\n";
  test::write_file(root / "wide.txt", wide);
  const std::string out = ok("wide.txt:3-90");
  EXPECT_TRUE(out.starts_with("（第 3-90 行 / 共 100 行）\n     3 | w")) << out.substr(0, 80);
  EXPECT_TRUE(out.ends_with("    82 | " + std::string(90, 'w') + "\n…（输出过长已截断；可用 `KELVRA_READ wide.txt:83-90` 继续读取）\n"));
  // A first line that does not fit leaves the start in the note.
  test::write_file(root / "one-long.txt", std::string(9000, 'q') + "\nshort\n");
  EXPECT_EQ(ok("one-long.txt:1"), "（第 1-2 行 / 共 2 行）\n…（输出过长已截断；可用 `KELVRA_READ one-long.txt:1-2` 继续读取）\n");
}

TEST_F(FileRead, RefusalsAndNonFiles) {
  fs::create_directories(root / "src");
  EXPECT_EQ(err("src"), "这是一个目录，请改用列目录工具");
  EXPECT_EQ(err("/etc/passwd"), "路径必须相对于工作区根目录");
  // Existence is reported before the workspace limit: "../x" is missing and gets the not-found
  // text, while "../secret" exists and is refused for lying outside.
  EXPECT_EQ(err("../x"), "路径不存在或无法访问: No such file or directory (os error 2)");
  test::write_file(dir.path() / "secret", "s");
  EXPECT_EQ(err("../secret"), "禁止访问工作区之外的路径");
  EXPECT_EQ(err("C:\\src\\a.rs"), "路径不存在或无法访问: No such file or directory (os error 2)");
  EXPECT_EQ(read_file_probe(std::nullopt, "a").error().message, "未打开工作区文件夹");
  // A pipe is refused at once instead of waiting for a writer.
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(err("pipe"), "不是普通文件");
  EXPECT_EQ(err("pipe:1-2"), "不是普通文件");
}

TEST_F(FileRead, LargeFileRangeReadKeepsMemorySmall) {
  // 48 MiB in one line, then 200 000 numbered lines: a reader that kept a
  // whole line, or the file, would grow by tens of MiB.
  const fs::path file = root / "large.log";
  {
    // The enclosing scope closes the stream, so the whole file is written out before the fork.
    std::ofstream out(file, std::ios::binary);
    const std::string chunk(1 << 20, 'g');
    for (int i = 0; i < 48; ++i) out << chunk;
    out << "\n";
    for (int i = 2; i <= 200001; ++i) out << "line " << i << "\n";
  }
  // Peak memory is measured in a child process so earlier tests cannot hide it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto head = read_file_probe(root, "large.log:1-3");
    const auto mid = read_file_probe(root, "large.log:150000-150002");
    ::getrusage(RUSAGE_SELF, &after);
    const bool right =
        head && *head == "（第 1-3 行 / 共 200001 行）\n…（输出过长已截断；可用 `KELVRA_READ large.log:1-3` 继续读取）\n" && mid &&
        *mid == "（第 150000-150002 行 / 共 200001 行）\n150000 | line 150000\n150001 | line 150001\n150002 | line 150002\n";
    // Linux gives ru_maxrss in KiB and it only ever rises, so the difference is the extra peak of
    // the two reads. The outcome travels as an exit code because a failure recorded in the child
    // would not reach the parent. Returning instead of calling _exit would run the rest of the
    // test program twice.
    const long grown_kib = after.ru_maxrss - before.ru_maxrss;
    ::_exit(!right ? 1 : grown_kib > 8 * 1024 ? 2 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 1) << "wrong range text";
  EXPECT_NE(WEXITSTATUS(status), 2) << "peak memory grew by more than 8 MiB";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Whole reads of it are refused by size.
  EXPECT_TRUE(err("large.log").starts_with("文件过大（"));
}
