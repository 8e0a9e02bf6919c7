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
#include "app/render/workbench.h"
#include "app/launch_args.h"
#include "app/window/mouse/content_actions.h"
#include "app/window_timers.h"
#include "input_wiring_fixture.h"
#include "app/render/damage.h"
#include "platform/gfx/image.h"
#include "platform/os/trash.h"
#include "platform/win/fake_window.h"

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

using FilesWiring = WiringTest;

// A file row of the files view takes a drag as a folder row does. Released
// where it was pressed (a wobble under the threshold) the file opens, on
// the release and not on the press; dragged onto a folder it moves there;
// dragged out of the view it leaves the window as a file.
TEST_F(FilesWiring, AFileOpensOnReleaseAndDragsLikeAFolder) {
  fs::create_directories(files / "dir");
  write_file(files / "a.txt", "a\n");
  write_file(files / "b.txt", "b\n");
  open_workspace();
  frame();
  ASSERT_TRUE(files_view_shown(s()));
  const auto row = [&](const std::string& name) {
    ensure_visible_rows(s());
    const auto& rows = s().workspace.visible_rows;
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (tree_node_name(*s().file_tree, rows[i]) == name) return tree_row_point(i);
    ADD_FAILURE() << "no row " << name;
    return std::pair<float, float>{};
  };

  auto [ax, ay] = row("a.txt");
  mouse(win::WM_LBUTTONDOWN, ax, ay, win::MK_LBUTTON);
  EXPECT_FALSE(s().document.path) << "the file opened on the press";
  EXPECT_TRUE(files_view_shown(s()));
  mouse(win::WM_MOUSEMOVE, ax + 2, ay + 1, win::MK_LBUTTON);
  mouse(win::WM_LBUTTONUP, ax + 2, ay + 1);
  EXPECT_EQ(s().document.path, files / "a.txt");
  press('W', true);
  frame();
  ASSERT_TRUE(files_view_shown(s()));

  auto [bx, by] = row("b.txt");
  auto [dx, dy] = row("dir");
  mouse(win::WM_LBUTTONDOWN, bx, by, win::MK_LBUTTON);
  mouse(win::WM_MOUSEMOVE, bx, by - 6, win::MK_LBUTTON);
  mouse(win::WM_MOUSEMOVE, dx, dy, win::MK_LBUTTON);
  mouse(win::WM_LBUTTONUP, dx, dy);
  EXPECT_TRUE(fs::exists(files / "dir" / "b.txt"));
  EXPECT_EQ(s().status_text, "已移动 b.txt 到 dir");
  EXPECT_FALSE(s().document.path);
  frame();

  std::tie(ax, ay) = row("a.txt");
  mouse(win::WM_LBUTTONDOWN, ax, ay, win::MK_LBUTTON);
  mouse(win::WM_MOUSEMOVE, ax - 10, ay, win::MK_LBUTTON);
  mouse(win::WM_MOUSEMOVE, tree_panel_rect(s()).x - 80, ay, win::MK_LBUTTON);
  EXPECT_EQ(win::fake_last_drag_out(hwnd), std::vector<fs::path>{files / "a.txt"});
  mouse(win::WM_LBUTTONUP, tree_panel_rect(s()).x - 80, ay);
  EXPECT_FALSE(s().document.path);
}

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

// A request that refuses paths says so in the status line, and what opens
// after them (a folder whose listing message comes later) does not hide it.
TEST_F(FilesWiring, RefusedPathsOfARequestStayInTheStatusLine) {
  fs::create_directories(files / "proj");
  write_file(files / "proj" / "a.txt", "text\n");
  trust_question() = [](win::Hwnd, const std::string&) { return true; };
  const std::string nul1 = (files / "n").string() + std::string("\0.png", 5);
  const std::string nul2 = (files / "m").string() + std::string("\0\n", 2);
  const std::string folder = (files / "proj").string();
  const std::string shown1 = (files / "n").string() + "\\u0000.png";
  const struct {
    std::vector<std::string> paths;
    std::string status;
  } cases[] = {
      {{nul1, folder}, "路径中含有空字符，已拒绝打开 1 个路径: " + shown1},
      {{folder, nul1, (files / "proj" / "a.txt").string(), nul2}, "路径中含有空字符，已拒绝打开 2 个路径: " + shown1},
  };
  for (const auto& c : cases) {
    LaunchArgs request;
    request.paths = c.paths;
    const win::CopyDataRecord record{0, write_launch_args(request)};
    ASSERT_EQ(win::send_message(hwnd, win::WM_COPYDATA, 0, reinterpret_cast<win::LPARAM>(&record)), 1);
    wait_for_listing();
    EXPECT_EQ(s().workspace.root, files / "proj");
    EXPECT_EQ(s().status_text, c.status);
  }
}

