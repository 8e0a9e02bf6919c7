#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "platform/os/atomic_file.h"
#include "support/test_support.h"

using namespace kelvra;
using kelvra::platform::os::atomic_temp_path;
using kelvra::platform::os::write_file_atomically;
namespace fs = std::filesystem;

namespace {
// Set while a test wants the disk to refuse syncing folders.
std::atomic<bool> folder_sync_fails{false};
}  // namespace

// The disk's answer to fsync, as a failing device would give it for folders.
extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const Fsync real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  struct stat st{};
  if (folder_sync_fails && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}

namespace {

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

unsigned mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t m) : old_(::umask(m)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

// Files this process writes may not grow past `bytes` while it lives; the
// signal that would end the process is ignored, so the write fails instead.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old_;
    lim.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

}  // namespace

TEST(AtomicFile, WritesNewAndExistingFilesWhole) {
  test::TempDir dir;
  const fs::path target = dir / "a.txt";
  ASSERT_TRUE(write_file_atomically(target, "first"));
  EXPECT_EQ(test::read_file(target), "first");
  ASSERT_TRUE(write_file_atomically(target, "second, longer"));
  EXPECT_EQ(test::read_file(target), "second, longer");
  ASSERT_TRUE(write_file_atomically(target, ""));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.txt"});
}

TEST(AtomicFile, MissingFolderFailsAtCreationAndLeavesNothing) {
  test::TempDir dir;
  const auto r = write_file_atomically(dir / "no" / "such" / "a.txt", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ENOENT);
  EXPECT_EQ(r.error().message, "No such file or directory (os error 2)");
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(AtomicFile, KeepsPermissionBitsOfTheTarget) {
  test::TempDir dir;
  UmaskGuard umask(077);  // would narrow a fresh file; the target's own bits must win
  for (const unsigned mode : {0644u, 0755u, 0600u, 0640u}) {
    const fs::path target = dir / ("m" + std::to_string(mode));
    test::write_file(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    ASSERT_TRUE(write_file_atomically(target, "new"));
    EXPECT_EQ(mode_of(target), mode) << std::oct << mode;
    EXPECT_EQ(test::read_file(target), "new");
  }
  // A new file takes the usual mode, narrowed by the umask.
  ASSERT_TRUE(write_file_atomically(dir / "fresh", "x"));
  EXPECT_EQ(mode_of(dir / "fresh"), 0600u);
}

TEST(AtomicFile, WritesThroughSymbolicLinks) {
  test::TempDir dir;
  fs::create_directories(dir / "real");
  test::write_file(dir / "real" / "t.txt", "old");
  // link -> chain -> real/t.txt, the first relative, the second absolute.
  fs::create_symlink(dir / "real" / "t.txt", dir / "chain");
  fs::create_symlink("chain", dir / "link");
  ASSERT_TRUE(write_file_atomically(dir / "link", "new"));
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_TRUE(fs::is_symlink(dir / "chain"));
  EXPECT_EQ(test::read_file(dir / "real" / "t.txt"), "new");
  EXPECT_EQ(names_in(dir / "real"), std::vector<std::string>{"t.txt"});

  // A dangling link gets its target created.
  fs::create_symlink("real/made.txt", dir / "dangling");
  ASSERT_TRUE(write_file_atomically(dir / "dangling", "made"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
  EXPECT_EQ(test::read_file(dir / "real" / "made.txt"), "made");

  fs::create_symlink("loop2", dir / "loop1");
  fs::create_symlink("loop1", dir / "loop2");
  const auto r = write_file_atomically(dir / "loop1", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ELOOP);
}

TEST(AtomicFile, FailedWriteKeepsTheTargetAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  const fs::path target = dir / "keep.txt";
  test::write_file(target, "precious");
  {
    FileSizeLimit limit(16);
    const auto r = write_file_atomically(target, std::string(4096, 'x'));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, EFBIG);
  }
  EXPECT_EQ(test::read_file(target), "precious");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"keep.txt"});

  // The rename fails when a folder with contents holds the target's name.
  fs::create_directories(dir / "busy");
  test::write_file(dir / "busy" / "inner", "i");
  const auto r = write_file_atomically(dir / "busy", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, EISDIR);
  EXPECT_EQ(test::read_file(dir / "busy" / "inner"), "i");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"busy", "keep.txt"}));
}

