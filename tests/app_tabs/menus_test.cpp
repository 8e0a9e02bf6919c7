// Menu bar order and hit test, the context menus' geometry, the palette's
// filter and scrolling, and the rectangles of the tab strip.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/command_palette.h"
#include "app/context_menus.h"
#include "app/editor/viewport.h"
#include "app/menu_bar.h"
#include "app/render/menus.h"
#include "app/render/palette.h"
#include "app/window/menu_input.h"
#include "platform/win/messages.h"
#include "platform/gfx/recording_target.h"
#include "render/render_context.h"
#include "settings/settings_store.h"
#include "tabs_fixture.h"

namespace kelvra::test {
namespace {

std::vector<std::string> keys(const MenuBar& bar) { return menu_bar_order_keys(bar); }

TEST(MenuBarModel, SavedOrderIgnoresUnknownAndRepeatedKeys) {
  MenuBar bar = build_menu_bar();
  // The first mention of a key counts; the repeat and the unknown key are dropped. Menus the list
  // does not name follow in their built-in order, so a saved list may be partial.
  apply_saved_menu_order(bar, {"帮助", "文件", "帮助", "未知"});
  EXPECT_EQ(keys(bar), (std::vector<std::string>{"帮助", "文件", "编辑", "查看", "运行", "终端"}));
  // Applying an order closes the open menu, even when the list is empty.
  toggle_menu(bar, 2);
  apply_saved_menu_order(bar, {});
  EXPECT_FALSE(bar.open_menu);
  // The key is the title without surrounding spaces and without the bracketed letter; a title with
  // no bracket is its own key.
  EXPECT_EQ(menu_title_key(" 文件 (F)"), "文件");
  EXPECT_EQ(menu_title_key("Markdown"), "Markdown");
}

// open_menu is an index, so it has to change whenever a move shifts the menu it refers to. All 6 ×
// 7 × 6 = 252 combinations are tried, each on a new bar. For example, moving menu 0 to gap 3 turns
// open index 0 into 2, and open index 1 into 0.
TEST(MenuBarModel, MoveMenuKeepsTheOpenMenuOpen) {
  const std::vector<std::string> base{"文件", "编辑", "查看", "运行", "终端", "帮助"};
  for (std::uint64_t from = 0; from < 6; ++from)
    for (std::uint64_t to = 0; to <= 6; ++to)
      for (std::uint64_t open = 0; open < 6; ++open) {
        MenuBar bar = build_menu_bar();
        toggle_menu(bar, open);
        bar.drag_source = from;
        // The target is a gap between titles, not a title, so it runs from 0 to 6 and 6 means
        // behind the last one.
        bar.drop_target = to;
        move_menu(bar);
        ASSERT_TRUE(bar.open_menu);
        EXPECT_EQ(menu_title_key(bar.menus[*bar.open_menu].title), base[open])
            << from << "→" << to << " open " << open;
        // The menu's own flag and the bar's index record the same fact and must agree after the
        // move.
        EXPECT_EQ(bar.menus[*bar.open_menu].open, 1);
      }
  MenuBar bar = build_menu_bar();
  bar.drag_source = 0;
  // Gap 3 lies before the fourth title. Taking the first title out shifts the others left by one,
  // so it lands at index 2.
  bar.drop_target = 3;
  move_menu(bar);
  EXPECT_EQ(keys(bar)[2], "文件");
  bar.drag_source = 5;
  bar.drop_target = 0;
  move_menu(bar);
  EXPECT_EQ(keys(bar)[0], "帮助");
}

class MenuOrder : public ::testing::Test, public TabsTest {};

TEST_F(MenuOrder, DraggedTitleOrderIsSavedAndRestored) {
  state.menu_bar.drag_source = 5;
  state.menu_bar.drop_target = 0;
  finish_menu_drag(state);
  EXPECT_EQ(state.status_text, "菜单栏顺序已保存");
  EXPECT_FALSE(state.menu_bar.drag_source);
  // Read back through the settings store, so the check covers what was saved and not just the bar
  // in memory.
  const AppSettings saved = load_settings();
  EXPECT_EQ(saved.ui.menu_bar_order, (std::vector<std::string>{"帮助", "文件", "编辑", "查看", "运行", "终端"}));
  MenuBar restored = build_menu_bar();
  apply_saved_menu_order(restored, saved.ui.menu_bar_order);
  EXPECT_EQ(keys(restored), saved.ui.menu_bar_order);
}

TEST(MenuBarModel, DropDownHitTest) {
  MenuBar bar = build_menu_bar();
  toggle_menu(bar, 0);
  const float left = 8, top = 28;
  // Rows start 8 below the top and are 26 high, so this y is the very first one of item 4: a
  // boundary belongs to the row below it.
  const MenuHit close_workspace = menu_item_at(bar.menus, 0, left + 10, top + 8 + 26 * 4, left, top);
  EXPECT_TRUE(close_workspace.hit);
  EXPECT_EQ(close_workspace.item, 4u);
  // Five rows take 130, then the separator takes 8. Offset 7 is still the separator, item 5, and
  // offset 8 is item 6; separators count in the item index.
  const MenuHit separator = menu_item_at(bar.menus, 0, left + 10, top + 8 + 26 * 5 + 7, left, top);
  EXPECT_EQ(separator.item, 5u);
  EXPECT_EQ(menu_item_at(bar.menus, 0, left + 10, top + 8 + 26 * 5 + 8, left, top).item, 6u);
  // The y lies in the first row, so only the x, 220 from the left edge, makes this a miss.
  EXPECT_FALSE(menu_item_at(bar.menus, 0, left + 220, top + 10, left, top).hit);
  EXPECT_FALSE(menu_item_at(bar.menus, 1, left + 10, top + 10, left, top).hit);  // not open
}

TEST(MenuDropdownGeometry, WidthAndHeight) {
  std::vector<MenuItem> separators{{"-", std::nullopt, 0, 0}, {"-", std::nullopt, 0, 0}};
  // A menu of nothing but separators gets 220. With real items but no text factory to measure
  // them, the width is the minimum of 160.
  EXPECT_EQ(menu_dropdown_width(nullptr, separators), 220);
  EXPECT_EQ(menu_dropdown_width(nullptr, build_menu_bar().menus[0].items), 160);
  auto context = new_render_context();
  ASSERT_TRUE(context);
  // Measured widths depend on the fonts installed, so only the lower bound is checked.
  const float files = menu_dropdown_width(context->formats.factory.get(), build_menu_bar().menus[0].items);
  EXPECT_GE(files, 160);
  // An empty menu is just its two margins of 8. The first menu adds 8 rows of 26 and 2 separators
  // of 8, 240 in all.
  EXPECT_EQ(menu_dropdown_height({}), 16);
  EXPECT_EQ(menu_dropdown_height(build_menu_bar().menus[0].items), 16 + 8 * 26 + 2 * 8);
}

TEST(ContextMenuGeometry, HeightsPlacementAndHits) {
  TreeMenu blank = init_tree_menu();
  EXPECT_EQ(tree_menu_height(blank, false), 197);
  TreeMenu node;
  open_file_tree_context_menu(node, 10, 10, 800, 600, 3, true);
  EXPECT_EQ(tree_menu_height(node, true), 252);
  open_file_tree_context_menu(node, 10, 10, 800, 600, 3, false);
  EXPECT_EQ(tree_menu_height(node, true), 179);
  EXPECT_EQ(node.rows.front(), 3);
  // The menu's top is at 10 and its margin is 4, so y 11 lies above the first row and is still
  // counted to it.
  EXPECT_EQ(file_tree_menu_item_at(node, 20, 11).row, 0u);  // top margin: first row
  EXPECT_FALSE(file_tree_menu_item_at(node, 20, 10 + 4 + 64 + 4).hit);  // separator
  EXPECT_EQ(tab_menu_height(open_tab_menu(0, false)), 186);

  // Opened at the window's bottom right corner, the menu is pushed back until it just fits: 800 -
  // 220 = 580 and 600 - 197 = 403.
  open_tree_menu(blank, 800, 600, 800, 600);
  EXPECT_EQ(blank.x, 580);
  EXPECT_EQ(blank.y, 403);
  // The window is narrower than the menu, so 150 - 220 would be negative; the lower limit of 4
  // wins. The y of 2 is raised to the same limit.
  open_tree_menu(blank, 100, 2, 150, 600);
  EXPECT_EQ(blank.x, 4);
  EXPECT_EQ(blank.y, 4);

  RowMenu tab = open_tab_menu(1, false);
  // At 10, 10 the menu fits, so it is not moved and the hits below can count from there.
  clamp_tab_menu_position(tab, 10, 10, 800, 600);
  EXPECT_EQ(tab.items[5].enabled, 0);  // "复制路径" without a path
  EXPECT_TRUE(row_menu_item_at(tab, 20, 10 + 4 + 28 + 5).hit);
  EXPECT_EQ(row_menu_item_at(tab, 20, 10 + 4 + 28 + 5).row, 1u);
  // Four rows of 28 come before the separator, which is item 4 and 8 high. The row after it is
  // item 5, the disabled one, so neither y gives a hit.
  EXPECT_FALSE(row_menu_item_at(tab, 20, 10 + 4 + 4 * 28 + 2).hit);  // separator
  EXPECT_FALSE(row_menu_item_at(tab, 20, 10 + 4 + 4 * 28 + 8 + 5).hit);  // disabled
  EXPECT_EQ(open_activity_bar_menu(1).items[4].checked, 1);
  EXPECT_EQ(*tree_menu_label(5, false), "在文件管理器中打开");
}

TEST(Palette, Filter) {
  CommandPalette p = build_palette_commands();
  // Returns a copy of the matches, which are indices into commands. The expected lists below
  // therefore depend on command order: inserting a command shifts the numbers after it.
  const auto run = [&](const std::string& q) {
    palette_set_query(p, q);
    return p.filtered;
  };
  std::vector<std::uint64_t> all(p.commands.size());
  for (std::uint64_t i = 0; i < all.size(); ++i) all[i] = i;
  // An empty query and the bare ">" prefix both keep every command in its original order.
  EXPECT_EQ(run(""), all);
  EXPECT_EQ(run(">"), all);
  EXPECT_EQ(run("保存"), (std::vector<std::uint64_t>{3, 4}));
  EXPECT_EQ(run("文件"), (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 11, 16, 23, 30}));
  // Case makes no difference, and a leading ">" is not part of the text searched for.
  EXPECT_EQ(run("MarkDown"), std::vector<std::uint64_t>{26});
  EXPECT_EQ(run(">markdown"), std::vector<std::uint64_t>{26});
  EXPECT_EQ(run("ctrl"), std::vector<std::uint64_t>{});
  EXPECT_EQ(run("lsp"), std::vector<std::uint64_t>{23});
  // Matches come in command order and are not ranked.
  EXPECT_EQ(run("AI"), (std::vector<std::uint64_t>{20, 23}));
  EXPECT_EQ(run("放大"), std::vector<std::uint64_t>{31});
}

TEST(Palette, SelectionStaysAmongTheDrawnRows) {
  CommandPalette p = build_palette_commands();
  open_command_palette(p, ">");
  palette_move_selection(p, 20);
  EXPECT_EQ(p.selected, 20u);
  // Fifteen rows are drawn, so showing row 20 as the last one makes row 20 - 14 = 6 the first.
  EXPECT_EQ(palette_first_visible_row(p), 6u);
  palette_move_selection(p, -3);
  EXPECT_EQ(palette_first_visible_row(p), 6u);  // still visible: no jump
  palette_move_selection(p, -100);
  // Steps beyond either end stop at the first or last match. At the far end the first drawn row is
  // the match count minus 15.
  EXPECT_EQ(p.selected, 0u);
  EXPECT_EQ(palette_first_visible_row(p), 0u);
  palette_move_selection(p, 1000);
  EXPECT_EQ(p.selected, p.filtered.size() - 1);
  EXPECT_EQ(palette_first_visible_row(p), p.filtered.size() - 15);
}

// The keys and presses the window's menus take (the input slots call these).
class MenuInput : public ::testing::Test, public TabsTest {
 protected:
  // Nothing is drawn in these tests, so the title positions that a drawn frame would supply are
  // set by hand: six titles, each 50 wide, starting every 52 from x 8.
  MenuInput() {
    state.layout.title_bar_height = 28;
    state.layout.title_bar_shown = true;
    state.frame.menu_titles.positions = {8, 60, 112, 164, 216, 268};
    state.frame.menu_titles.widths = {50, 50, 50, 50, 50, 50};
  }
};

TEST_F(MenuInput, PaletteKeysTypeMoveRunAndClose) {
  namespace win = platform::win;
  CommandPalette& p = state.palette;
  EXPECT_FALSE(palette_key(state, win::VK_DOWN));  // closed: the key travels on
  open_command_palette(p, "");
  for (char32_t c : std::u32string(U"保存\x01")) palette_insert_char(state, c);
  EXPECT_EQ(p.query, "保存");  // the control character is dropped
  EXPECT_EQ(p.filtered, (std::vector<std::uint64_t>{3, 4}));
  EXPECT_TRUE(palette_key(state, win::VK_UP));  // no wrap at the top
  EXPECT_EQ(p.selected, 0u);
  EXPECT_TRUE(palette_key(state, win::VK_DOWN));
  EXPECT_TRUE(palette_key(state, win::VK_DOWN));  // nor at the bottom
  EXPECT_EQ(p.selected, 1u);
  // The palette does not use this key and passes it on even while open.
  EXPECT_FALSE(palette_key(state, win::VK_LEFT));
  EXPECT_TRUE(palette_key(state, win::VK_BACK));  // one whole character, selection back to 0
  EXPECT_EQ(p.query, "保");
  EXPECT_EQ(p.selected, 0u);
  EXPECT_TRUE(palette_key(state, win::VK_ESCAPE));
  EXPECT_FALSE(p.open);
  // Closing also empties the query, so the next opening does not start from old text.
  EXPECT_EQ(p.query, "");

  // Enter runs the selected command ("关于" shows the version) and closes.
  open_command_palette(p, ">");
  // The characters are added to the ">" the palette was opened with. The assertion of a single
  // match comes before Enter, so it is certain which command runs.
  for (char32_t c : std::u32string(U"关于")) palette_insert_char(state, c);
  ASSERT_EQ(p.filtered.size(), 1u);
  EXPECT_TRUE(palette_key(state, win::VK_RETURN));
  EXPECT_FALSE(p.open);
  EXPECT_EQ(state.status_text, "凯弗拉编辑器 v2026.11.24-1");

  // Cloning a repository starts here: its entry opens the clone dialog.
  open_command_palette(p, ">");
  for (char32_t c : std::u32string(U"克隆")) palette_insert_char(state, c);
  ASSERT_EQ(p.filtered.size(), 1u);
  EXPECT_EQ(p.commands[p.filtered[0]].label, "Git: 克隆仓库…");
  EXPECT_TRUE(palette_key(state, win::VK_RETURN));
  EXPECT_TRUE(state.workspace.clone.open);
}

TEST_F(MenuInput, DropdownPressRunsTheItemAndOutsideOnlyCloses) {
  // "帮助(H)" at x 268: its second row is "关于".
  EXPECT_TRUE(press_menu_title(state, 5));
  ASSERT_EQ(state.menu_bar.open_menu, 5u);
  // y is 28 for the title bar, 8 for the margin and 26 for the first row, then 5 into the second
  // row. x is 12 inside the dropdown.
  EXPECT_TRUE(hover_menu_dropdown(state, 280, 28 + 8 + 26 + 5));
  EXPECT_EQ(state.menu_bar.hovered_item, 1u);
  // x 20 lies within the first title, 8 to 58, so hovering alone switches the open menu.
  EXPECT_TRUE(hover_menu_dropdown(state, 20, 10));  // over "文件(F)": the dropdown follows
  EXPECT_EQ(state.menu_bar.open_menu, 0u);
  EXPECT_TRUE(press_menu_title(state, 5));
  EXPECT_TRUE(click_menu_dropdown(state, 280, 28 + 8 + 26 + 5));
  EXPECT_EQ(state.status_text, "凯弗拉编辑器 v2026.11.24-1");
  EXPECT_FALSE(state.menu_bar.open_menu);
  // Cleared so that the empty status at the end proves the outside press ran no command.
  state.status_text.clear();
  EXPECT_TRUE(press_menu_title(state, 5));
  EXPECT_TRUE(press_menu_title(state, 5));  // the same title again closes it
  EXPECT_FALSE(state.menu_bar.open_menu);
  EXPECT_TRUE(press_menu_title(state, 5));
  // The press is reported as taken although it hits no item: closing the menu uses it up.
  EXPECT_TRUE(click_menu_dropdown(state, 700, 500));
  EXPECT_FALSE(state.menu_bar.open_menu);
  EXPECT_EQ(state.status_text, "");
}

TEST_F(MenuInput, TitleDragMovesTheMenuAndEscLeavesTheMode) {
  state.menu_bar.reorder_mode = 1;
  EXPECT_TRUE(press_menu_title(state, 0));
  EXPECT_FALSE(state.menu_bar.open_menu);  // no dropdown in the custom-order mode
  EXPECT_FALSE(drag_menu_title(state, 20));  // still before the middle of its own title
  // The title centres are at 33, 85, 137, 189, 241 and 293. x 200 is past the fourth and before
  // the fifth, which is gap 4; x 20 was short of the first title's own centre.
  EXPECT_TRUE(drag_menu_title(state, 200));  // past the middle of the fourth title
  EXPECT_EQ(state.menu_bar.drop_target, 4u);
  const auto order = drop_menu_title(state);
  ASSERT_TRUE(order);
  // Gap 4 becomes index 3 once the dragged title has left the front.
  EXPECT_EQ(*order, (std::vector<std::string>{"编辑", "查看", "运行", "文件", "终端", "帮助"}));
  EXPECT_TRUE(press_menu_title(state, 1));
  EXPECT_FALSE(drop_menu_title(state));  // dropped where it was: nothing to save
  EXPECT_TRUE(exit_custom_order_mode(state));
  EXPECT_EQ(state.status_text, "已退出自定义排序模式");
  EXPECT_EQ(state.menu_bar.reorder_mode, 0);
  // Leaving the mode is reported once; when it is already off, the call returns false and the key
  // is not taken.
  EXPECT_FALSE(exit_custom_order_mode(state));
}

TEST_F(MenuInput, OpenPopupMenusSwallowKeysAndEscCloses) {
  namespace win = platform::win;
  EXPECT_FALSE(context_menu_key(state, win::VK_ESCAPE));
  state.tabs.push_back(doc("a.txt"));
  open_tab_context_menu(state, 0, 100, 100);
  // Number 3 selects the tab menu here and 4 the activity bar menu. An empty result means that the
  // menu is not open.
  const auto menu = popup_menu_of(state, 3);
  ASSERT_TRUE(menu);
  // The separator is counted among the seven rows, so row numbers agree with the item indices of
  // the menu.
  EXPECT_EQ(menu->rows.size(), 7u);
  EXPECT_EQ(menu->target, 0u);
  EXPECT_TRUE(context_menu_key(state, 'A'));
  EXPECT_TRUE(state.context_menus.tab.open);
  EXPECT_TRUE(context_menu_key(state, win::VK_ESCAPE));
  EXPECT_FALSE(state.context_menus.tab.open);
  EXPECT_TRUE(open_activity_bar_menu_at(state, 5, 100));
  ASSERT_TRUE(popup_menu_of(state, 4));
  EXPECT_FALSE(popup_menu_of(state, 3));
  close_popup_menu(state, 4);
  EXPECT_FALSE(popup_menu_of(state, 4));
}

TEST_F(MenuInput, CloneDialogTakesEveryKey) {
  namespace win = platform::win;
  CloneDialog& d = state.workspace.clone;
  EXPECT_FALSE(clone_dialog_key(state, win::VK_BACK, false));
  d.open = true;
  // The trailing newline is a control character and is dropped, so it neither enters the URL nor
  // submits the dialog.
  for (char32_t c : std::u32string(U"https://x/é\n")) clone_dialog_insert_char(state, c);
  EXPECT_EQ(d.url, "https://x/é");
  // Backspace removes the whole "é", which is two bytes in UTF-8.
  EXPECT_TRUE(clone_dialog_key(state, win::VK_BACK, false));
  EXPECT_EQ(d.url, "https://x/");
  EXPECT_TRUE(clone_dialog_key(state, 'Q', false));  // taken, changes nothing
  d.url.clear();
  // With an empty URL, Enter only sets the error. The dialog stays open, as the Escape after it is
  // still taken.
  EXPECT_TRUE(clone_dialog_key(state, win::VK_RETURN, false));
  EXPECT_EQ(d.error, "请输入仓库 URL");
  EXPECT_TRUE(clone_dialog_key(state, win::VK_ESCAPE, false));
  EXPECT_FALSE(d.open);
}

class PaletteDrawing : public ::testing::Test, public TabsTest {};

TEST_F(PaletteDrawing, SelectedRowBeyondFifteenIsDrawnAndHighlighted) {
  // Drawing needs the render context in the state, while the recording target keeps a list of
  // calls that can be searched instead of pixels.
  state.render = std::move(*new_render_context());
  platform::gfx::RecordingRenderTarget target;
  open_command_palette(state.palette, ">");
  palette_move_selection(state.palette, 20);
  target.begin_draw();
  draw_command_palette(state, target, 100, 48);
  target.end_draw();
  const PaletteCommand& selected = state.palette.commands[state.palette.filtered[20]];
  bool highlighted = false, label_white = false;
  // Stays at -1 if the label was never drawn, which then fails the position check.
  float label_top = -1;
  for (const auto& c : target.calls()) {
    if (c.op == "draw_text" && c.text == selected.label) {
      label_top = c.rect.top;
      label_white = c.color.r == 1 && c.color.g == 1 && c.color.b == 1;
    }
  }
  // A second pass, because the fill is recognised by the label's position. The label sits 4 below
  // the top of a row 36 high, so the row reaches from label_top - 4 to label_top + 32.
  for (const auto& c : target.calls())
    if (c.op == "fill_rectangle" && c.color.b == 0.83f && c.rect.top == label_top - 4 && c.rect.bottom == label_top + 32)
      highlighted = true;
  // The palette's top at 48, its 48 above the list, 14 rows of 36 and the label's offset of 4 make
  // 604.
  EXPECT_EQ(label_top, 48 + 48 + 36 * 14 + 4);  // the last drawn row
  EXPECT_TRUE(highlighted);
  EXPECT_TRUE(label_white);
  // The query on its dark field is light.
  for (const auto& c : target.calls()) {
    if (c.op == "draw_text" && c.text == ">") {
      EXPECT_EQ(c.color.r, 0.9f);
    }
  }
  // 56 without rows, plus 36 for each row: 56 + 15 × 36 = 596.
  EXPECT_EQ(command_palette_height(0), 56);
  EXPECT_EQ(command_palette_height(15), 596);
}

TEST_F(PaletteDrawing, LightMenusLabelInTheDarkTextColour) {
  state.render = std::move(*new_render_context());
  platform::gfx::RecordingRenderTarget target;
  state.frame.menu_titles.positions = {8, 60, 110, 160, 210, 260};
  toggle_menu(state.menu_bar, 0);
  open_tree_menu(state.context_menus.tree_blank, 300, 300, 1280, 800);
  target.begin_draw();
  draw_open_menu_dropdown(state, target);
  draw_context_menu(state, target, 1);
  target.end_draw();
  int labels = 0;
  for (const auto& c : target.calls())
    if (c.op == "draw_text" && (c.text == "保存" || c.text == "刷新")) {
      ++labels;
      EXPECT_EQ(c.color, state.theme[10]) << c.text;
    }
  // Without this count the loop would pass even if neither menu had drawn its label.
  EXPECT_EQ(labels, 2);
  EXPECT_GE(state.menu_bar.menus[0].width, 160);  // the drawn width goes back for the hit test
}

TEST_F(PaletteDrawing, TabStripAndViewport) {
  WindowLayout& l = state.layout;
  l.width = 1280;
  l.height = 800;
  l.right_panel_width = 320;
  l.right_panel_shown = true;
  l.menu_bar_shown = false;
  push_tab(state, doc("a"));
  // The panel takes the right 320 of 1280, so it starts at 960. The strip is 30 high from y 28,
  // the page follows at 58, and 58 + 726 = 784 leaves 16 at the bottom of the window.
  EXPECT_EQ(tab_strip_rect(state), (LayoutRect{960, 28, 320, 30}));
  EXPECT_EQ(tab_page_rect(state, l), (LayoutRect{960, 58, 320, 726}));
  EXPECT_EQ(active_editor_viewport_rect(state), (LayoutRect{960, 58, 320, 726}));
  push_tab(state, page(TabKind::Welcome));
  // With the welcome page active the strip has no height.
  EXPECT_EQ(tab_strip_rect(state).height, 0);
  open_settings_tab(state);
  // The settings page uses the full window width instead of the right panel, and ends at the same
  // 76 + 708 = 784.
  EXPECT_EQ(tab_page_rect(state, l), (LayoutRect{0, 76, 1280, 708}));
}

}  // namespace
}  // namespace kelvra::test
