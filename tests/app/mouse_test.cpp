// The pointer on a main window over a fake window, through the wiring the
// program installs: presses routed by region, drags with their thresholds,
// hovers and tooltips, menus and the code-block save. Layout: 1280 × 800,
// title 28, activity 32, sidebar 200, right panel 280, status 16.
#include <gtest/gtest.h>

#include <memory>

#include "ai_panel/panel_hits.h"
#include "app/editor/tabs.h"
#include "app/editor/tree_view.h"
#include "app/window/chat_images.h"
#include "app/window/chat_input.h"
#include "app/window/menu_input.h"
#include "app/window/mouse/content_actions.h"
#include "app/window/mouse/hover.h"
#include "app/window/mouse/regions.h"
#include "app/window/mouse/splitters.h"
#include "app/window_timers.h"
#include "core/buffer/piece_table.h"
#include "input_wiring_fixture.h"

namespace kelvra::test {
namespace {

using std::chrono::milliseconds;

constexpr float Y0 = 28;

class MouseTest : public WiringTest {
 protected:
  ~MouseTest() override { win::fake_set_key_state(win::VK_CONTROL, false); }

  win::Hwnd h = hwnd;
  EditorState& s = state_of(hwnd);

  void send(win::UINT msg, float x, float y, win::WPARAM w = 0) {
    win::send_message(h, msg, w, win::make_lparam(static_cast<int>(x), static_cast<int>(y)));
  }
  void press(float x, float y) { send(win::WM_LBUTTONDOWN, x, y, win::MK_LBUTTON); }
  void drag_to(float x, float y) { send(win::WM_MOUSEMOVE, x, y, win::MK_LBUTTON); }
  void hover(float x, float y) { send(win::WM_MOUSEMOVE, x, y); }
  void release(float x, float y) { send(win::WM_LBUTTONUP, x, y); }

  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < s.tabs.size(); ++i) out.push_back(tab_title(s, i));
    return out;
  }
  // The middle of tab `i` as the frame drew it, and of its close button.
  float tab_x(std::size_t i) {
    const TabStripRecord& r = s.frame.tab_records.at(i);
    return tab_strip_rect(s).x + r.x + 10 - s.frame.tab_scroll.current;
  }
  float tab_close_x(std::size_t i) {
    const TabStripRecord& r = s.frame.tab_records.at(i);
    return tab_strip_rect(s).x + r.close_x + r.close_size / 2 - s.frame.tab_scroll.current;
  }
};

TEST_F(MouseTest, LongPressSurvivesFourPixelsAndEndsAtFive) {
  for (const auto& [dx, kept] : {std::pair{4.0f, true}, std::pair{5.0f, false}}) {
    press(10, Y0 + 10);
    ASSERT_TRUE(timers.armed(h, TIMER_LONG_PRESS));
    drag_to(10 + dx, Y0 + 10);
    EXPECT_EQ(timers.armed(h, TIMER_LONG_PRESS), kept) << dx;
    EXPECT_EQ(s.timers.long_press.bar != LongPressBar::None, kept) << dx;
    release(10 + dx, Y0 + 10);
  }
}

TEST_F(MouseTest, TabDragStartsBeyondThreePixelsAndMovesOnRelease) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) open_file(name, name);
  frame();
  const float x0 = tab_x(0);
  press(x0, Y0 + 15);
  drag_to(x0 + 3, Y0 + 15);
  EXPECT_FALSE(s.mouse.tab_drag.dragging);
  drag_to(x0 + 4, Y0 + 15);
  EXPECT_TRUE(s.mouse.tab_drag.dragging);
  EXPECT_EQ(s.mouse.tab_drag.drop, 0u);
  drag_to(1279, Y0 + 15);  // past every tab's middle: after the last
  EXPECT_EQ(s.mouse.tab_drag.drop, 3u);
  release(1279, Y0 + 15);
  EXPECT_EQ(titles(), (std::vector<std::string>{"b.txt", "c.txt", "a.txt"}));
  EXPECT_EQ(s.status_text, "标签已重排");
  EXPECT_EQ(tab_title(s, s.active_tab), "c.txt");  // a drag activates nothing

  // A press without a drag activates the tab on release, not on the press.
  frame();
  const float first = tab_x(0);
  press(first, Y0 + 15);
  EXPECT_EQ(tab_title(s, s.active_tab), "c.txt");
  release(first, Y0 + 15);
  EXPECT_EQ(tab_title(s, s.active_tab), "b.txt");
}

