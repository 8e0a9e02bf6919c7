// The program ended from outside. SIGTERM, as a session end or `kill` sends
// it, is a close that cannot ask: the autosave keeps the edit, the window
// state is stored, the shell and the language server are stopped and the
// exit code is 0, also with a dialog open. SIGHUP, SIGINT and SIGQUIT do the
// same, and so does the X server going away. What the autosave may not write
// (a file changed outside, read-only, deleted, on a full disk, or the
// autosave off) goes to a recovery file, which the next start names. SIGKILL
// leaves no child running for long either.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "e2e_harness.h"
#include "settings/settings_store.h"

namespace kelvra::e2e {
namespace {

constexpr Rect kTree{1000, 92, 280, 400};

constexpr Rect kTabStrip{1000, 28, 280, 28};
constexpr Rect kStatusBar{0, 784, 1280, 16};

// Command names start with the program's; clangd renames its main thread
// "clangd.main" soon after it starts.
bool has(const std::vector<std::pair<pid_t, std::string>>& children, std::string_view name) {
  return std::ranges::any_of(children, [&](const auto& c) { return c.second.starts_with(name); });
}

const std::string kMain = "int main() { return 0; }\n";

// A C++ folder with its file open and typed into (the autosave waits long
// enough that nothing is saved yet), clangd serving it and the terminal's
// shell running. The folder and the children are returned.
::testing::AssertionResult busy_session(Walk& w, fs::path& folder,
                                        std::vector<std::pair<pid_t, std::string>>& children) {
  w.set_env("KELVRA_LOG", "info,kelvra_win32::terminal=debug");
  w.edit_settings([](AppSettings& s) {
    s.auto_save.enabled = true;
    s.auto_save.debounce_ms = 60000;
    s.auto_save.periodic_save_ms = 0;
  });
  folder = w.make_folder("cpp", {{"compile_flags.txt", "-std=c++17\n"}, {"main.cpp", kMain}});
  if (auto r = w.start_in_folder(folder); !r) return r;
  std::vector<std::pair<int, int>> rows;
  if (auto r = w.wait_until("the folder's rows in the tree", [&] {
        auto img = w.grab();
        rows = img ? text_bands(*img, kTree) : std::vector<std::pair<int, int>>{};
        return rows.size() == 3;  // the folder and its two files
      });
      !r)
    return r;
  if (auto r = w.open_tree_row(rows, 2, kTree, kTabStrip); !r) return r;
  if (auto r = w.wait_until("clangd runs", [&] { return has(w.children(), "clangd"); }, kLongDeadline); !r) return r;
  const std::size_t mark = w.log_count();
  w.focus_editor();
  w.press({keys::Ctrl, keys::Grave});
  if (auto r = w.wait_log({"终端输出行", "e2e$"}, mark); !r) return r;
  auto before = w.grab();
  if (!before) return ::testing::AssertionFailure() << "no window to look at";
  w.click(1100, 70);  // back into the editor text
  w.press({keys::Ctrl, keys::End});
  w.type("// kept");
  if (auto r = w.wait_region_changed(kStatusBar, *before); !r) return r;
  children = w.children();
  if (children.size() < 2) return ::testing::AssertionFailure() << "expected the shell and clangd as children";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult all_gone(Walk& w, const std::vector<std::pair<pid_t, std::string>>& children,
                                    std::chrono::seconds within) {
  return w.wait_until("every child of the editor has ended", [&] {
    return std::ranges::all_of(children, [](const auto& c) { return process_gone(c.first); });
  }, within);
}

TEST(EndToEnd, SigtermSavesKeepsTheWindowStateAndStopsTheChildren) {
  Walk w("sigterm");
  fs::path folder;
  std::vector<std::pair<pid_t, std::string>> children;
  ASSERT_TRUE(busy_session(w, folder, children));
  EXPECT_EQ(test::read_file(folder / "main.cpp"), kMain) << "saved before the signal";
  EXPECT_FALSE(load_settings().ui.window_width) << "no window state stored yet";
  w.screenshot();

  ASSERT_TRUE(w.terminate_clean());
  EXPECT_EQ(test::read_file(folder / "main.cpp"), kMain + "// kept");
  EXPECT_TRUE(load_settings().ui.window_width) << "the window state was stored";
  // Stopped by the editor itself, before it ended.
  for (const auto& [pid, name] : children) EXPECT_TRUE(process_gone(pid)) << name << " " << pid << " outlived the editor";
}

TEST(EndToEnd, SigtermWithADialogOpenStillEndsCleanly) {
  Walk w("sigterm_dialog");
  const fs::path folder = w.make_folder("plain", {{"a.txt", "a\n"}});
  ASSERT_TRUE(w.start({folder.string()}));
  e2e_x11::TopWindow dialog;
  ASSERT_TRUE(w.wait_dialog(dialog));  // the trust question, unanswered
  ASSERT_TRUE(w.terminate_clean());
}

TEST(EndToEnd, AKilledEditorLeavesNoChildRunning) {
  Walk w("sigkill_children");
  fs::path folder;
  std::vector<std::pair<pid_t, std::string>> children;
  ASSERT_TRUE(busy_session(w, folder, children));
  w.kill_hard();
  EXPECT_TRUE(all_gone(w, children, std::chrono::seconds(10)));
}

// ---- texts the autosave may not write ----

// A small tmpfs over `at` for the length of a walk: the full disk.
class TinyDisk {
 public:
  explicit TinyDisk(fs::path at) : at_(std::move(at)) {
    fs::create_directories(at_);
    if (::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") == 0) mounted_ = true;
    else error_ = std::strerror(errno);
  }
  ~TinyDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  // Takes every free block with a file of its own.
  void fill() {
    std::ofstream f(at_ / ".filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (f.write(block.data(), static_cast<std::streamsize>(block.size())) && f.flush()) {
    }
  }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string error_;
};

unsigned mode_of(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Text files of `folder` ("<name>\n" each) open in tabs, in name order (the
// first from the tree, the others handed over by a second start), each typed
// into at its end. Ctrl+Tab at the end: once the tab strip shows it, every
// key before it has been handled.
::testing::AssertionResult type_into_files(Walk& w, const fs::path& folder, const std::vector<std::string>& names,
                                           std::string_view typed) {
  for (const std::string& n : names) test::write_file(folder / n, n + "\n");
  if (auto r = w.start_in_folder(folder); !r) return r;
  std::vector<std::pair<int, int>> rows;
  if (auto r = w.wait_until("the folder and its files in the tree", [&] {
        auto img = w.grab();
        rows = img ? text_bands(*img, kTree) : std::vector<std::pair<int, int>>{};
        return rows.size() == names.size() + 1 && rows[0].first < kTree.y + 20;
      });
      !r)
    return r;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i == 0) {
      if (auto r = w.open_tree_row(rows, 1, kTree, kTabStrip); !r) return r;
    } else {
      auto before = w.grab();
      if (!before) return ::testing::AssertionFailure() << "no window to look at";
      const std::size_t mark = w.log_count();
      int code = -1;
      if (auto r = w.run_second({names[i]}, folder, code); !r) return r;
      if (auto r = w.wait_log({"已应用启动参数", names[i]}, mark); !r) return r;
      if (auto r = w.wait_region_changed(kTabStrip, *before); !r) return r;
    }
    w.focus_editor();
    w.press({keys::Ctrl, keys::End});
    w.type(typed);
  }
  auto before = w.grab();
  if (!before) return ::testing::AssertionFailure() << "no window to look at";
  w.press({keys::Ctrl, keys::Tab});
  return w.wait_region_changed(kTabStrip, *before);
}

// The recovery files of the walk's user: the document each holds (found by
// its path in the name) and its text. Every file must be 0600 in a 0700 folder.
std::map<std::string, std::string> recovered(Walk& w, const fs::path& folder, const std::vector<std::string>& names) {
  const fs::path dir = w.data_dir() / "Kelvra" / "recovery";
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;
  EXPECT_EQ(mode_of(dir), 0700u);
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".")) continue;
    EXPECT_EQ(mode_of(e.path()), 0600u) << name;
    bool known = false;
    for (const std::string& n : names) {
      std::string escaped = (folder / n).string();
      std::ranges::replace(escaped, '/', '%');
      if (!name.ends_with("_" + escaped)) continue;
      out[n] = test::read_file(e.path());
      known = true;
    }
    EXPECT_TRUE(known) << "a recovery file of no document: " << name;
  }
  return out;
}

TEST(EndToEnd, SigtermKeepsEveryTextTheAutosaveMayNotWriteInARecoveryFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "the full disk is a tmpfs, which only root may mount";
  Walk w("sigterm_recovery");
  w.edit_settings([](AppSettings& s) {
    s.auto_save.enabled = true;
    s.auto_save.debounce_ms = 60000;
    s.auto_save.periodic_save_ms = 0;
  });
  const fs::path folder = w.home() / "work" / "disk";
  TinyDisk disk(folder);
  ASSERT_TRUE(disk.mounted()) << "mount tmpfs: " << disk.error();
  const std::vector<std::string> names = {"changed.txt", "full.txt", "gone.txt", "read-only.txt"};
  ASSERT_TRUE(type_into_files(w, folder, names, "typed"));
  w.screenshot();

  test::write_file(folder / "changed.txt", "the other program's text\n");
  fs::permissions(folder / "read-only.txt", fs::perms(0444));
  fs::remove(folder / "gone.txt");
  disk.fill();
  const std::size_t mark = w.log_count();
  ASSERT_TRUE(w.terminate_clean());

  EXPECT_EQ(test::read_file(folder / "changed.txt"), "the other program's text\n");
  EXPECT_EQ(test::read_file(folder / "read-only.txt"), "read-only.txt\n");
  EXPECT_FALSE(fs::exists(folder / "gone.txt"));
  EXPECT_EQ(test::read_file(folder / "full.txt"), "full.txt\n");
  std::map<std::string, std::string> want;
  for (const std::string& n : names) want[n] = n + "\ntyped";
  EXPECT_EQ(recovered(w, folder, names), want);
  for (const std::string& n : names)
    EXPECT_TRUE(w.wait_log({"未保存的文档已写入恢复文件", (folder / n).string()}, mark, std::chrono::seconds(1)));

  // The next start says where they are, once, and writes nothing back.
  fs::remove(folder / ".filler");
  const std::size_t restart = w.log_count();
  ASSERT_TRUE(w.start({}));
  const fs::path dir = w.data_dir() / "Kelvra" / "recovery";
  const std::string shown = "~" + dir.string().substr(w.home().string().size());
  ASSERT_TRUE(w.wait_log({"上次会话有 4 个未保存的文档已保存到 " + shown, dir.string()}, restart));
  ASSERT_TRUE(w.wait_until("the status bar is drawn", [&] {
    auto img = w.grab();
    return img && !text_bands(*img, kStatusBar).empty();
  }));
  // The whole notice, every file named, in a box of its own once the window is up.
  e2e_x11::TopWindow box;
  ASSERT_TRUE(w.wait_dialog(box));
  EXPECT_EQ(box.title, "未保存的文档");
  std::optional<Image> shown_box;
  ASSERT_TRUE(w.wait_until("the box is drawn", [&] {
    shown_box = e2e_x11::grab(box.id);
    return shown_box && text_bands(*shown_box, {0, 0, shown_box->width, shown_box->height}).size() >= 6;
  }));
  EXPECT_TRUE(e2e_x11::write_png(*shown_box, w.screenshot("_next_start").replace_filename("e2e_sigterm_recovery_notice_box.png")));
  e2e_x11::focus(box.id);
  Walk::settle();
  w.press({keys::Enter});
  ASSERT_TRUE(w.wait_no_dialog());
  ASSERT_TRUE(w.close_clean());
  EXPECT_EQ(test::read_file(folder / "changed.txt"), "the other program's text\n");
  EXPECT_EQ(test::read_file(folder / "full.txt"), "full.txt\n");
  EXPECT_FALSE(fs::exists(folder / "gone.txt"));
  EXPECT_EQ(recovered(w, folder, names), want);
}

// Two documents typed into, the Save As chooser open on a name that is
// taken, and the toolkit's own "replace?" question open inside it: a loop of
// its own inside the chooser's.
::testing::AssertionResult replace_question_open(Walk& w, const fs::path& folder,
                                                 const std::vector<std::string>& names) {
  w.edit_settings([](AppSettings& s) { s.auto_save.enabled = false; });
  // The chooser opens in the program's working folder, on this name.
  test::write_file(w.home() / "untitled.txt", "already there\n");
  if (auto r = type_into_files(w, folder, names, "typed"); !r) return r;
  w.focus_editor();
  w.press({keys::Ctrl, keys::Shift, 's'});
  e2e_x11::TopWindow chooser;
  if (auto r = w.wait_dialog(chooser); !r) return r;
  if (auto r = w.wait_until("the chooser is drawn", [&] {
        auto shown = e2e_x11::grab(chooser.id);
        return shown && text_bands(*shown, {0, 0, shown->width, shown->height}).size() > 2;
      });
      !r)
    return r;
  e2e_x11::focus(chooser.id);
  Walk::settle();
  w.press({keys::Enter});
  return w.wait_until("the replace question opens inside the chooser", [&] {
    return std::ranges::count_if(e2e_x11::windows_of(w.pid()), [](const auto& t) { return t.transient; }) >= 2;
  });
}

// Every typed text in a recovery file, nothing written over a file.
void expect_kept_in_recovery_files(Walk& w, const fs::path& folder, const std::vector<std::string>& names,
                                   std::size_t mark) {
  EXPECT_EQ(test::read_file(w.home() / "untitled.txt"), "already there\n");
  std::map<std::string, std::string> want;
  for (const std::string& n : names) {
    EXPECT_EQ(test::read_file(folder / n), n + "\n");
    want[n] = n + "\ntyped";
    EXPECT_TRUE(w.wait_log({"未保存的文档已写入恢复文件", (folder / n).string()}, mark, std::chrono::seconds(1)));
  }
  EXPECT_EQ(recovered(w, folder, names), want);
}

// A session end dismisses the question and the chooser alike, keeps the
// texts in recovery files and ends cleanly.
TEST(EndToEnd, SigtermWithTheReplaceQuestionOpenInsideSaveAsKeepsTheText) {
  Walk w("sigterm_replace_question");
  const fs::path folder = w.make_folder("plain", {});
  const std::vector<std::string> names = {"a.txt", "b.txt"};
  ASSERT_TRUE(replace_question_open(w, folder, names));
  const std::size_t mark = w.log_count();
  ASSERT_TRUE(w.terminate_clean());
  expect_kept_in_recovery_files(w, folder, names, mark);
}

// Holds the program's window thread (its main thread) where it is, as a
// handler busy for long would, while its other threads run on: a tracer
// stops that one thread only.
class HeldWindowThread {
 public:
  explicit HeldWindowThread(pid_t pid) {
    int raw = 0;
    held_ = ::ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) == 0 &&
            ::ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) == 0 && ::waitpid(pid, &raw, __WALL) == pid &&
            WIFSTOPPED(raw);
    if (!held_) error_ = std::strerror(errno);
  }
  bool held() const { return held_; }
  const std::string& error() const { return error_; }

 private:
  bool held_ = false;
  std::string error_;
};

