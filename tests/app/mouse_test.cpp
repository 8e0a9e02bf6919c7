// The pointer on a main window over a fake window: presses routed by region,
// drags with their thresholds, hovers and tooltips, the code-block save and
// dropped files. Layout: 1280 × 800, title 28, activity 32, sidebar 200,
// right panel 280, status 16.
#include <gtest/gtest.h>

#include <memory>

#include "ai_panel/panel_hits.h"
#include "app/editor/ai_window_hooks.h"
#include "app/window/chat_input.h"
#include "app/window/input_hooks.h"
#include "app/window/input_wiring.h"
#include "app/window/mouse/content_actions.h"
#include "app/window/mouse/hover.h"
#include "app/window/mouse/regions.h"
#include "app/window/mouse/splitters.h"
#include "app/window_timers.h"
#include "core/buffer/piece_table.h"
#include "platform/win/drag_drop.h"
#include "shell_fixture.h"

namespace kelvra::test {
namespace {

using std::chrono::milliseconds;

constexpr float Y0 = 28;

class MouseTest : public ShellTest {
 protected:
  MouseTest() { reset_input_hooks(); }
  ~MouseTest() override {
    reset_input_hooks();
    reset_chat_window_hooks();
    win::fake_set_key_state(win::VK_CONTROL, false);
  }

  win::Hwnd h = open();
  EditorState& s = state_of(h);

  void send(win::UINT msg, float x, float y, win::WPARAM w = 0) {
    win::send_message(h, msg, w, win::make_lparam(static_cast<int>(x), static_cast<int>(y)));
  }
  void press(float x, float y) { send(win::WM_LBUTTONDOWN, x, y, win::MK_LBUTTON); }
  void drag_to(float x, float y) { send(win::WM_MOUSEMOVE, x, y, win::MK_LBUTTON); }
  void hover(float x, float y) { send(win::WM_MOUSEMOVE, x, y); }
  void release(float x, float y) { send(win::WM_LBUTTONUP, x, y); }

  // Tabs 80 wide, two apart, as the strip records them.
  void open_tabs(std::size_t n) {
    s.frame.tab_records.clear();
    for (std::size_t i = 0; i < n; ++i) {
      s.tabs.push_back(TabRecord{});
      const float x = static_cast<float>(i) * 82;
      s.frame.tab_records.push_back({i, x, 80, x + 64, 16});
    }
    s.active_tab = 0;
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
  open_tabs(3);
  std::vector<std::pair<std::size_t, std::size_t>> moves;
  std::vector<std::size_t> activated;
  input_hooks().move_tab = [&](EditorState&, std::size_t from, std::size_t to) {
    moves.emplace_back(from, to);
    return true;
  };
  input_hooks().activate_tab = [&](EditorState&, std::size_t tab) {
    activated.push_back(tab);
    return true;
  };
  const float left = 1000;
  press(left + 10, Y0 + 15);
  drag_to(left + 13, Y0 + 15);
  EXPECT_FALSE(s.mouse.tab_drag.dragging);
  drag_to(left + 14, Y0 + 15);
  EXPECT_TRUE(s.mouse.tab_drag.dragging);
  EXPECT_EQ(s.mouse.tab_drag.drop, 0u);
  drag_to(left + 279, Y0 + 15);  // past every tab's middle: after the last
  EXPECT_EQ(s.mouse.tab_drag.drop, 3u);
  release(left + 279, Y0 + 15);
  EXPECT_EQ(moves, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 3}}));
  EXPECT_EQ(s.status_text, "标签已重排");
  EXPECT_TRUE(activated.empty());