TEST_F(MouseTest, ActivityReorderSlotRoundsByFortyEight) {
  s.activity_bar.items.resize(3);
  s.activity_bar.custom_order_mode = true;
  s.activity_bar.drag = ActivityDrag{2, true, 2};
  for (const auto& [y, slot] : {std::pair{Y0 + 70, 1u}, std::pair{Y0 + 72, 2u}, std::pair{Y0 + 400, 3u}}) {
    drag_to(10, y);
    EXPECT_EQ(s.activity_bar.drag->drop, slot) << y;
  }
}

TEST_F(MouseTest, TitleButtonsHoverByColumnAndNothingHoversTheBottomToggle) {
  const float W = 1280;
  hover(W - 190, 10);
  EXPECT_EQ(s.chrome.title.hovered, TitleButton::ToggleSidebar);
  hover(W - 104, 10);
  EXPECT_EQ(s.chrome.title.hovered, TitleButton::Account);
  hover(W - 103, 10);  // the gap belongs to the button on its left
  EXPECT_EQ(s.chrome.title.hovered, TitleButton::Account);
  for (float x = 0; x < W; x += 1) {
    hover(x, 10);
    ASSERT_NE(s.chrome.title.hovered, TitleButton::ToggleBottomPanel) << x;
  }
  // With the activity bar hidden, nothing over the sidebar hovers an item.
  s.layout.activity_bar_shown = false;
  hover(10, Y0 + 10);
  EXPECT_FALSE(s.activity_bar.hovered);
}

TEST_F(MouseTest, TooltipAfterHalfASecondOfRestSmallWiggleKeepsTheWait) {
  const float W = 1280;
  hover(W - 10, 10);
  EXPECT_TRUE(timers.armed(h, TIMER_TOOLTIP));
  advance(milliseconds(300), milliseconds(300));
  hover(W - 7, 10);  // 3 px
  advance(milliseconds(200), milliseconds(200));
  ASSERT_TRUE(s.mouse.tooltip.shown);
  EXPECT_EQ(*s.mouse.tooltip.shown, "关闭");

  hover(W - 50, 10);  // another button: the shown tip goes
  EXPECT_FALSE(s.mouse.tooltip.shown);
  advance(milliseconds(300), milliseconds(300));
  hover(W - 45, 10);  // 5 px restarts the wait
  advance(milliseconds(200), milliseconds(200));
  EXPECT_FALSE(s.mouse.tooltip.shown);
  advance(milliseconds(300), milliseconds(300));
  ASSERT_TRUE(s.mouse.tooltip.shown);
  EXPECT_EQ(*s.mouse.tooltip.shown, "最大化/还原");

  hover(600, 400);
  EXPECT_FALSE(s.mouse.tooltip.shown);
  EXPECT_FALSE(timers.armed(h, TIMER_TOOLTIP));
}

TEST_F(MouseTest, SidebarEdgeDragClampsSnapsAndCollapsesOnRelease) {
  const float A = 32;
  press(A + 200, 300);
  ASSERT_TRUE(s.mouse.panels.sidebar_edge);
  for (const auto& [xs, width] : {std::pair{160.0f, 160.0f}, {100.0f, 150.0f}, {60.0f, 60.0f}, {80.0f, 150.0f},
                                  {900.0f, 500.0f}, {60.0f, 60.0f}}) {
    drag_to(A + xs, 300);
    EXPECT_FLOAT_EQ(s.layout.sidebar_width, width) << xs;
  }
  release(A + 60, 300);
  EXPECT_FALSE(s.mouse.panels.any());
  ASSERT_TRUE(s.layout.sidebar_slide);  // narrower than 75: slides shut
  EXPECT_FLOAT_EQ(s.layout.sidebar_slide->to_width, 0);
}

TEST_F(MouseTest, RightPanelEdgeStaysWithinItsRangeAndAnEmptyRangeTakesTheUpperBound) {
  press(1000, 300);
  ASSERT_TRUE(s.mouse.panels.right_edge);
  drag_to(0, 300);
  // The chat column between the sidebar and the panel keeps 220 of its own.
  const float left = s.layout.activity_bar_width + s.layout.sidebar_width;
  EXPECT_FLOAT_EQ(s.layout.right_panel_width, std::min(0.8f * 1280, 1280 - left - 220));
  EXPECT_LT(s.layout.right_panel_width, 0.8f * 1280);
  drag_to(1279, 300);
  EXPECT_FLOAT_EQ(s.layout.right_panel_width, 150);
  release(1279, 300);

  win::fake_resize(h, 180, 800);
  s.layout.sidebar_shown = false;
  const float edge = 180 - s.layout.right_panel_width;
  press(std::max(edge, 33.0f), 300);
  ASSERT_TRUE(s.mouse.panels.right_edge);
  drag_to(100, 300);
  EXPECT_FLOAT_EQ(s.layout.right_panel_width, 0.8f * 180);
  release(100, 300);
}

