// The main roads a user takes, walked in the real program.
#include <gtest/gtest.h>

#include "e2e_harness.h"

namespace kelvra::e2e {
namespace {

constexpr const char* kMainRs = "fn main() {\n    let greeting = \"hello\";\n    println!(\"{}\", greeting);\n}\n";
constexpr const char* kNotes = "foo and foo\nno match here\nfoo\n";

// Regions of the 1280x800 window at 96 DPI: the workbench's right 280 px
// holds the tab strip, the file tree below its header and the open file.
constexpr Rect kTree{1000, 92, 280, 400};
constexpr Rect kTabStrip{1000, 28, 280, 28};
constexpr Rect kEditorText{1040, 56, 240, 640};
// The upper part of the bottom panel's text area when the terminal is open
// (the chat input lies below it while the panel is closed).
constexpr Rect kBottomPanelText{232, 440, 768, 260};

// The save prompt's title.
constexpr const char* kCloseCaption = "关闭标签页";

// The designed token colours of the light theme.
const std::uint32_t kKeywordColour = rgb(0.77f, 0.52f, 0.75f);
const std::uint32_t kStringColour = rgb(0.81f, 0.57f, 0.47f);

// The walk's folder and the tree's rows (bands of text pixels), the folder's first.
struct Opened {
  fs::path folder;
  std::vector<std::pair<int, int>> rows;
};

// Starts the program in a folder of three files (trusted), plus `extra`,
// and waits until the tree shows the folder's row and one row per file.
::testing::AssertionResult open_three(Walk& w, Opened& o, std::vector<std::pair<std::string, std::string>> extra = {}) {
  fs::path& folder = o.folder;
  auto& rows = o.rows;
  std::vector<std::pair<std::string, std::string>> files{
      {"main.rs", kMainRs}, {"notes.txt", kNotes}, {"readme.md", "# Walk\n"}};
  files.insert(files.end(), extra.begin(), extra.end());
  folder = w.make_folder("three", files);
  // The bytes on disk then come only from the keys a walk presses.
  w.edit_settings([](AppSettings& s) { s.auto_save.enabled = false; });
  if (auto r = w.start_in_folder(folder); !r) return r;
  return w.wait_until("the folder and its files in the tree", [&] {
    auto img = w.grab();
    rows = img ? text_bands(*img, kTree) : std::vector<std::pair<int, int>>{};
    return rows.size() == files.size() + 1;
  });
}

// Types `text` at the end of the active document.
void type_at_end(Walk& w, std::string_view text) {
  w.focus_editor();
  w.press({keys::Ctrl, keys::End});
  w.type(text);
}

// Clicks a row of the tree (1: the first file, in name order).
::testing::AssertionResult open_row(Walk& w, const Opened& o, std::size_t row) {
  return w.open_tree_row(o.rows, row, kTree, kTabStrip);
}

// What `make run` does: the program started with no arguments for a user who
// has never opened a folder. Its window comes up drawn (the title bar and the
// workbench hold text) and closing it ends the process cleanly.
TEST(EndToEnd, StartsWithNoArgumentsAndClosesCleanly) {
  Walk w("plain_start");
  ASSERT_TRUE(w.start({}));
  ASSERT_TRUE(w.wait_until("the title bar and the workbench drawn", [&] {
    auto img = w.grab();
    return img && !text_bands(*img, {0, 0, 1280, 28}).empty() && !text_bands(*img, kTree).empty();
  }));
  w.screenshot();
  ASSERT_TRUE(w.close_clean());
}

TEST(EndToEnd, OpenAFolder) {
  Walk w("open_folder");
  Opened o;
  ASSERT_TRUE(open_three(w, o));
  // One row per file below the folder's, each one tree row apart.
  for (std::size_t i = 2; i < o.rows.size(); ++i) EXPECT_NEAR(o.rows[i].first - o.rows[i - 1].first, 15, 2);
  w.screenshot();
  ASSERT_TRUE(w.close_clean());
}

TEST(EndToEnd, OpenAFileShowsItsTokenColours) {
  Walk w("open_file");
  Opened o;
  ASSERT_TRUE(open_three(w, o));
  ASSERT_TRUE(open_row(w, o, 1));
  ASSERT_TRUE(w.wait_until("keyword and string colours in the first lines", [&] {
    auto img = w.grab();
    return img && count_colour(*img, kEditorText, kKeywordColour, 12) >= 3 &&
           count_colour(*img, kEditorText, kStringColour, 12) >= 3;
  }));
  w.screenshot();
  ASSERT_TRUE(w.close_clean());
}

TEST(EndToEnd, TypeSaveUndoRedo) {
  Walk w("type_save");
  Opened o;
  ASSERT_TRUE(open_three(w, o));
  ASSERT_TRUE(open_row(w, o, 1));
  const std::string original = kMainRs, edited = original + "// e2e\n";
  type_at_end(w, "// e2e\n");
  w.press({keys::Ctrl, 's'});
  ASSERT_TRUE(w.wait_file(o.folder / "main.rs", edited));
  w.screenshot();

  w.press({keys::Ctrl, 'z'});
  w.press({keys::Ctrl, 'z'});
  w.press({keys::Ctrl, 's'});
  ASSERT_TRUE(w.wait_file(o.folder / "main.rs", original));

  w.press({keys::Ctrl, 'y'});
  w.press({keys::Ctrl, 'y'});
  w.press({keys::Ctrl, 's'});
  ASSERT_TRUE(w.wait_file(o.folder / "main.rs", edited));
  ASSERT_TRUE(w.close_clean());
}

TEST(EndToEnd, FindAndReplaceEveryMatch) {
  Walk w("find_replace");
  Opened o;
  ASSERT_TRUE(open_three(w, o));
  ASSERT_TRUE(open_row(w, o, 2));
  w.focus_editor();
  w.press({keys::Ctrl, 'h'});
  w.type("foo");
  w.press({keys::Tab});
  w.type("bar");
  // Enter in the replace field replaces the current match and moves to the next.
  for (int i = 0; i < 3; ++i) w.press({keys::Enter});
  w.screenshot();
  w.press({keys::Escape});
  w.press({keys::Ctrl, 's'});
  ASSERT_TRUE(w.wait_file(o.folder / "notes.txt", "bar and bar\nno match here\nbar\n"));
  ASSERT_TRUE(w.close_clean());
}

TEST(EndToEnd, SecondStartHandsTheFileToTheRunningWindow) {
  Walk w("second_start");
  Opened o;
  ASSERT_TRUE(open_three(w, o, {{"other.txt", "from the second start\n"}}));
  auto before = w.grab();
  ASSERT_TRUE(before);
  const std::size_t mark = w.log_count();
  int code = -1;
  ASSERT_TRUE(w.run_second({"other.txt"}, o.folder, code));
  ASSERT_TRUE(w.wait_log({"已应用启动参数", "other.txt"}, mark));
  ASSERT_TRUE(w.wait_region_changed(kTabStrip, *before));
  int editors = 0;
  for (const auto& win : e2e_x11::windows_of(w.pid())) editors += !win.transient && win.width > 200;
  EXPECT_EQ(editors, 1);
  w.screenshot();
  ASSERT_TRUE(w.close_clean());
}

TEST(EndToEnd, TerminalRunsACommand) {
  Walk w("terminal");
  w.set_env("KELVRA_LOG", "info,kelvra_win32::terminal=debug");
  Opened o;
  ASSERT_TRUE(open_three(w, o));
  auto before = w.grab();
  ASSERT_TRUE(before);
  const std::size_t mark = w.log_count();
  w.focus_editor();
  w.press({keys::Ctrl, keys::Grave});
  // The shell is ready once its prompt was read.
  ASSERT_TRUE(w.wait_log({"终端输出行", "e2e$"}, mark));
  const std::string command = "echo kelvra-$((6*7)) > t.txt";
  w.type(command + "\n");
  ASSERT_TRUE(w.wait_file(o.folder / "t.txt", "kelvra-42\n"));
  ASSERT_TRUE(w.wait_log({"终端输出行", command}, mark));
  // The command line and the next prompt are drawn in the panel.
  ASSERT_TRUE(w.wait_until("the command and the next prompt in the bottom panel", [&] {
    auto img = w.grab();
    return img && text_bands(*img, kBottomPanelText).size() >= 2;
  }));
  EXPECT_TRUE(text_bands(*before, kBottomPanelText).empty());
  w.screenshot();
  ASSERT_TRUE(w.close_clean());
}

TEST(EndToEnd, SavePromptOnClosingAModifiedTab) {
  Walk w("save_prompt");
  Opened o;
  ASSERT_TRUE(open_three(w, o));
  const std::string original = kMainRs;

  // Yes: the bytes are written and the tab goes.
  ASSERT_TRUE(open_row(w, o, 1));
  type_at_end(w, "x");
  w.press({keys::Ctrl, 'w'});
  ASSERT_TRUE(w.answer_dialog(true, kCloseCaption));
  ASSERT_TRUE(w.wait_file(o.folder / "main.rs", original + "x"));

  // No: the tab stays with its edit, which a later save shows.
  ASSERT_TRUE(open_row(w, o, 1));
  type_at_end(w, "y");
  w.press({keys::Ctrl, 'w'});
  ASSERT_TRUE(w.answer_dialog(false, kCloseCaption));
  EXPECT_EQ(test::read_file(o.folder / "main.rs"), original + "x");
  w.focus_editor();
  w.press({keys::Ctrl, 's'});
  ASSERT_TRUE(w.wait_file(o.folder / "main.rs", original + "xy"));
  w.screenshot();
  ASSERT_TRUE(w.close_clean());
}

// Three carets in one file, Ctrl+Tab to the other, one typed character: the
// other file changes once; back in the first, its three carets type again.
TEST(EndToEnd, EveryTabKeepsItsOwnCarets) {
  constexpr unsigned long kDown = 0xff54;
  Walk w("tab_carets");
  Opened o;
  ASSERT_TRUE(open_three(w, o));
  ASSERT_TRUE(open_row(w, o, 1));  // main.rs
  auto before = w.grab();
  ASSERT_TRUE(before);
  const std::size_t mark = w.log_count();
  int code = -1;
  ASSERT_TRUE(w.run_second({"notes.txt"}, o.folder, code));
  ASSERT_TRUE(w.wait_log({"已应用启动参数", "notes.txt"}, mark));
  ASSERT_TRUE(w.wait_region_changed(kTabStrip, *before));

  w.focus_editor();
  w.press({keys::Ctrl, keys::Home});
  w.press({keys::Ctrl, keys::Alt, kDown});
  w.press({keys::Ctrl, keys::Alt, kDown});
  w.press({keys::Ctrl, keys::Tab});
  w.type("Q");
  w.press({keys::Ctrl, 's'});
  ASSERT_TRUE(w.wait_file(o.folder / "main.rs", std::string("Q") + kMainRs));
  w.screenshot();

  w.press({keys::Ctrl, keys::Tab});
  w.type("Z");
  w.press({keys::Ctrl, 's'});
  ASSERT_TRUE(w.wait_file(o.folder / "notes.txt", "Zfoo and foo\nZno match here\nZfoo\n"));
  EXPECT_EQ(test::read_file(o.folder / "main.rs"), std::string("Q") + kMainRs);
  ASSERT_TRUE(w.close_clean());
}

}  // namespace
}  // namespace kelvra::e2e