  // A press without a drag activates the tab on release, not on the press.
  const float second = left + s.frame.tab_records[1].x + 5;
  press(second, Y0 + 15);
  EXPECT_TRUE(activated.empty());
  release(second, Y0 + 15);
  EXPECT_EQ(activated, std::vector<std::size_t>{1});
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
  EXPECT_FLOAT_EQ(s.layout.right_panel_width, 0.8f * 1280);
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
  int frames = 0;
  later_hooks().render_frame = [&](EditorState&) { ++frames; };
  press(232, 300);
  clock.advance(milliseconds(100));  // away from any earlier drag's stamp
  for (int i = 0; i < 10; ++i) {
    drag_to(240.0f + static_cast<float>(i), 300);
    EXPECT_TRUE(win::fake_paint_pending(h));  // invalidated on every move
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

TEST_F(MouseTest, ActivityMenuBoundsAreInclusiveSeparatorsCloseAndDisabledRowsStaySilent) {
  PopupMenu menu;
  menu.x = 100;
  menu.y = 100;
  menu.width = 160;
  menu.top_padding = menu.bottom_padding = 4;
  menu.separator_action = 2;
  menu.rows = {{false, 0}, {true, 2}, {true, 1}};  // disabled "hide", separator, "custom order"
  bool open = true;
  input_hooks().popup_menu = [&](const EditorState&, int m) -> std::optional<PopupMenu> {
    return m == 4 && open ? std::optional(menu) : std::nullopt;
  };
  input_hooks().close_popup_menu = [&](EditorState&, int) { open = false; };
  const float bottom = 100 + popup_menu_height(menu);  // 4 + 32 + 9 + 32 + 4

  press(110, 120);  // disabled row
  EXPECT_TRUE(open);
  EXPECT_TRUE(s.layout.activity_bar_shown);
  press(110, 140);  // separator row
  EXPECT_FALSE(open);
  EXPECT_EQ(s.status_text, "就绪");

  open = true;
  press(260, 150);  // the right edge counts as inside: the last row runs
  EXPECT_FALSE(open);
  EXPECT_EQ(s.status_text, "活动栏自定义排序（待实现）");

  s.status_text.clear();
  for (const auto& [x, y] : {std::pair{261.0f, 150.0f}, std::pair{110.0f, bottom + 1}, std::pair{110.0f, bottom}}) {
    open = true;
    press(x, y);  // beyond the edges, or on the bottom padding: closes only
    EXPECT_FALSE(open) << x << "," << y;
    EXPECT_EQ(s.status_text, "") << x << "," << y;
  }
}

TEST_F(MouseTest, CodeBlocksSaveInsideTheWorkspaceOnly) {
  TempDir outer;
  const std::filesystem::path ws = outer / "ws";
  std::filesystem::create_directory(ws);
  chat_window_hooks().workspace_root = [&](const EditorState&) -> std::optional<std::filesystem::path> {
    return ws;
  };
  std::vector<std::filesystem::path> opened;
  input_hooks().open_file_by_kind = [&](EditorState&, const std::filesystem::path& p) {
    opened.push_back(p);
    return true;
  };
  EXPECT_FALSE(save_code_block(s, h, "../x", "secret"));
  EXPECT_EQ(s.status_text, "保存失败: 禁止访问工作区之外的路径");
  EXPECT_FALSE(std::filesystem::exists(outer / "x"));

  // The badges as the chat drawing records them (message 0: blocks 0 and 2
  // are code, 1 is text, 3 names its file), pressed through the window's route.
  input_hooks().click_ai_input = [](EditorState& st, win::Hwnd w, float x, float y) {
    return click_ai_input(w, st, x, y);
  };
  s.ai.messages = std::make_shared<MessageList>(MessageList{make_message(
      MessageRole::Assistant,
      "```rust\nfn main() {}\n```\ntext\n```python\ndef f(): pass\n```\n```python tools/gen.py\nprint(2)\n```")});
  s.chat_view.panel_rect = platform::gfx::RectF{232, Y0, 1000, 700};
  auto badge = [](std::size_t block, float y) { return HitRect{pack_hit(0, block), 900, y, 60, 18}; };
  s.ai.code_save_hits = {badge(0, 100), badge(1, 130), badge(2, 160), badge(3, 200), badge(7, 240)};
  auto tap = [&](float y) {
    press(930, y);
    release(930, y);
  };
  tap(109);
  tap(169);
  EXPECT_EQ(read_file(ws / "ai_generated.rs"), "fn main() {}");
  EXPECT_EQ(read_file(ws / "ai_generated.py"), "def f(): pass");
  EXPECT_EQ(opened.size(), 2u) << "each press saves once";
  EXPECT_EQ(s.status_text, "已保存: " + (ws / "ai_generated.py").string());
  tap(209);  // the fence names the file; its folder is made
  EXPECT_EQ(read_file(ws / "tools" / "gen.py"), "print(2)");
  // Stale badges (a text block, a block the message no longer has) and the
  // gap beside a badge save nothing.
  s.status_text.clear();
  for (float y : {139.0f, 249.0f, 190.0f}) tap(y);
  EXPECT_EQ(opened.size(), 3u);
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

  chat_window_hooks().workspace_root = [](const EditorState&) -> std::optional<std::filesystem::path> {
    return std::nullopt;
  };
  EXPECT_FALSE(save_code_block(s, h, "a.txt", "x"));
  EXPECT_EQ(s.status_text, "保存失败: 请先打开一个工作区文件夹");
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

TEST_F(MouseTest, DroppedImagesAttachOverTheChatFilesOpenAndAFolderEndsTheList) {
  TempDir d;
  std::filesystem::create_directory(d / "proj");
  std::vector<std::string> attached, opened, folders;
  input_hooks().load_image_attachment = [&](EditorState&, const std::filesystem::path& p, std::string&) {
    attached.push_back(p.filename().string());
    return true;
  };
  input_hooks().open_file_by_kind = [&](EditorState&, const std::filesystem::path& p) {
    opened.push_back(p.filename().string());
    return true;
  };
  later_hooks().confirm_workspace_trust = [](win::Hwnd, const std::filesystem::path&) { return true; };
  later_hooks().open_folder = [&](EditorState&, const std::filesystem::path& p) {
    folders.push_back(p.filename().string());
  };
  const std::vector<std::filesystem::path> files{d / "a.PNG", d / "b.jpg", d / "notes.txt", d / "proj", d / "late.txt"};
  win::send_message(h, win::WM_DROPFILES, win::make_drop_handle({files, {500, 300}}), 0);
  EXPECT_EQ(attached, (std::vector<std::string>{"a.PNG", "b.jpg"}));
  EXPECT_EQ(opened, std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(folders, std::vector<std::string>{"proj"});

  // Outside the chat an image opens as a file; a refused folder says so.
  attached.clear();
  opened.clear();
  later_hooks().confirm_workspace_trust = [](win::Hwnd, const std::filesystem::path&) { return false; };
  win::send_message(h, win::WM_DROPFILES, win::make_drop_handle({{d / "a.png", d / "proj"}, {1100, 300}}), 0);
  EXPECT_TRUE(attached.empty());
  EXPECT_EQ(opened, std::vector<std::string>{"a.png"});
  EXPECT_EQ(s.status_text, "已取消打开不受信任的工作区");

  // A link to a folder is no folder: it goes the way of other files, and the
  // files after it are still opened.
  std::filesystem::create_directory_symlink(d / "proj", d / "proj-link");
  opened.clear();
  folders.clear();
  later_hooks().confirm_workspace_trust = [](win::Hwnd, const std::filesystem::path&) { return true; };
  win::send_message(h, win::WM_DROPFILES, win::make_drop_handle({{d / "proj-link", d / "late.txt"}, {1100, 300}}), 0);
  EXPECT_TRUE(folders.empty());
  EXPECT_EQ(opened, (std::vector<std::string>{"proj-link", "late.txt"}));
}

// Hovering a row of the files view repaints the files view, where the band
// is drawn, through the wiring the program installs.
TEST_F(MouseTest, HoveredTreeRowRepaintsTheFilesView) {
  install_window_input_hooks();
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
  const LayoutRect tree{1000, 58, 280, 400};
  std::optional<std::filesystem::path> path = std::filesystem::path("/w/src/main.rs");
  bool active = true;
  InputHooks& hk = input_hooks();
  hk.tree_panel_rect = [&](const EditorState&) -> std::optional<LayoutRect> { return tree; };
  hk.tree_row_pressed = [&](const EditorState&) { return active; };
  hk.tree_drag_motion = [](EditorState&, float, float) { return true; };
  hk.tree_drag_active = [&](const EditorState&) { return active; };
  hk.dragged_item_path = [&](const EditorState&) { return path; };
  hk.end_tree_drag = [&](EditorState&) { active = false; };

  drag_to(1100, 100);  // inside the tree panel: no system drag
  EXPECT_TRUE(win::fake_last_drag_out(h).empty());
  path.reset();  // an item removed meanwhile stays inside
  drag_to(900, 100);
  EXPECT_TRUE(win::fake_last_drag_out(h).empty());
  EXPECT_TRUE(active);
  path = std::filesystem::path("/w/src/main.rs");
  drag_to(900, 100);
  EXPECT_EQ(win::fake_last_drag_out(h), std::vector<std::filesystem::path>{"/w/src/main.rs"});
  EXPECT_FALSE(active);
}

TEST_F(MouseTest, PressPlacesTheCaretDragSelectsAndDoubleClickTakesTheWord) {
  open_tabs(1);
  s.document.buffer = piece_table_from_text("hello world\nsecond line\n");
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
  open_tabs(1);
  std::string text;
  for (int i = 0; i < 400; ++i) text += "line\n";
  s.document.buffer = piece_table_from_text(text);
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
  open_tabs(2);
  s.document.modified = true;
  std::vector<std::size_t> closed;
  input_hooks().close_tab_with_prompt = [&](EditorState&, win::Hwnd, std::size_t tab) {
    closed.push_back(tab);
    return true;
  };
  const TabStripRecord& second = s.frame.tab_records[1];
  press(1000 + second.close_x + 4, Y0 + 15);
  EXPECT_EQ(closed, std::vector<std::size_t>{1});
  EXPECT_FALSE(s.mouse.tab_drag.candidate);
}

TEST_F(MouseTest, BottomPanelTabsCloseButtonAndBody) {
  s.layout.bottom_panel_shown = true;
  s.layout.bottom_panel_height = 200;
  const float Xp = 232, Yp = 800 - 16 - 200, Wp = 1280 - 232 - 280;
  bool focus = false;
  int shells = 0;
  input_hooks().set_terminal_input_mode = [&](EditorState&, bool on) { focus = on; };
  input_hooks().terminal_has_focus = [&](const EditorState&) { return focus; };
  input_hooks().ensure_terminal_shell = [&](EditorState&) { ++shells; };
  press(Xp + 10 + 64 + 5, Yp + 10);  // "Problems"
  EXPECT_EQ(s.bottom_panel_tab, BottomPanelTab::Problems);
  press(Xp + 10 + 62, Yp + 10);  // the gap between the tabs: the body
  EXPECT_EQ(s.bottom_panel_tab, BottomPanelTab::Problems);
  EXPECT_FALSE(focus);
  press(Xp + 10 + 5, Yp + 10);
  press(Xp + 300, Yp + 100);
  EXPECT_TRUE(focus);
  EXPECT_EQ(shells, 1);
  EXPECT_TRUE(timers.armed(h, TIMER_ANIMATION));
  press(Xp + 10 + 130, Yp + 10);  // a third tab slot: declined; any press takes the terminal's focus
  EXPECT_EQ(s.bottom_panel_tab, BottomPanelTab::Terminal);
  EXPECT_FALSE(focus);
  EXPECT_EQ(shells, 1);

  // Closing keeps the tick while other work still needs it.
  later_hooks().pending_work = [](const EditorState&) { return true; };
  press(Xp + Wp - 10, Yp + 10);
  EXPECT_FALSE(s.layout.bottom_panel_shown);
  EXPECT_FALSE(focus);
  EXPECT_TRUE(timers.armed(h, TIMER_ANIMATION));
  // Reopened in a body of 756: half of it.
  later_hooks().pending_work = [](const EditorState&) { return false; };
  click_bottom_panel(s, h, Xp + Wp - 10, Yp + 10, {Xp, Yp, Wp, 200}, false);
  EXPECT_TRUE(s.layout.bottom_panel_shown);
  EXPECT_FLOAT_EQ(s.layout.bottom_panel_height, 378);
  EXPECT_FALSE(timers.armed(h, TIMER_ANIMATION));  // nothing else needs the tick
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
  open_tabs(1);
  s.document.language = LanguageId::Image;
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
  open_tabs(1);
  s.tabs[0].kind = TabKind::Settings;
  std::vector<float> scrolled;
  input_hooks().scroll_page = [&](EditorState&, float delta) {
    scrolled.push_back(delta);
    return true;
  };
  auto wheel = [&](win::Point at, int delta) {
    win::client_to_screen(h, at);
    win::send_message(h, win::WM_MOUSEWHEEL, win::make_wparam(0, delta), win::make_lparam(at.x, at.y));
  };
  // The page spans the window below its 48-DIP header: the navigation column,
  // where the sidebar and the centre would be, and the right column.
  for (const win::Point at : {win::Point{60, 300}, win::Point{150, 90}, win::Point{600, 500}, win::Point{1100, 700}})
    wheel(at, -120);
  EXPECT_EQ(scrolled, std::vector<float>(4, 60.0f));
  scrolled.clear();
  wheel({600, 50}, -120);  // the header with the back button (28 to 76)
  EXPECT_TRUE(scrolled.empty());
}

TEST_F(MouseTest, TheEvaluationTabTakesPressesOnItsPanelOnly) {
  open_tabs(1);
  s.tabs[0].kind = TabKind::SandboxEval;
  std::vector<std::pair<win::Point, LayoutRect>> pressed;
  input_hooks().click_eval_panel = [&](EditorState&, win::Hwnd, float x, float y, LayoutRect area) {
    pressed.push_back({{static_cast<int>(x), static_cast<int>(y)}, area});
    return true;
  };
  // The panel is drawn in the right column below the tab strip.
  press(1100, 300);
  ASSERT_EQ(pressed.size(), 1u);
  EXPECT_EQ(pressed[0].first.x, 1100);
  EXPECT_FLOAT_EQ(pressed[0].second.x, 1000);
  EXPECT_FLOAT_EQ(pressed[0].second.y, Y0 + 30);
  EXPECT_FLOAT_EQ(pressed[0].second.width, 280);
  EXPECT_FLOAT_EQ(pressed[0].second.height, 800 - Y0 - 16 - 30);
  // The chat column beside it keeps its own presses.
  press(600, 720);
  EXPECT_EQ(pressed.size(), 1u);
}

TEST_F(MouseTest, RightClickOnATabCommitsATreeRenameFirstAndOpenMenusFreezeHovers) {
  open_tabs(2);
  std::vector<std::string> calls;
  s.tree_inline_edit = TreeInlineEdit{"new.txt", TreeInlineEdit::Mode::Rename};
  input_hooks().commit_tree_inline_edit = [&](EditorState& st) {
    calls.push_back("commit");
    st.tree_inline_edit.reset();
  };
  input_hooks().open_tab_menu = [&](EditorState&, std::size_t tab, float, float) {
    calls.push_back("tab menu " + std::to_string(tab));
    return true;
  };
  send(win::WM_RBUTTONDOWN, 1000 + 82 + 10, Y0 + 15);
  EXPECT_EQ(calls, (std::vector<std::string>{"commit", "tab menu 1"}));

  // While a menu is open the pointer only moves its hovered row.
  PopupMenu menu;
  menu.x = 500;
  menu.y = 300;
  menu.width = 100;
  menu.separator_action = 4;
  menu.rows = {{true, 0}, {true, 1}};
  std::optional<std::uint64_t> row;
  input_hooks().popup_menu = [&](const EditorState&, int m) -> std::optional<PopupMenu> {
    if (m != 3) return std::nullopt;
    PopupMenu copy = menu;
    copy.hovered = row;
    return copy;
  };
  input_hooks().set_popup_menu_hover = [&](EditorState&, int, std::optional<std::uint64_t> r) { row = r; };
  hover(1280 - 10, 10);
  EXPECT_FALSE(s.chrome.title.hovered);
  hover(550, 340);
  EXPECT_EQ(row, 1u);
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