TEST_F(MouseTest, SplitterDragPaintsAtOnceAtMostEveryEightMilliseconds) {
  frame();
  press(232, 300);
  clock.advance(milliseconds(100));  // away from any earlier drag's stamp
  int frames = 0;
  for (int i = 0; i < 10; ++i) {
    drag_to(240.0f + static_cast<float>(i), 300);
    EXPECT_TRUE(win::fake_paint_pending(h));  // invalidated on every move
    // Each move asks for the whole window; a frame drawn at once takes the request.
    if (!s.dirty_rects.full_repaint) ++frames;
    clock.advance(milliseconds(3));
  }
  EXPECT_EQ(frames, 4);  // at 0, 9, 18 and 27 ms
  release(250, 300);
}

TEST_F(MouseTest, TabStripWheelStopsAtTheContentEnd) {
  s.frame.tab_records = {{0, 0, 500, 484, 16}, {1, 502, 498, 984, 16}};  // ends at 1000
  EXPECT_TRUE(scroll_tab_strip(s, 120, 300));
  EXPECT_FLOAT_EQ(s.frame.tab_scroll.target, 200);
  for (int i = 0; i < 3; ++i) scroll_tab_strip(s, 120, 300);
  EXPECT_FLOAT_EQ(s.frame.tab_scroll.target, 742);
  s.frame.tab_scroll.target = 0;
  scroll_tab_strip(s, 60, 300);
  EXPECT_FLOAT_EQ(s.frame.tab_scroll.target, 100);
  s.frame.tab_records.clear();
  EXPECT_TRUE(scroll_tab_strip(s, 120, 300));  // back to 0
  EXPECT_FALSE(scroll_tab_strip(s, 120, 300));
  EXPECT_FLOAT_EQ(s.frame.tab_scroll.target, 0);
}

// A pop-up menu takes a press on its rows, edges included: a separator
// closes it, a disabled row leaves it open, a press outside closes it only.
TEST_F(MouseTest, PopupMenuBoundsAreInclusiveSeparatorsCloseAndDisabledRowsStaySilent) {
  // The tab menu of a page without a file: its path rows are disabled.
  open_sandbox_eval_tab(s);
  frame();
  const auto open_tab_menu = [&] {
    send(win::WM_RBUTTONDOWN, tab_x(0), Y0 + 15);
    const auto m = popup_menu_of(s, 3);
    EXPECT_TRUE(m);
    return m.value_or(PopupMenu{});
  };
  // The top of row `i` of `m`.
  const auto row_top = [](const PopupMenu& m, std::size_t i) {
    float y = m.y + m.top_padding;
    for (std::size_t k = 0; k < i; ++k)
      y += m.rows[k].action == m.separator_action ? m.separator_height : m.item_height;
    return y;
  };
  PopupMenu menu = open_tab_menu();
  ASSERT_EQ(menu.rows.size(), 7u);
  ASSERT_FALSE(menu.rows[5].enabled);
  press(menu.x + 10, row_top(menu, 5) + 10);  // "复制路径", disabled
  EXPECT_TRUE(popup_menu_of(s, 3));
  press(menu.x + 10, row_top(menu, 4) + 4);  // the separator
  EXPECT_FALSE(popup_menu_of(s, 3));
  EXPECT_EQ(s.tabs.size(), 1u);

  // Beyond the edges, or on the bottom padding: the menu closes, nothing runs.
  const float bottom = menu.y + popup_menu_height(menu);
  for (const auto& [x, y] : {std::pair{menu.x + menu.width + 1, row_top(menu, 0) + 10},
                             std::pair{menu.x + 10, bottom + 1}, std::pair{menu.x + 10, bottom}}) {
    menu = open_tab_menu();
    press(x, y);
    EXPECT_FALSE(popup_menu_of(s, 3)) << x << "," << y;
    EXPECT_EQ(s.tabs.size(), 1u) << x << "," << y;
  }
  // The right edge counts as inside: the row runs ("关闭").
  menu = open_tab_menu();
  press(menu.x + menu.width, row_top(menu, 0) + 10);
  EXPECT_FALSE(popup_menu_of(s, 3));
  EXPECT_TRUE(s.tabs.empty());

  // The activity bar's menu likewise: its right edge runs "自定义排序".
  send(win::WM_RBUTTONDOWN, 10, Y0 + 10);
  const auto activity = popup_menu_of(s, 4);
  ASSERT_TRUE(activity);
  press(activity->x + activity->width, row_top(*activity, 1) + 10);
  EXPECT_FALSE(popup_menu_of(s, 4));
  EXPECT_EQ(s.status_text, "活动栏自定义排序（待实现）");
}

