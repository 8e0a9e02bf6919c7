// The tab strip through the wiring the program installs: presses on what the
// frame drew, the button-up that moves a dragged tab, and what a switch does
// to the tree, the empty-editor box and the scroll position.
#include <gtest/gtest.h>

#include "app/editor/tree_view.h"
#include "app/window_timers.h"
#include "input_wiring_fixture.h"

namespace kelvra::test {
namespace {

class TabStrip : public WiringTest {
 public:
  // The strip's row (96 DPI, title bar 28): presses land in its middle.
  static constexpr float kStripY = 28 + 15;
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (std::uint64_t i = 0; i < s().tabs.size(); ++i) out.push_back(tab_title(s(), i));
    return out;
  }
  // The strip's left edge and the drawn span of tab i, in window DIPs.
  float strip_left() { return tab_strip_rect(s()).x; }
  float tab_middle(std::size_t i) {
    const TabStripRecord& r = s().frame.tab_records.at(i);
    return strip_left() + r.x - s().frame.tab_scroll.current + r.width / 2;
  }
  void drag_tab(float from, float to) {
    mouse(win::WM_LBUTTONDOWN, from, kStripY, win::MK_LBUTTON);
    mouse(win::WM_MOUSEMOVE, (from + to) / 2, kStripY, win::MK_LBUTTON);
    mouse(win::WM_MOUSEMOVE, to, kStripY, win::MK_LBUTTON);
    mouse(win::WM_LBUTTONUP, to, kStripY);
  }
};

// Dropped past the last tab's middle, a tab goes to the end; dropped where it
// lies (the slot after it is its own place too) nothing moves and nothing is said.
TEST_F(TabStrip, ATabDroppedAfterTheLastTabMovesThere) {
  open_file("a", "A");
  open_file("b", "B");
  open_file("c", "C");
  frame();
  const float last_end = strip_left() + s().frame.tab_records[2].x + s().frame.tab_records[2].width;
  drag_tab(tab_middle(0), last_end - 2);
  EXPECT_EQ(titles(), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(s().status_text, "标签已重排");
  EXPECT_EQ(text(), "C");  // the active document moved with its tab

  frame();
  s().status_text = "就绪";
  // Just into the next tab, before its middle: the slot after its own.
  drag_tab(tab_middle(1), strip_left() + s().frame.tab_records[2].x + 4);
  EXPECT_EQ(titles(), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(s().status_text, "就绪");
}

// The page that opening a folder puts into the empty strip gives way to the
// first tab that opens, and to the page "+" asks for.
TEST_F(TabStrip, TheAutomaticNewTabPageGivesWayToTheNextTab) {
  open_workspace();
  ASSERT_EQ(titles(), std::vector<std::string>{"新标签页"});
  open_file("a.txt", "A");
  EXPECT_EQ(titles(), std::vector<std::string>{"a.txt"});
  close_active_tab(s());  // the last tab closed: the page comes back
  ASSERT_EQ(titles(), std::vector<std::string>{"新标签页"});
  frame();
  const auto plus = s().workbench.tabs.plus_rect;
  ASSERT_TRUE(plus);
  click((plus->left + plus->right) / 2, (plus->top + plus->bottom) / 2);
  EXPECT_EQ(titles(), std::vector<std::string>{"新标签页"});
  EXPECT_FALSE(s().tabs[0].auto_new_tab);
  EXPECT_EQ(s().active_tab, 0u);
  EXPECT_EQ(s().status_text, "已新建标签页");
}

// Switching to a file of the workspace selects its row in the tree; a file
// outside the workspace leaves the selection where it was.
TEST_F(TabStrip, ActivationRevealsTheFileInTheTree) {
  std::filesystem::create_directories(files / "src" / "inner");
  write_file(files / "src" / "inner" / "deep.txt", "deep");
  write_file(files / "top.txt", "top");
  write_file(files / "other.txt", "other");
  open_workspace();  // "src" opens, "inner" is listed closed
  open_file("top.txt", "top");
  open_file("other.txt", "other");
  TempDir outside;
  write_file(outside / "far.txt", "far");
  ASSERT_TRUE(open_file_by_kind(s(), outside / "far.txt"));
  frame();

  click(tab_middle(0), kStripY);
  ASSERT_EQ(s().active_tab, 0u);
  ASSERT_TRUE(s().workspace.selection);
  EXPECT_EQ(tree_node_path(s(), *s().workspace.selection), files / "top.txt");
  click(tab_middle(2), kStripY);
  ASSERT_TRUE(s().workspace.selection);
  EXPECT_EQ(tree_node_path(s(), *s().workspace.selection), files / "top.txt");
  click(tab_middle(1), kStripY);
  EXPECT_EQ(tree_node_path(s(), *s().workspace.selection), files / "other.txt");

  // Not listed yet: nothing to select.
  ASSERT_TRUE(open_file_by_kind(s(), files / "src" / "inner" / "deep.txt"));
  frame();
  click(tab_middle(0), kStripY);
  click(tab_middle(3), kStripY);
  EXPECT_EQ(tree_node_path(s(), *s().workspace.selection), files / "top.txt");
}

// A document whose offset lies past its end scrolls back over the
// smooth-scroll timer's steps, not in one jump; switching away stops it
// without carrying it into the next document.
TEST_F(TabStrip, SwitchingScrollsBackOverTheSmoothScrollTimer) {
  std::string lines;
  for (int i = 0; i < 100; ++i) lines += "line\n";
  open_file("long.txt", lines);
  s().document.scroll_y = 50000;
  open_file("short.txt", "one");
  s().document.scroll_y = 0;
  press(win::VK_TAB, true);
  ASSERT_EQ(s().active_tab, 0u);
  EXPECT_EQ(s().document.scroll_y, 50000);
  EXPECT_TRUE(timers.armed(hwnd, TIMER_SMOOTH_SCROLL));
  advance(std::chrono::milliseconds(16), std::chrono::milliseconds(16));
  const float first = s().document.scroll_y;
  EXPECT_LT(first, 50000);
  const float limit = s().timers.editor_scroll.target;
  EXPECT_GT(first, limit);
  advance(std::chrono::milliseconds(2000), std::chrono::milliseconds(16));
  EXPECT_FLOAT_EQ(s().document.scroll_y, limit);
  EXPECT_FALSE(timers.armed(hwnd, TIMER_SMOOTH_SCROLL));

  s().document.scroll_y = 50000;
  press(win::VK_TAB, true);
  press(win::VK_TAB, true);
  advance(std::chrono::milliseconds(16), std::chrono::milliseconds(16));
  press(win::VK_TAB, true);  // away while it moves
  advance(std::chrono::milliseconds(500), std::chrono::milliseconds(16));
  EXPECT_EQ(s().document.scroll_y, 0);

  // Closed while it moves: the document that takes its place stays put.
  s().tabs[0].document.scroll_y = 50000;
  press(win::VK_TAB, true);
  advance(std::chrono::milliseconds(16), std::chrono::milliseconds(16));
  press('W', true);
  ASSERT_EQ(s().tabs.size(), 1u);
  advance(std::chrono::milliseconds(500), std::chrono::milliseconds(16));
  EXPECT_EQ(text(), "one");
  EXPECT_EQ(s().document.scroll_y, 0);
}

// The new-tab page's address box closes when another tab becomes active:
// no text or focus of it survives on the next page.
TEST_F(TabStrip, ActivationClosesTheNewTabPagesBox) {
  open_file("a", "A");
  frame();
  const auto plus = s().workbench.tabs.plus_rect;
  ASSERT_TRUE(plus);
  click((plus->left + plus->right) / 2, (plus->top + plus->bottom) / 2);
  ASSERT_EQ(s().active_tab, 1u);
  frame();
  const auto box = s().browser.new_tab.rect;
  ASSERT_TRUE(box);
  click((box->left + box->right) / 2, (box->top + box->bottom) / 2);
  ASSERT_TRUE(s().browser.new_tab.focused);
  type("kelvra");
  EXPECT_EQ(s().browser.new_tab.text, "kelvra");
  click(tab_middle(0), kStripY);
  ASSERT_EQ(s().active_tab, 0u);
  EXPECT_FALSE(s().browser.new_tab.focused);
  EXPECT_EQ(s().browser.new_tab.text, "");
  click(tab_middle(1), kStripY);
  type("x");
  EXPECT_EQ(s().browser.new_tab.text, "");
}

}  // namespace
}  // namespace kelvra::test