// The window thread held past the give-up: the session-end thread writes the
// texts noted before to recovery files and ends the program with code 0,
// without its sentinel.
TEST(EndToEnd, SigtermKeepsTheTextWhenTheWindowThreadIsHeldPastTheGiveUp) {
  Walk w("sigterm_window_thread_held");
  w.edit_settings([](AppSettings& s) { s.auto_save.enabled = false; });
  const fs::path folder = w.make_folder("plain", {});
  const std::vector<std::string> names = {"a.txt", "b.txt"};
  ASSERT_TRUE(type_into_files(w, folder, names, "typed"));
  const std::size_t mark = w.log_count();
  HeldWindowThread held(w.pid());
  ASSERT_TRUE(held.held()) << held.error();
  ASSERT_TRUE(w.terminate_clean());
  EXPECT_TRUE(w.wait_log({"窗口未能在时限内关闭"}, mark, std::chrono::seconds(1)));
  std::map<std::string, std::string> want;
  for (const std::string& n : names) {
    EXPECT_EQ(test::read_file(folder / n), n + "\n");
    want[n] = n + "\ntyped";
  }
  EXPECT_EQ(recovered(w, folder, names), want);
}

// The terminal that started the program closes (SIGHUP), Ctrl+C (SIGINT) or
// Ctrl+\ (SIGQUIT) there: the same end as SIGTERM, with the autosave on or off
// (off, nothing is written to the documents' own files).
TEST(EndToEnd, EveryEndSignalKeepsTheTextAndEndsCleanly) {
  struct Case {
    int sig;
    bool autosave;
  };
  for (const Case c : {Case{SIGTERM, false}, Case{SIGHUP, false}, Case{SIGINT, true}, Case{SIGQUIT, false}}) {
    const std::string name = std::string("SIG") + sigabbrev_np(c.sig);
    SCOPED_TRACE(name + (c.autosave ? ", autosave on" : ", autosave off"));
    Walk w("signal_" + name);
    w.edit_settings([&](AppSettings& s) {
      s.auto_save.enabled = c.autosave;
      s.auto_save.debounce_ms = 60000;
      s.auto_save.periodic_save_ms = 0;
    });
    const fs::path folder = w.make_folder("plain", {});
    const std::vector<std::string> names = {"a.txt", "b.txt"};
    ASSERT_TRUE(type_into_files(w, folder, names, "typed"));
    const std::size_t mark = w.log_count();
    ASSERT_TRUE(w.signal_clean(c.sig));
    EXPECT_TRUE(w.wait_log({"收到 " + name + "：保存并关闭所有窗口"}, mark, std::chrono::seconds(1)));
    const std::map<std::string, std::string> kept = recovered(w, folder, names);
    for (const std::string& n : names) {
      EXPECT_EQ(test::read_file(folder / n), c.autosave ? n + "\ntyped" : n + "\n");
      EXPECT_EQ(kept.contains(n) ? kept.at(n) : "(none)", c.autosave ? "(none)" : n + "\ntyped");
    }
  }
}