TEST_F(MouseTest, CodeBlocksSaveInsideTheWorkspaceOnly) {
  EXPECT_FALSE(save_code_block(s, h, "a.txt", "x"));
  EXPECT_EQ(s.status_text, "保存失败: 请先打开一个工作区文件夹");

  std::filesystem::create_directory(files / "ws");
  trust_question() = [](win::Hwnd, const std::string&) { return true; };
  auto trusted = confirm_workspace_trust(h, files / "ws");
  ASSERT_TRUE(trusted);
  open_folder(s, std::move(*trusted));
  const std::filesystem::path ws = files / "ws";
  EXPECT_FALSE(save_code_block(s, h, "../x", "secret"));
  EXPECT_EQ(s.status_text, "保存失败: 禁止访问工作区之外的路径");
  EXPECT_FALSE(std::filesystem::exists(files / "x"));

  // The badges as the chat drawing records them (blocks 0 and 2 are code,
  // 1 is text, 3 names its file), pressed through the window's route.
  s.ai.messages->push_back(make_message(
      MessageRole::Assistant,
      "```rust\nfn main() {}\n```\ntext\n```python\ndef f(): pass\n```\n```python tools/gen.py\nprint(2)\n```"));
  frame();
  const std::size_t m = s.ai.messages->size() - 1;
  const auto badge = [&](std::size_t block) -> std::optional<HitRect> {
    for (const HitRect& r : s.ai.code_save_hits)
      if (r.id == pack_hit(m, block)) return r;
    return std::nullopt;
  };
  ASSERT_TRUE(badge(0) && badge(2) && badge(3));
  const auto tap = [&](const HitRect& r, float dx = 0) {
    const float x = r.x + r.width / 2 + dx, y = r.y + r.height / 2;
    press(x, y);
    release(x, y);
  };
  const HitRect rust = *badge(0), python = *badge(2), named = *badge(3);
  tap(rust);
  tap(python);
  EXPECT_EQ(read_file(ws / "ai_generated.rs"), "fn main() {}");
  EXPECT_EQ(read_file(ws / "ai_generated.py"), "def f(): pass");
  EXPECT_EQ(titles(), (std::vector<std::string>{"ai_generated.rs", "ai_generated.py"}))
      << "each press saves once and opens the file";
  EXPECT_EQ(s.status_text, "已保存: " + (ws / "ai_generated.py").string());
  frame();
  tap(*badge(3));  // the fence names the file; its folder is made
  EXPECT_EQ(read_file(ws / "tools" / "gen.py"), "print(2)");
  // Stale badges (a text block, a block the message no longer has) and the
  // gap beside a badge save nothing.
  frame();
  s.ai.code_save_hits.push_back({pack_hit(m, 1), rust.x - 200, rust.y, 60, 18});
  s.ai.code_save_hits.push_back({pack_hit(m, 7), rust.x - 300, python.y, 60, 18});
  s.status_text.clear();
  const std::size_t opened = s.tabs.size();
  tap(s.ai.code_save_hits[s.ai.code_save_hits.size() - 2]);
  tap(s.ai.code_save_hits.back());
  tap(rust, -rust.width);
  EXPECT_EQ(s.tabs.size(), opened);
  EXPECT_EQ(s.status_text, "");

  // An existing different file is replaced only on Yes.
  int asked = 0;
  content_action_question() = [&](win::Hwnd, const std::string& caption, const std::string& text) {
    ++asked;
    EXPECT_EQ(caption, "保存代码块");
    EXPECT_EQ(text, (ws / "ai_generated.py").string() + " 已存在，是否覆盖？");
    return false;
  };
  EXPECT_FALSE(save_code_block(s, h, "ai_generated.py", "print(1)"));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(s.status_text, "已取消保存");
  EXPECT_EQ(read_file(ws / "ai_generated.py"), "def f(): pass");
  EXPECT_TRUE(save_code_block(s, h, "ai_generated.py", "def f(): pass"));  // same bytes: no question
  EXPECT_EQ(asked, 1);
  content_action_question() = nullptr;
}

TEST_F(MouseTest, CodeBlockExtensionsFollowTheKeywordGroupsInOrder) {
  const std::pair<const char*, const char*> cases[] = {
      {"fn main() {}", "rs"},         {"import java.util.List;", "java"}, {"package main", "java"},
      {"import os", "py"},            {"const x = 1", "js"},              {"#include <x>", "c"},
      {"<?php echo 1;", "php"},       {"<!DOCTYPE html>", "html"},        {"body { margin: 0 }", "css"},
      {"just words", "txt"},
  };
  for (const auto& [text, ext] : cases) EXPECT_EQ(code_block_extension(text), ext) << text;
}