// A file whose path is just under the system's limit: the temporary file's
// path would be past it, so only names relative to the folder reach it.
TEST(AtomicFile, FileWithAPathNearTheLimitIsWritten) {
  test::TempDir dir;
  fs::path folder = dir.path();
  constexpr std::size_t kTargetLength = 4062;
  const std::string name = "a.txt";
  for (std::size_t left = kTargetLength - name.size() - 1 - folder.native().size(); left > 0;) {
    // Each part takes its name and a separator; never leave a single byte.
    const std::size_t part = left <= 251 ? left - 1 : left - 251 < 2 ? 240 : 250;
    folder /= std::string(part, 'd');
    ASSERT_TRUE(fs::create_directory(folder));
    left -= part + 1;
  }
  const fs::path target = folder / name;
  ASSERT_EQ(target.native().size(), kTargetLength);
  test::write_file(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  const auto r = write_file_atomically(target, "new");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(test::read_file(target), "new");
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{name});
}

TEST(AtomicFile, TemporaryNameCarriesProcessAndTime) {
  const std::string pid = std::to_string(::getpid());
  ManualClock clock(WallTime(std::chrono::nanoseconds(1700000000123456789LL)));
  set_clock_for_tests(&clock);
  EXPECT_EQ(atomic_temp_path("/w/src/a.rs"), fs::path("/w/src/.kelvra-save-" + pid + "-1700000000123456789.tmp"));
  EXPECT_EQ(atomic_temp_path("a.rs"), fs::path("./.kelvra-save-" + pid + "-1700000000123456789.tmp"));
  clock.set_wall(WallTime(-std::chrono::seconds(5)));
  EXPECT_EQ(atomic_temp_path("/w/a"), fs::path("/w/.kelvra-save-" + pid + "-0.tmp"));
  set_clock_for_tests(nullptr);
}

// A writer that leaves its temporary file beside `target` half written and
// then waits until the parent closes the pipe `hold`, or is killed at once
// when there is none. Returns its pid.
static pid_t half_written_save(const fs::path& target, const int* hold = nullptr) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (hold) ::close(hold[1]);
    const int fd = ::open(atomic_temp_path(target).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0 || ::write(fd, "half", 4) != 4) ::_exit(1);
    if (!hold) ::raise(SIGKILL);
    char c;
    while (::read(hold[0], &c, 1) > 0) {}
    ::_exit(0);
  }
  return pid;
}

TEST(AtomicFile, TemporaryFilesOfKilledWritersAreRemovedAtTheNextSave) {
  test::TempDir dir;
  const fs::path doc = dir / "doc.txt";
  test::write_file(doc, "v1");

  const pid_t killed = half_written_save(doc);
  int status = 0;
  ASSERT_EQ(::waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFSIGNALED(status));

  int hold[2];
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t live = half_written_save(doc, hold);
  ::close(hold[0]);
  // Whatever happens below, the live writer is let go and reaped.
  struct Release {
    int fd;
    pid_t pid;
    ~Release() {
      ::close(fd);
      ::waitpid(pid, nullptr, 0);
    }
  } release{hold[1], live};
  // Wait until the live writer has made its file.
  auto file_of = [&](pid_t pid) {
    const std::string prefix = ".kelvra-save-" + std::to_string(pid) + "-";
    for (const auto& n : names_in(dir.path()))
      if (n.starts_with(prefix)) return n;
    return std::string();
  };
  for (int i = 0; i < 5000 && file_of(live).empty(); ++i) ::usleep(1000);
  const std::string killed_file = file_of(killed), live_file = file_of(live);
  ASSERT_FALSE(killed_file.empty());
  ASSERT_FALSE(live_file.empty());

  // Names that only look like ours stay, and so does a folder of our pattern.
  const std::string k = std::to_string(killed);
  const std::vector<std::string> lookalikes = {".kelvra-save-" + k + "-1.tmp.bak", ".kelvra-save-" + k + "-x.tmp",
                                               ".kelvra-save--1.tmp", "kelvra-save-" + k + "-1.tmp",
                                               ".kelvra-save-" + k + ".tmp"};
  for (const auto& n : lookalikes) test::write_file(dir / n, "user's");
  fs::create_directory(dir / (".kelvra-save-" + k + "-2.tmp"));

  ASSERT_TRUE(write_file_atomically(doc, "v2"));
  EXPECT_FALSE(fs::exists(dir / killed_file));
  EXPECT_EQ(test::read_file(dir / live_file), "half");
  for (const auto& n : lookalikes) EXPECT_EQ(test::read_file(dir / n), "user's") << n;
  EXPECT_TRUE(fs::is_directory(dir / (".kelvra-save-" + k + "-2.tmp")));
  EXPECT_EQ(test::read_file(doc), "v2");
}