// An X server of the walk's own, on the first free display.
class PrivateXServer {
 public:
  PrivateXServer() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);  // -displayfd writes the number there
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "Xvfb", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (pid_ > 0 && ::poll(&p, 1, 20000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~PrivateXServer() { end(); }
  const std::string& display() const { return display_; }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The X server goes away under the program: what the autosave may write is
// written, the rest goes to a recovery file, nothing is drawn, and the program
// ends with code 0 without its sentinel.
TEST(EndToEnd, TheXServerGoingAwayKeepsTheTextAndEndsCleanly) {
  PrivateXServer x;
  ASSERT_FALSE(x.display().empty()) << "no private Xvfb";
  test::ScopedEnv display("DISPLAY", x.display());
  Walk w("display_lost");
  w.edit_settings([](AppSettings& s) {
    s.auto_save.enabled = true;
    s.auto_save.debounce_ms = 60000;
    s.auto_save.periodic_save_ms = 0;
  });
  const fs::path folder = w.make_folder("plain", {});
  const std::vector<std::string> names = {"a.txt", "read-only.txt"};
  ASSERT_TRUE(type_into_files(w, folder, names, "typed"));
  fs::permissions(folder / "read-only.txt", fs::perms(0444));
  const std::size_t mark = w.log_count();

  w.let_go_of_display();
  x.end();
  ASSERT_TRUE(w.ended_clean("the X server's end"));
  EXPECT_TRUE(w.wait_log({"与显示服务器的连接已断开"}, mark, std::chrono::seconds(1)));
  EXPECT_EQ(test::read_file(folder / "a.txt"), "a.txt\ntyped");
  EXPECT_EQ(test::read_file(folder / "read-only.txt"), "read-only.txt\n");
  EXPECT_EQ(recovered(w, folder, names), (std::map<std::string, std::string>{{"read-only.txt", "read-only.txt\ntyped"}}));
}

// The X server going away with the same questions open keeps the same texts.
TEST(EndToEnd, TheXServerGoingAwayWithTheReplaceQuestionOpenKeepsTheText) {
  PrivateXServer x;
  ASSERT_FALSE(x.display().empty()) << "no private Xvfb";
  test::ScopedEnv display("DISPLAY", x.display());
  Walk w("display_lost_replace_question");
  const fs::path folder = w.make_folder("plain", {});
  const std::vector<std::string> names = {"a.txt", "b.txt"};
  ASSERT_TRUE(replace_question_open(w, folder, names));
  const std::size_t mark = w.log_count();
  w.let_go_of_display();
  x.end();
  ASSERT_TRUE(w.ended_clean("the X server's end"));
  expect_kept_in_recovery_files(w, folder, names, mark);
}

}  // namespace
}  // namespace kelvra::e2e