TEST_F(MouseTest, HoveredTreeRowRepaintsTheFilesView) {
  s.tabs.push_back(TabRecord{.kind = TabKind::NewTab});
  s.active_tab = 0;
  s.workbench.files.shown = true;
  FileTree tree;
  file_tree_add_node(tree, "a.txt", 0, kNoNode, 0);
  file_tree_add_node(tree, "b.md", 0, kNoNode, 0);
  s.file_tree = std::move(tree);
  const float column = s.layout.width - s.layout.right_panel_width;
  const float row_y = Y0 + 30 + 36 + 15 + 15 + 7;  // b.md, the second row
  clear_dirty_rects(s.dirty_rects);
  s.dirty_rects.full_repaint = false;
  hover(column + 60, row_y);
  ASSERT_EQ(s.workspace.hover, std::optional<std::uint32_t>{1});
  const auto covers = [&](float x, float y) {
    return s.dirty_rects.full_repaint || std::ranges::any_of(s.dirty_rects.rects, [&](const DirtyRect& r) {
             return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
           });
  };
  EXPECT_TRUE(covers(column + 60, row_y));
  // Leaving the row clears the band there too.
  clear_dirty_rects(s.dirty_rects);
  s.dirty_rects.full_repaint = false;
  hover(column - 300, row_y);
  EXPECT_FALSE(s.workspace.hover);
  EXPECT_TRUE(covers(column + 60, row_y));
}

TEST_F(MouseTest, TreeItemLeavingTheTreePanelBecomesADragOutWithItsPath) {
  std::filesystem::create_directory(files / "src");
  open_workspace();
  frame();
  const LayoutRect tree = tree_panel_rect(s);
  const auto [rx, ry] = tree_row_point(0);
  ASSERT_EQ(tree_node_path(s, 0), std::optional<std::filesystem::path>(files / "src"));
  press(rx, ry);
  ASSERT_EQ(s.workspace.drag.pressed, 1);
  drag_to(rx + 40, ry + 40);  // inside the tree panel: no system drag
  EXPECT_TRUE(win::fake_last_drag_out(h).empty());
  ASSERT_TRUE(s.workspace.drag.active);
  // An item whose node went meanwhile stays inside.
  const std::uint32_t pressed = s.workspace.drag.pressed_node;
  s.workspace.drag.pressed_node = kNoNode;
  drag_to(tree.x - 100, ry);
  EXPECT_TRUE(win::fake_last_drag_out(h).empty());
  EXPECT_TRUE(s.workspace.drag.active);
  s.workspace.drag.pressed_node = pressed;
  drag_to(tree.x - 100, ry);
  EXPECT_EQ(win::fake_last_drag_out(h), std::vector<std::filesystem::path>{files / "src"});
  EXPECT_FALSE(s.workspace.drag.active);
}

TEST_F(MouseTest, PressPlacesTheCaretDragSelectsAndDoubleClickTakesTheWord) {
  open_file("t.txt", "hello world\nsecond line\n");
  const float left = 1000, top = Y0 + 30;
  const float cw = s.editor_font.cell_width, lh = s.editor_font.line_height;
  auto at = [&](float col, float line) { return std::pair{left + 45 + col * cw + 1, top + line * lh + 2}; };
  const auto [x0, y0] = at(2, 0);
  press(x0, y0);
  EXPECT_EQ(s.document.caret, (TextPosition{0, 2}));
  EXPECT_TRUE(timers.armed(h, TIMER_CARET_BLINK));
  const auto [x1, y1] = at(3, 1);
  drag_to(x1, y1);
  EXPECT_TRUE(s.drag_selecting);
  EXPECT_TRUE(selection_counts(s.document.selection));
  EXPECT_EQ(s.document.selection.anchor, (TextPosition{0, 2}));
  EXPECT_EQ(s.document.selection.head, (TextPosition{1, 3}));
  release(x1, y1);
  EXPECT_FALSE(s.drag_selecting);

  const auto [x2, y2] = at(8, 0);
  send(win::WM_LBUTTONDBLCLK, x2, y2);
  EXPECT_EQ(s.document.selection.anchor, (TextPosition{0, 6}));
  EXPECT_EQ(s.document.selection.head, (TextPosition{0, 11}));

  // With the right panel hidden the double click selects nothing.
  s.document.selection = Selection{};
  s.layout.right_panel_shown = false;
  send(win::WM_LBUTTONDBLCLK, 600, y2);
  EXPECT_FALSE(s.document.selection.present);
}

