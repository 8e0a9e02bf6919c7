// The program ended from outside. SIGTERM, as a session end or `kill` sends
// it, is a close that cannot ask: the autosave keeps the edit, the window
// state is stored, the shell and the language server are stopped and the
// exit code is 0, also with a dialog open. SIGKILL leaves no child running
// for long either.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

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

}  // namespace
}  // namespace kelvra::e2e
