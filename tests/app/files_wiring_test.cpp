// Files through the wiring the program installs: a deleted open file brought
// back by Ctrl+Z keeps its autosave, and a launch request of several files of
// one folder asks the trust question once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "app/editor/saving.h"
#include "app/editor/text_read.h"
#include "app/editor/tree_view.h"
#include "app/launch_args.h"
#include "app/window/mouse/content_actions.h"
#include "app/window_timers.h"
#include "input_wiring_fixture.h"
#include "platform/os/trash.h"

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

using FilesWiring = WiringTest;

// The file comes back as the trash kept it (bytes and mode), or from the
// tab's text when the trash lost it; either way the next keystroke is saved
// by the autosave, with no notice of an outside change.
TEST_F(FilesWiring, AnOpenFileBroughtBackByUndoKeepsItsAutosave) {
  for (const char* name : {"kept.txt", "lost.txt"}) {
    write_file(files / name, "as it was\n");
    ASSERT_EQ(::chmod((files / name).c_str(), 0640), 0);
  }
  open_workspace();
  for (const bool trash_emptied : {false, true}) {
    const fs::path file = files / (trash_emptied ? "lost.txt" : "kept.txt");
    SCOPED_TRACE(file.filename().string());
    ASSERT_TRUE(open_file_by_kind(s(), file)) << s().status_text;
    // On a new tab's page the tree holds the keys, the file's row selected:
    // Delete sends the file to the trash.
    open_new_tab_page(s());
    s().workspace.tree_focused = true;
    s().workspace.selection = find_node_by_path(s(), file);
    ASSERT_TRUE(s().workspace.selection);
    press(win::VK_DELETE);
    ASSERT_FALSE(fs::exists(file)) << s().status_text;
    if (trash_emptied) fs::remove_all(platform::os::trash_dir() / "files");

    press('Z', true);
    EXPECT_EQ(s().status_text, "已恢复: " + file.filename().string());
    EXPECT_EQ(read_file(file), "as it was\n");
    if (!trash_emptied) EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));

    s().workspace.tree_focused = false;  // back in the file's tab
    const auto tab = find_document_tab(s(), file);
    ASSERT_TRUE(tab);
    activate_tab(s(), *tab);
    type("x");
    advance(milliseconds(s().auto_save.debounce_ms), milliseconds(s().auto_save.debounce_ms));
    EXPECT_EQ(s().status_text, "已自动保存");
    EXPECT_EQ(read_file(file), "xas it was\n");
    EXPECT_FALSE(s().document.autosave_paused);
  }
}

// Files of one untrusted folder handed over in one request: one question for
// the folder, whose answer holds for the rest of the request; another folder
// is asked about on its own.
TEST_F(FilesWiring, ALaunchRequestAsksOncePerFolder) {
  for (const char* name : {"one/a.txt", "one/b.txt", "one/c.txt", "two/d.txt"}) {
    fs::create_directories((files / name).parent_path());
    write_file(files / name, "text\n");
  }
  std::vector<std::string> asked;
  trust_question() = [&](win::Hwnd, const std::string& text) {
    asked.push_back(text);
    return false;
  };
  LaunchArgs request;
  for (const char* name : {"one/a.txt", "one/b.txt", "two/d.txt", "one/c.txt"})
    request.paths.push_back((files / name).string());
  const win::CopyDataRecord record{0, write_launch_args(request)};
  ASSERT_EQ(win::send_message(hwnd, win::WM_COPYDATA, 0, reinterpret_cast<win::LPARAM>(&record)), 1);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_NE(asked[0].find((files / "one").string()), std::string::npos) << asked[0];
  EXPECT_NE(asked[1].find((files / "two").string()), std::string::npos) << asked[1];
  EXPECT_FALSE(s().workspace.root);
  // The files open all the same, each in its tab.
  for (const char* name : {"one/a.txt", "one/b.txt", "one/c.txt", "two/d.txt"})
    EXPECT_TRUE(find_document_tab(s(), files / name)) << name;
}

// A large file shows its first lines at once and takes its whole text from a
// worker; until then it takes no keys. What was read stays the document's
// when the file changes on disk afterwards (a mapping of the file would
// show the new bytes, or fault on the shortened file).
TEST_F(FilesWiring, ALargeFileShowsItsFirstLinesAtOnceAndItsWholeTextOnceRead) {
  const fs::path file = files / "large.txt";
  std::string whole;
  for (int i = 0; whole.size() <= kReadInStepsFrom; ++i) whole += "line " + std::to_string(i) + "\n";
  write_file(file, whole);

  ASSERT_TRUE(open_file_by_kind(s(), file)) << s().status_text;
  EXPECT_EQ(s().status_text, "已打开: " + file.string());
  const std::string first = text();
  EXPECT_GT(first.size(), kFirstLinesBytes - 16);
  EXPECT_LE(first.size(), kFirstLinesBytes);
  EXPECT_EQ(whole.substr(0, first.size()), first);
  EXPECT_EQ(first.back(), '\n');  // whole lines only
  type("x");
  EXPECT_EQ(text(), first);

  for (int i = 0; i < 5000 && s().document.text_not_loaded; ++i) {
    win::pump_messages();
    std::this_thread::sleep_for(milliseconds(2));
  }
  ASSERT_FALSE(s().document.text_not_loaded);
  EXPECT_EQ(s().document.buffer.line_count, static_cast<std::uint64_t>(std::ranges::count(whole, '\n')) + 1);
  EXPECT_FALSE(s().document.modified);
  EXPECT_EQ(s().document.disk_baseline, read_disk_baseline(file));

  write_file(file, "changed\n");
  EXPECT_EQ(text(), whole);
  type("x");
  EXPECT_EQ(text(), "x" + whole);
}

}  // namespace
}  // namespace kelvra::test