TEST_F(MouseTest, ScrollbarThumbDraggedPastTheTrackEndReachesTheMaximum) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "line\n";
  open_file("long.txt", text);
  const float x = 1280 - 5;
  press(x, Y0 + 30 + 5);  // the thumb sits at the top of the track
  EXPECT_EQ(s.mouse.scrollbar.axis, 0);
  EXPECT_EQ(win::get_capture(), h);
  drag_to(x, 5000);  // far below the window
  const float max_y = s.editor_font.line_height * (400 + 1 + 3) - (800 - 16 - Y0 - 30);
  EXPECT_FLOAT_EQ(s.document.scroll_y, max_y);
  release(x, 5000);
  EXPECT_EQ(s.mouse.scrollbar.axis, 2);
  EXPECT_EQ(win::get_capture(), win::Hwnd::None);
  EXPECT_EQ(s.document.caret, (TextPosition{0, 0}));  // scrollbar presses never move the caret
}

TEST_F(MouseTest, TabCloseButtonGoesToTheClosingOperationWithoutAQuestionOfItsOwn) {
  open_file("a.txt", "a");
  type("x");  // changed, then left in the background
  open_file("b.txt", "b");
  frame();
  std::vector<std::string> asked;
  dialog_hooks().yes_no = [&](win::Hwnd, const std::string&, const std::string& text) {
    asked.push_back(text);
    return true;
  };
  press(tab_close_x(0), Y0 + 15);
  EXPECT_EQ(asked, std::vector<std::string>{"a.txt 有未保存的修改，是否丢弃修改并关闭？"});
  EXPECT_EQ(titles(), std::vector<std::string>{"b.txt"});
  EXPECT_FALSE(s.mouse.tab_drag.candidate);
}

TEST_F(MouseTest, BottomPanelTabsCloseButtonAndBody) {
  wait_for_memory_store();
  s.layout.bottom_panel_shown = true;
  s.layout.bottom_panel_height = 200;
  const float Xp = 232, Yp = 800 - 16 - 200, Wp = 1280 - 232 - 280;
  press(Xp + 10 + 64 + 5, Yp + 10);  // "Problems"
  EXPECT_EQ(s.bottom_panel_tab, BottomPanelTab::Problems);
  press(Xp + 10 + 62, Yp + 10);  // the gap between the tabs: the body
  EXPECT_EQ(s.bottom_panel_tab, BottomPanelTab::Problems);
  EXPECT_FALSE(s.terminal.focused);
  press(Xp + 10 + 5, Yp + 10);
  EXPECT_EQ(s.bottom_panel_tab, BottomPanelTab::Terminal);

  // Closed and reopened with nothing else needing the tick; reopened in a
  // body of 756, it takes half of it.
  press(Xp + Wp - 10, Yp + 10);
  EXPECT_FALSE(s.layout.bottom_panel_shown);
  EXPECT_FALSE(timers.armed(h, TIMER_ANIMATION));
  click_bottom_panel(s, h, Xp + Wp - 10, Yp + 10, {Xp, Yp, Wp, 200}, false);
  EXPECT_TRUE(s.layout.bottom_panel_shown);
  EXPECT_FLOAT_EQ(s.layout.bottom_panel_height, 378);
  EXPECT_FALSE(timers.armed(h, TIMER_ANIMATION));

  // The body takes the keys and starts the shell, once.
  s.layout.bottom_panel_height = 200;
  press(Xp + 300, Yp + 100);
  EXPECT_TRUE(s.terminal.focused);
  ASSERT_TRUE(s.terminal.running);
  EXPECT_TRUE(timers.armed(h, TIMER_ANIMATION));
  type("ls");  // the starting shell's line keeps what is typed
  EXPECT_EQ(s.terminal.input_line, "ls");
  press(Xp + 10 + 130, Yp + 10);  // a third tab slot: declined; any press takes the terminal's focus
  EXPECT_EQ(s.bottom_panel_tab, BottomPanelTab::Terminal);
  EXPECT_FALSE(s.terminal.focused);
  press(Xp + 300, Yp + 100);  // the running shell is not started again
  EXPECT_TRUE(s.terminal.focused);
  EXPECT_EQ(s.terminal.input_line, "ls");

  // Closing keeps the tick while the shell still needs it.
  press(Xp + Wp - 10, Yp + 10);
  EXPECT_FALSE(s.layout.bottom_panel_shown);
  EXPECT_FALSE(s.terminal.focused);
  EXPECT_TRUE(timers.armed(h, TIMER_ANIMATION));
}

