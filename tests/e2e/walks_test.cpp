// The main roads a user takes, walked in the real program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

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
// (the chat input, its chip row at the top, lies below it while the panel is
// closed).
constexpr Rect kBottomPanelText{232, 440, 768, 236};

// The save prompt's title, and the window's and the Exit command's.
constexpr const char* kCloseCaption = "关闭标签页";
constexpr const char* kCloseWindowCaption = "关闭窗口";
constexpr const char* kExitCaption = "退出";

// The unsaved dot of a tab.
const std::uint32_t kModifiedDot = rgb(1.0f, 0.784314f, 0.0f);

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
::testing::AssertionResult open_three(Walk& w, Opened& o, std::vector<std::pair<std::string, std::string>> extra = {},
                                      bool autosave = false) {
  fs::path& folder = o.folder;
  auto& rows = o.rows;
  std::vector<std::pair<std::string, std::string>> files{
      {"main.rs", kMainRs}, {"notes.txt", kNotes}, {"readme.md", "# Walk\n"}};
  files.insert(files.end(), extra.begin(), extra.end());
  folder = w.make_folder("three", files);
  // Without the autosave the bytes on disk come only from the keys a walk presses.
  w.edit_settings([&](AppSettings& s) {
    s.auto_save.enabled = autosave;
    s.auto_save.debounce_ms = 1500;
  });
  if (auto r = w.start_in_folder(folder); !r) return r;
  return w.wait_until("the folder and its files in the tree", [&] {
    auto img = w.grab();
    rows = img ? text_bands(*img, kTree) : std::vector<std::pair<int, int>>{};
    // The folder's row at the top: the new-tab page's cards, drawn there
    // before the tree, make bands too.
    return rows.size() == files.size() + 1 && rows[0].first < kTree.y + 20;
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

// The window puts on screen only the pixels a frame changed: after typing
// that moves the view sideways and back, the server shows what the window
// shows when it is drawn all over again.
TEST(EndToEnd, TheScreenShowsWhatTheFramesDrew) {
  Walk w("screen_follows_frames");
  Opened o;
  ASSERT_TRUE(open_three(w, o));
  ASSERT_TRUE(open_row(w, o, 1));
  type_at_end(w, "// a line that runs well past the right edge of the editor column, twice over\n");
  w.press({keys::Ctrl, keys::Home});
  w.type("x");
  w.press({keys::Ctrl, keys::End});
  w.type("// and back");
  w.settle();
  const auto partial = w.grab();
  ASSERT_TRUE(partial);
  w.expose();
  const auto whole = w.grab();
  ASSERT_TRUE(whole);
  ASSERT_EQ(partial->width, whole->width);
  ASSERT_EQ(partial->height, whole->height);
  // A blinking caret may be in another phase: a caret's few pixels apart,
  // nothing may differ.
  std::size_t differing = 0;
  for (std::size_t i = 0; i < partial->pixels.size(); ++i) differing += partial->pixels[i] != whole->pixels[i];
  EXPECT_LE(differing, 3u * 24u);
  w.screenshot();
  w.press({keys::Ctrl, 's'});
  ASSERT_TRUE(w.wait_file(o.folder / "main.rs", std::string("x") + kMainRs +
                                                    "// a line that runs well past the right edge of the editor "
                                                    "column, twice over\n// and back"));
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

// Back to the tree: "+", the rightmost mark of the tab strip, opens a new-tab
// page, which shows the workspace's files (the page the folder opened with
// gave way to the first file).
void show_tree(Walk& w) {
  auto img = w.grab();
  ASSERT_TRUE(img);
  int plus = -1;
  for (int x = kTabStrip.x + kTabStrip.width - 2; x > kTabStrip.x && plus < 0; --x)
    // Two columns wide: a band needs two pixels off the background in a row.
    if (!text_bands(*img, {x - 1, kTabStrip.y + 6, 2, kTabStrip.height - 12}).empty()) plus = x;
  ASSERT_GT(plus, 0) << "no \"+\" in the tab strip";
  w.focus_editor();
  w.click(plus - 3, kTabStrip.y + 15);
  Walk::settle();
}

// Pixels of the unsaved dot in the tab strip.
int dot_pixels(Walk& w) {
  auto img = w.grab();
  return img ? count_colour(*img, kTabStrip, kModifiedDot, 40) : 0;
}

// The top-level editor windows of the program.
std::vector<unsigned long> editor_windows(const Walk& w) {
  std::vector<unsigned long> ids;
  for (const auto& win : e2e_x11::windows_of(w.pid()))
    if (!win.transient && win.width > 200) ids.push_back(win.id);
  return ids;
}

// With the autosave on: a save takes the unsaved dot off the tab; a file
// another program rewrote is left alone (the user is told), and so is a file
// its user may not write.
TEST(EndToEnd, AutosaveLeavesOutsideChangesAndReadOnlyFilesAlone) {
  Walk w("autosave_outside");
  Opened o;
  ASSERT_TRUE(open_three(w, o, {{"ro.txt", "read only\n"}}, true));
  ASSERT_EQ(::chmod((o.folder / "ro.txt").c_str(), 0444), 0);  // read-only for root too
  // Another program rewrites the file after it was opened, before any save.
  ASSERT_TRUE(open_row(w, o, 1));
  std::size_t mark = w.log_count();
  test::write_file(o.folder / "main.rs", "another program's text\n");
  type_at_end(w, "y");
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));  // two debounce periods
  ASSERT_EQ(test::read_file(o.folder / "main.rs"), "another program's text\n");
  ASSERT_TRUE(w.wait_log({"文件已被外部修改，自动保存已暂停", "main.rs"}, mark));
  w.screenshot("_paused");

  // A save by the autosave takes the dot off its tab (main.rs keeps its own).
  show_tree(w);
  ASSERT_TRUE(open_row(w, o, 2));
  Walk::settle();
  const int others = dot_pixels(w);
  type_at_end(w, "x");
  ASSERT_TRUE(w.wait_until("the unsaved dot on the tab", [&] { return dot_pixels(w) > others; }));
  ASSERT_TRUE(w.wait_file(o.folder / "notes.txt", std::string(kNotes) + "x"));
  ASSERT_TRUE(w.wait_until("the saved tab's dot gone", [&] { return dot_pixels(w) <= others; }, std::chrono::seconds(3)));
  w.screenshot("_saved");

  mark = w.log_count();
  show_tree(w);
  ASSERT_TRUE(open_row(w, o, 4));
  type_at_end(w, "z");
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  ASSERT_EQ(test::read_file(o.folder / "ro.txt"), "read only\n");
  ASSERT_TRUE(w.wait_log({"文件只读，自动保存已跳过", "ro.txt"}, mark));
  w.press({keys::Ctrl, 's'});
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(test::read_file(o.folder / "ro.txt"), "read only\n");
  w.screenshot("_read_only");

  // Both edits are only in the editor now: closing asks about each; dropping
  // them leaves both files as they are.
  w.focus_editor();
  w.press({keys::Alt, keys::F4});
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(w.answer_dialog(false, kCloseWindowCaption));  // not saved
    ASSERT_TRUE(w.answer_dialog(true, kCloseWindowCaption));   // dropped
  }
  ASSERT_TRUE(w.ended_clean("closing with both edits dropped"));
  EXPECT_EQ(test::read_file(o.folder / "main.rs"), "another program's text\n");
  EXPECT_EQ(test::read_file(o.folder / "ro.txt"), "read only\n");
}

// Closing the window with two modified documents asks about both and can
// save both; a cancel keeps the window with both edits.
TEST(EndToEnd, ClosingTheWindowAsksAboutEveryModifiedDocument) {
  Walk w("close_two");
  Opened o;
  ASSERT_TRUE(open_three(w, o));
  ASSERT_TRUE(open_row(w, o, 1));
  type_at_end(w, "// one\n");
  show_tree(w);
  ASSERT_TRUE(open_row(w, o, 2));
  type_at_end(w, "two\n");

  w.focus_editor();
  w.press({keys::Alt, keys::F4});
  ASSERT_TRUE(w.answer_dialog(false, kCloseWindowCaption));  // main.rs not saved...
  ASSERT_TRUE(w.answer_dialog(false, kCloseWindowCaption));  // ...nor dropped: the close stops
  ASSERT_TRUE(w.wait_no_dialog());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_FALSE(editor_windows(w).empty()) << "the window closed";
  EXPECT_EQ(test::read_file(o.folder / "main.rs"), kMainRs);
  w.screenshot("_kept");

  w.focus_editor();
  w.press({keys::Alt, keys::F4});
  ASSERT_TRUE(w.answer_dialog(true, kCloseWindowCaption));
  ASSERT_TRUE(w.answer_dialog(true, kCloseWindowCaption));
  ASSERT_TRUE(w.ended_clean("saving both and closing"));
  EXPECT_EQ(test::read_file(o.folder / "main.rs"), std::string(kMainRs) + "// one\n");
  EXPECT_EQ(test::read_file(o.folder / "notes.txt"), std::string(kNotes) + "two\n");
}

// Exit in one window asks about an untitled document typed into another;
// after the answers every window closes through its own teardown and the
// program ends by the normal road: no worker left for the forced end, and
// the leak check of the sanitizer ran (a forced end skips it).
TEST(EndToEnd, ExitAsksAboutAnotherWindowsDocuments) {
  Walk w("exit_two_windows");
  // The leak check names each thread it looks at: its lines prove it ran.
  std::string lsan = "log_threads=1";
  if (const char* given = std::getenv("LSAN_OPTIONS"); given && *given) lsan = std::string(given) + ":" + lsan;
  w.set_env("LSAN_OPTIONS", lsan);
  Opened o;
  ASSERT_TRUE(open_three(w, o));
  ASSERT_TRUE(open_row(w, o, 1));
  type_at_end(w, "// only in the first window\n");
  const auto tops = e2e_x11::windows_of(w.pid());
  ASSERT_EQ(editor_windows(w).size(), 1u);
  const unsigned long first = editor_windows(w)[0];
  w.focus_editor();
  w.click(40, 14);  // 文件
  Walk::settle();
  w.click(45, 75);  // 新建窗口
  e2e_x11::TopWindow second;
  ASSERT_TRUE(w.wait_until("a second editor window", [&] {
    for (const auto& top : e2e_x11::windows_of(w.pid()))
      if (top.id != first && !top.transient && top.width > 200) second = top;
    return second.id != 0;
  }));
  int first_x = 0, first_y = 0;
  for (const auto& top : tops)
    if (top.id == first) first_x = top.x, first_y = top.y;
  // Exit from the second window's own menu, which holds nothing modified.
  auto run_exit = [&] {
    e2e_x11::focus(second.id);
    Walk::settle();
    w.click(second.x - first_x + 40, second.y - first_y + 14);  // 文件
    Walk::settle();
    w.click(second.x - first_x + 33, second.y - first_y + 247);  // 退出
  };
  run_exit();
  if (auto img = e2e_x11::grab(second.id))
    e2e_x11::write_png(*img, fs::path(KELVRA_TEST_OUTPUT_DIR) / "e2e_exit_two_windows_second.png");
  ASSERT_TRUE(w.answer_dialog(false, kExitCaption));  // main.rs not saved...
  ASSERT_TRUE(w.answer_dialog(false, kExitCaption));  // ...nor dropped: the exit stops
  ASSERT_TRUE(w.wait_no_dialog());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(editor_windows(w).size(), 2u) << "the program ended";
  w.screenshot("_kept");

  run_exit();
  ASSERT_TRUE(w.answer_dialog(false, kExitCaption));  // not saved
  ASSERT_TRUE(w.answer_dialog(true, kExitCaption));   // dropped
  const auto answered = std::chrono::steady_clock::now();
  ASSERT_TRUE(w.ended_clean("Exit with the first window's edit dropped"));
  // For the record only: a loaded machine says nothing about the road taken.
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - answered).count();
  ::testing::Test::RecordProperty("seconds_from_last_answer_to_end", std::to_string(took));
  std::printf("exit took %.2f s after the last answer\n", took);
  for (const std::string& line : w.log_lines())
    EXPECT_EQ(line.find("仍有后台线程在运行"), std::string::npos) << "the forced end: " << line;
  EXPECT_NE(w.stderr_text().find("Processing thread"), std::string::npos) << "the leak check never ran";
  EXPECT_EQ(test::read_file(o.folder / "main.rs"), kMainRs);
}

}  // namespace
}  // namespace kelvra::e2e