TEST(AtomicFile, FilesTheirUserMayNotWriteAreNeverReplaced) {
  test::TempDir dir;
  // The folder allows the rename; only the file's own bits say no. Without
  // an owner write bit the file is read-only even for root.
  for (const unsigned mode : {0444u, 0400u, 0464u, 0466u}) {
    SCOPED_TRACE(mode);
    const fs::path target = dir / "ro.txt";
    test::write_file(target, "theirs");
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    fs::create_symlink("ro.txt", dir / "link");
    for (const fs::path& via : {target, dir / "link"}) {
      const auto r = write_file_atomically(via, "mine");
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, EACCES);
      EXPECT_EQ(r.error().message, via.filename().string() + " 是只读文件，不能覆盖（" + via.string() + "）");
    }
    EXPECT_TRUE(platform::os::is_read_only_file(target));
    EXPECT_EQ(test::read_file(target), "theirs");
    EXPECT_EQ(mode_of(target), mode);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"link", "ro.txt"}));
    fs::remove(dir / "link");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    fs::remove(target);
  }
  EXPECT_FALSE(platform::os::is_read_only_file(dir / "missing"));
  EXPECT_FALSE(platform::os::is_read_only_file(dir.path()));
}

TEST(AtomicFile, AnotherUsersFileIsNotTakenOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a second user's process needs root";
  test::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);  // anyone may rename in it
  const fs::path theirs = dir / "theirs.txt";
  test::write_file(theirs, "root's");
  ASSERT_EQ(::chmod(theirs.c_str(), 0644), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const auto r = write_file_atomically(theirs, "nobody's");
    const auto own = write_file_atomically(dir / "own.txt", "nobody's own");
    ::_exit(!r && r.error().code == EACCES && own ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(test::read_file(theirs), "root's");
  struct stat st{};
  ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(test::read_file(dir / "own.txt"), "nobody's own");
}

namespace {

// Runs `body` in a child process as user 65534 with primary group 65534 and
// the supplementary `groups` (a user other than the one running the tests,
// who is root here and in CI); returns the child's exit code.
int as_other_user(const std::vector<gid_t>& groups, const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

struct Owner {
  uid_t uid;
  gid_t gid;
  unsigned mode;
  bool operator==(const Owner&) const = default;
};
Owner owner_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return {st.st_uid, st.st_gid, st.st_mode & 07777u};
}

}  // namespace

// Another user's file the writer may write through its group: the owner
// cannot be kept, the group can, so the group's other members keep their
// access. When neither can be kept the file is not taken over.
TEST(AtomicFile, AnotherUsersGroupFileKeepsItsGroupOrIsNotTakenOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a second user's process needs root";
  constexpr gid_t kTeam = 4242, kElse = 4243;
  struct Case {
    const char* name;
    Owner before;
    std::vector<gid_t> groups;  // the writer's supplementary groups
    bool saved;
    Owner after;
  } cases[] = {
      {"group member", {0, kTeam, 0664}, {kTeam}, true, {65534, kTeam, 0664}},
      {"world-writable, not a member", {0, 0, 0666}, {}, false, {0, 0, 0666}},
      {"own file, foreign group", {65534, kElse, 0664}, {}, true, {65534, 65534, 0664}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);  // anyone may rename in it
    const fs::path file = dir / "shared.txt";
    test::write_file(file, "old");
    ASSERT_EQ(::chown(file.c_str(), c.before.uid, c.before.gid), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.before.mode), 0);
    const int code = as_other_user(c.groups, [&] {
      const auto r = write_file_atomically(file, "new");
      if (r) return 0;
      return r.error().code == EPERM &&
                     r.error().message == "shared.txt 属于其他用户，且无法保留其所有者和组，不能覆盖（" + file.string() + "）"
                 ? 1
                 : 2;
    });
    EXPECT_EQ(code, c.saved ? 0 : 1);
    EXPECT_EQ(test::read_file(file), c.saved ? "new" : "old");
    EXPECT_EQ(owner_of(file), c.after);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"shared.txt"});
  }
}

TEST(AtomicFile, AFolderSyncFailingAfterTheRenameStillCountsAsWritten) {
  test::TempDir dir, logs;
  log::shutdown_for_tests();
  ASSERT_TRUE(log::init({.dir = logs.path(), .filter = "warn", .to_stdout = false}));
  const fs::path target = dir / "a.txt";
  test::write_file(target, "old");
  folder_sync_fails = true;
  const auto r = write_file_atomically(target, "new");
  folder_sync_fails = false;
  EXPECT_TRUE(r) << r.error().message;
  EXPECT_EQ(test::read_file(target), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.txt"});
  log::flush();
  std::string logged;
  for (const auto& e : fs::directory_iterator(logs.path())) logged += test::read_file(e.path());
  log::shutdown_for_tests();
  EXPECT_NE(logged.find("文件已写入，但文件夹同步失败"), std::string::npos) << logged;
  EXPECT_NE(logged.find("Input/output error"), std::string::npos) << logged;
}