TEST_F(MouseTest, BorderZonesCornersWinAndAHiddenSidebarsEdgeSitsAtTheActivityBar) {
  WindowLayout l = s.layout;
  l.bottom_panel_shown = true;
  l.bottom_panel_height = 200;
  const float Yb = 800 - 16 - 200, L = 232;
  struct Case {
    float x, y;
    SplitterZone zone;
  };
  for (const Case& c : {Case{L, Yb, SplitterZone::LeftCorner}, Case{L + 5.5f, Yb + 5.5f, SplitterZone::LeftCorner},
                        Case{1000, Yb, SplitterZone::RightCorner}, Case{1004, 300, SplitterZone::RightEdge},
                        Case{1005, 300, SplitterZone::None}, Case{600, Yb + 4, SplitterZone::BottomEdge},
                        Case{L + 4, 300, SplitterZone::SidebarEdge}, Case{L + 5, 300, SplitterZone::None}})
    EXPECT_EQ(splitter_zone_at(l, c.x, c.y), c.zone) << c.x << "," << c.y;
  l.sidebar_shown = false;
  for (const Case& c : {Case{30, 300, SplitterZone::SidebarEdge}, Case{36, 300, SplitterZone::SidebarEdge},
                        Case{29, 300, SplitterZone::None}, Case{37, 300, SplitterZone::None}})
    EXPECT_EQ(splitter_zone_at(l, c.x, c.y), c.zone) << c.x;
}

// The wheel over the chat moves the offset the panel draws with, and the list
// stops following the newest message (the next frame would snap back otherwise).
TEST_F(MouseTest, WheelOverTheChatScrollsThePanelsListAndStopsFollowing) {
  s.ai.max_scroll = 500;
  s.ai.scroll = 500;
  s.ai.follow_bottom = true;
  win::Point at{600, 300};
  win::client_to_screen(h, at);
  auto wheel = [&](int delta) {
    win::send_message(h, win::WM_MOUSEWHEEL, win::make_wparam(0, delta), win::make_lparam(at.x, at.y));
  };
  wheel(120);
  EXPECT_FLOAT_EQ(s.ai.scroll, 260);
  EXPECT_FALSE(s.ai.follow_bottom);
  for (int i = 0; i < 5; ++i) wheel(120);
  EXPECT_FLOAT_EQ(s.ai.scroll, 0);
  wheel(-1200);
  EXPECT_FLOAT_EQ(s.ai.scroll, 500);
}

TEST_F(MouseTest, CtrlWheelZoomsAnImageWithinItsLimitsAndTheMiddleButtonPansIt) {
  open_file("p.png", rgba_to_png(std::vector<std::uint8_t>(4, 200), 1, 1).value());
  ASSERT_EQ(s.document.language, LanguageId::Image);
  win::fake_set_key_state(win::VK_CONTROL, true);
  win::Point at{1100, 300};
  win::client_to_screen(h, at);  // wheel messages carry screen points
  auto wheel = [&](int delta) {
    win::send_message(h, win::WM_MOUSEWHEEL, win::make_wparam(0, delta), win::make_lparam(at.x, at.y));
  };
  wheel(120);
  EXPECT_NEAR(s.workbench.image.zoom, 1.1f, 1e-5);
  for (int i = 0; i < 200; ++i) wheel(120);
  EXPECT_FLOAT_EQ(s.workbench.image.zoom, 10.0f);
  for (int i = 0; i < 200; ++i) wheel(-120);
  EXPECT_FLOAT_EQ(s.workbench.image.zoom, 0.1f);
  win::fake_set_key_state(win::VK_CONTROL, false);

  send(win::WM_MBUTTONDOWN, 1100, 300, win::MK_MBUTTON);
  send(win::WM_MOUSEMOVE, 1130, 280, win::MK_MBUTTON);
  EXPECT_FLOAT_EQ(s.workbench.image.pan_x, 30);
  EXPECT_FLOAT_EQ(s.workbench.image.pan_y, -20);
  send(win::WM_MBUTTONUP, 1130, 280);
  EXPECT_FALSE(s.mouse.image_pan.panning);
  send(win::WM_MOUSEMOVE, 1200, 200, win::MK_MBUTTON);
  EXPECT_FLOAT_EQ(s.workbench.image.pan_x, 30);
}