// The first and last pixel rows of `r` (window DIPs at scale 1) that hold
// ink: a pixel far from the colour its row has at the right edge of `r`.
std::pair<int, int> ink_span(const platform::gfx::Image& shot, LayoutRect r) {
  const auto x0 = static_cast<std::uint32_t>(r.x), x1 = static_cast<std::uint32_t>(r.x + r.width);
  const auto y0 = static_cast<std::uint32_t>(r.y), y1 = static_cast<std::uint32_t>(r.y + r.height);
  const auto far = [](std::uint32_t a, std::uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8)
      if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 60) return true;
    return false;
  };
  int first = -1, last = -1;
  for (std::uint32_t y = y0; y < y1 && y < shot.height; ++y)
    for (std::uint32_t x = x0; x < x1 && x < shot.width; ++x)
      if (far(shot.pixel(x, y), shot.pixel(std::min(x1, shot.width - 1), y))) {
        if (first < 0) first = static_cast<int>(y);
        last = static_cast<int>(y);
        break;
      }
  return {first, last};
}
int ink_rows(const platform::gfx::Image& shot, LayoutRect r) {
  const auto [first, last] = ink_span(shot, r);
  return first < 0 ? 0 : last - first + 1;
}

// A file name holding a line break is bytes like any other: its tab title,
// its row in the files view and a message naming it each stay one line,
// the break shown as an escape.
TEST_F(FilesWiring, NamesWithControlCharactersStayOnOneLine) {
  const std::string name = "two\nlines\x01.txt";
  write_file(files / name, "text\n");
  open_workspace();
  s().status_text = "已打开 " + name;
  frame();
  const auto blank = win::capture_window(hwnd);
  ASSERT_TRUE(blank);
  const std::filesystem::path out = std::filesystem::path(KELVRA_TEST_OUTPUT_DIR) / "files_wiring";
  std::filesystem::create_directories(out);
  (void)platform::gfx::write_png(*blank, out / "control_characters_in_the_files_view.png");
  // The name's row against the root's row above it: one line each, one height.
  const LayoutRect panel = tree_panel_rect(s());
  const float row = tree_row_height(s()), top = panel.y + tree_first_row_top(s());
  const LayoutRect root_row{panel.x + 20, top - row, panel.width - 30, row};
  const LayoutRect name_row{panel.x + 35, top, panel.width - 45, 2 * row};
  EXPECT_GT(ink_rows(*blank, name_row), 0) << "no row drawn";
  EXPECT_LE(ink_rows(*blank, name_row), ink_rows(*blank, root_row) + 1) << "the name runs onto a second line";

  ASSERT_TRUE(open_file_by_kind(s(), files / name)) << s().status_text;
  s().status_text = "已打开 " + name;
  frame();
  const auto shot = win::capture_window(hwnd);
  ASSERT_TRUE(shot);
  const LayoutRect strip = tab_strip_rect(s());
  const TabStripRecord& tab = s().frame.tab_records.at(s().active_tab);
  const LayoutRect title{strip.x + tab.x - s().frame.tab_scroll.current + 10, strip.y + 5, tab.width - 40, 25};
  EXPECT_GT(ink_rows(*shot, title), 0) << "no title drawn";
  EXPECT_LE(ink_rows(*shot, title), 16) << "the title runs onto a second line";
  // The message is as high as the bar's other texts: one line (a CJK glyph
  // stands a little higher than Latin capitals).
  const LayoutRect status = frame_regions(s()).status_bar;
  const LayoutRect message{status.x + 4, status.y, 150, status.height};
  const LayoutRect right_items{status.x + status.width - 160, status.y, 150, status.height};
  ASSERT_GT(ink_rows(*shot, message), 0) << "no message drawn";
  EXPECT_LE(ink_rows(*shot, message), ink_rows(*shot, right_items) + 3) << "the message runs onto a second line";
  (void)platform::gfx::write_png(*shot, out / "control_characters_in_names.png");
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