TEST_F(MouseTest, TheWheelScrollsTheSettingsPageWhereverThePointerIsOnIt) {
  open_settings_tab(s);
  s.settings_pages.active = SettingsTab::Models;
  s.settings_pages.editing_model = true;
  win::fake_resize(h, 1280, 400);  // a form taller than the page
  frame();
  ASSERT_GT(s.settings_pages.form_max_scroll, 300);
  auto wheel = [&](win::Point at, int delta) {
    win::client_to_screen(h, at);
    win::send_message(h, win::WM_MOUSEWHEEL, win::make_wparam(0, delta), win::make_lparam(at.x, at.y));
  };
  // The page spans the window below its 48-DIP header: the navigation column,
  // where the sidebar and the centre would be, and the right column.
  float expected = 0;
  for (const win::Point at : {win::Point{60, 300}, win::Point{150, 90}, win::Point{600, 350}, win::Point{1100, 370}}) {
    wheel(at, -120);
    expected += 60;
    EXPECT_FLOAT_EQ(s.settings_pages.form_scroll, expected) << at.x << "," << at.y;
  }
  wheel({600, 50}, -120);  // the header with the back button (28 to 76)
  EXPECT_FLOAT_EQ(s.settings_pages.form_scroll, expected);
}

TEST_F(MouseTest, TheEvaluationTabTakesPressesOnItsPanelOnly) {
  open_sandbox_eval_tab(s);
  frame();
  // The panel is drawn in the right column below the tab strip: its topic
  // box takes the press.
  const auto box = s.sandbox_eval.topic_box_rect;
  ASSERT_TRUE(box);
  EXPECT_GE(box->x, 1000);
  EXPECT_GE(box->y, Y0 + 30);
  press(box->x + box->width / 2, box->y + box->height / 2);
  EXPECT_EQ(s.sandbox_eval.focused_input, 0);
  // The chat column beside it keeps its own presses: its input takes the keys.
  const auto input = ai_input_box_rect(s);
  ASSERT_TRUE(input);
  press(input->x + input->width / 2, input->y + input->height / 2);
  EXPECT_TRUE(s.ai.input_focused);
}

TEST_F(MouseTest, RightClickOnATabCommitsATreeNameBoxFirstAndOpenMenusFreezeHovers) {
  write_file(files / "a.txt", "a");
  open_workspace();
  open_file("a.txt", "a");
  frame();
  const auto plus = s.workbench.tabs.plus_rect;
  ASSERT_TRUE(plus);
  click((plus->left + plus->right) / 2, (plus->top + plus->bottom) / 2);  // the page with the files view
  frame();
  const auto new_file = s.workspace.new_file_button;
  ASSERT_TRUE(new_file);
  click(new_file->x + new_file->width / 2, new_file->y + new_file->height / 2);
  ASSERT_TRUE(s.tree_inline_edit);
  type("c.txt");

  send(win::WM_RBUTTONDOWN, tab_x(0), Y0 + 15);
  EXPECT_FALSE(s.tree_inline_edit);
  EXPECT_TRUE(std::filesystem::exists(files / "c.txt"));
  const auto menu = popup_menu_of(s, 3);
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->target, 0u);

  // While a menu is open the pointer only moves its hovered row.
  hover(1280 - 10, 10);
  EXPECT_FALSE(s.chrome.title.hovered);
  hover(menu->x + 20, menu->y + menu->top_padding + menu->item_height * 1.5f);
  EXPECT_EQ(popup_menu_of(s, 3)->hovered, 1u);
}

TEST_F(MouseTest, ActivityOrderIsStoredOnReleaseAndAFailedSaveSaysSo) {
  ActivityBar& bar = s.activity_bar;
  bar.items = {{"工作区", true, ActivityKind::Explorer},
               {"终端", false, ActivityKind::Terminal},
               {"AI", false, ActivityKind::AiAssistant}};
  bar.custom_order_mode = true;
  bar.drag = ActivityDrag{0, true, 0};
  drag_to(10, Y0 + 130);  // 130 / 48 rounds to 3: after the last item
  release(10, Y0 + 130);
  EXPECT_EQ(s.status_text, "活动栏顺序已保存");
  EXPECT_EQ(s.settings.ui.activity_bar_order, (std::vector<std::string>{"terminal", "aiAssistant", "explorer"}));
  EXPECT_FALSE(bar.drag);

  // The settings folder cannot be used: the order stays in the window and
  // the status says the save failed.
  std::filesystem::remove_all(dirs.config() / "Kelvra");
  std::filesystem::create_directories(dirs.config());
  write_file(dirs.config() / "Kelvra", "not a folder");
  bar.drag = ActivityDrag{0, true, 0};
  drag_to(10, Y0 + 130);
  release(10, Y0 + 130);
  EXPECT_TRUE(s.status_text.starts_with("保存设置失败：")) << s.status_text;
  EXPECT_EQ(s.settings.ui.activity_bar_order, (std::vector<std::string>{"aiAssistant", "explorer", "terminal"}));
}

}  // namespace
}  // namespace kelvra::test
