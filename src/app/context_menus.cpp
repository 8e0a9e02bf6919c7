/*
 * Builds, measures, places and hit-tests the tree, tab and activity-bar pop-ups, and runs what is
 * picked in the tab menu. Heights are summed from the rows, so a menu's rows must be filled before
 * it is placed. Opening stores a position that the hit tests and rectangles read later. The tree
 * menus keep only row ids, whose meaning depends on the item_menu flag, while the other two carry
 * labels and actions in their rows.
 */
#include "app/context_menus.h"

#include <algorithm>

#include "app/editor/editing.h"
#include "app/editor/tabs.h"
#include "app/editor_state.h"
#include "platform/os/shell_open.h"
#include "app/editor/files.h"
#include "app/editor/new_project.h"
#include "app/editor/saving.h"
#include "app/editor/tabs.h"
#include "app/editor/workspace_open.h"
#include "app/terminal/terminal_window.h"

namespace kelvra {

namespace {

constexpr float kTreeRow = 32, kTreeSeparator = 9, kTreeTop = 4, kTreeBottom = 6;

bool row_is_separator(const RowMenu& m, const RowMenuItem& it) { return it.action == m.separator_action; }

float row_menu_height(const RowMenu& m) {
  float h = m.top_padding + m.bottom_padding;
  for (const RowMenuItem& it : m.items) h += row_is_separator(m, it) ? m.separator_height : m.item_height;
  return h;
}

void place(float& x, float& y, float px, float py, float w, float h, float window_w, float window_h) {
  x = clamp_popup_coordinate(px, window_w, w);
  y = clamp_popup_coordinate(py, window_h, h);
}

// Returns an index into rows, not an id. Unlike in row_menu_item_at, the padding is live: above
// the first row it picks the first non-separator, below the last row the last one. In a background
// menu, y = m.y + 40 lies past the first row, which ends at offset 36, so the hit is index 1.
MenuRowHit tree_hit(const TreeMenu& m, float x, float y, bool item_menu) {
  if (!m.open) return {};
  const float h = tree_menu_height(m, item_menu);
  if (y < m.y || x < m.x || x >= m.x + kTreeMenuWidth || y >= m.y + h) return {};
  const auto first_item = [&]() -> MenuRowHit {
    for (std::uint64_t i = 0; i < m.rows.size(); ++i)
      if (!tree_menu_separator(m.rows[i], item_menu)) return {true, i};
    return {};
  };
  const auto last_item = [&]() -> MenuRowHit {
    for (std::uint64_t i = m.rows.size(); i-- > 0;)
      if (!tree_menu_separator(m.rows[i], item_menu)) return {true, i};
    return {};
  };
  if (y < m.y + kTreeTop) return first_item();
  float row = m.y + kTreeTop;
  for (std::uint64_t i = 0; i < m.rows.size(); ++i) {
    const bool sep = tree_menu_separator(m.rows[i], item_menu);
    const float rh = sep ? kTreeSeparator : kTreeRow;
    if (y < row + rh) return sep ? MenuRowHit{} : MenuRowHit{true, i};
    row += rh;
  }
  return last_item();
}

}  // namespace

// The inner maximum keeps the furthest allowed position at 4 or more, the outer one does the same
// for the pointer. A 220 wide menu at 700 in an 800 wide window moves to 580; in a 200 wide window
// it sits at 4 and runs over the far edge.
float clamp_popup_coordinate(float pointer, float window_size, float menu_size) {
  return std::max(std::min(pointer, std::max(window_size - menu_size, 4.0f)), 4.0f);
}

// The two menus number their rows differently: 4 is a separator in the background menu but the
// delete row in the item menu.
bool tree_menu_separator(std::uint8_t id, bool item_menu) {
  return item_menu ? (id == 2 || id == 5) : (id == 2 || id == 4 || id == 6);
}

std::optional<std::string> tree_menu_label(std::uint8_t id, bool item_menu) {
  if (tree_menu_separator(id, item_menu)) return std::nullopt;
  if (!item_menu) {
    switch (id) {
      case 1: return "新建文件夹";
      case 3: return "刷新";
      case 5: return "在文件管理器中打开";
      case 7: return "复制路径";
      default: return "新建文件";
    }
  }
  switch (id) {
    case 1: return "新建文件夹";
    case 3: return "重命名";
    case 4: return "删除";
    case 6: return "在文件管理器中打开";
    case 7: return "复制路径";
    case 8: return "复制相对路径";
    default: return "新建文件";
  }
}

// The default background rows 0 to 7 give five rows of 32, three separators of 9 and 10 of
// padding, 197 in all; an empty menu is the padding alone.
float tree_menu_height(const TreeMenu& m, bool item_menu) {
  if (m.rows.empty()) return 10;
  float h = kTreeTop + kTreeBottom;
  for (std::uint8_t id : m.rows) h += tree_menu_separator(id, item_menu) ? kTreeSeparator : kTreeRow;
  return h;
}

TreeMenu init_tree_menu() {
  TreeMenu m;
  m.rows = {0, 1, 2, 3, 4, 5, 6, 7};
  return m;
}

ContextMenus init_context_menus() {
  ContextMenus menus;
  menus.tree_blank = init_tree_menu();
  // The builders return open menus, so the flag is cleared again. The target is cleared too;
  // otherwise a tab action run before the menu was ever opened would act on tab 0.
  menus.tab = open_tab_menu(0, false);
  menus.tab.open = false;
  menus.tab.target_tab.reset();
  menus.activity = open_activity_bar_menu(0);
  menus.activity.open = false;
  return menus;
}

void open_tree_menu(TreeMenu& m, float x, float y, float w, float h) {
  m.open = true;
  m.hovered.reset();
  place(m.x, m.y, x, y, kTreeMenuWidth, tree_menu_height(m, false), w, h);
}

void open_file_tree_context_menu(TreeMenu& m, float x, float y, float w, float h, std::uint32_t node, bool folder) {
  // A file gets no rows for creating things, so its indices differ from its ids: index 0 is id 3.
  // A hit must go through rows to give the id. The rows are set before place because the height
  // depends on them.
  m.rows = folder ? std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8} : std::vector<std::uint8_t>{3, 4, 5, 6, 7, 8};
  m.open = true;
  m.hovered.reset();
  m.target_node = node;
  place(m.x, m.y, x, y, kTreeMenuWidth, tree_menu_height(m, true), w, h);
}

MenuRowHit tree_menu_hit_test(const TreeMenu& m, float x, float y) { return tree_hit(m, x, y, false); }
MenuRowHit file_tree_menu_item_at(const TreeMenu& m, float x, float y) { return tree_hit(m, x, y, true); }

RowMenu open_tab_menu(std::uint64_t tab_index, bool document_with_path) {
  RowMenu m;
  m.open = true;
  m.target_tab = tab_index;
  m.width = 220;
  m.separator_action = static_cast<std::uint8_t>(TabMenuAction::Separator);
  const std::uint8_t with_path = document_with_path ? 1 : 0;
  // The third number is the action and must match TabMenuAction, 4 being the separator. Without a
  // document path the last two rows stay listed but disabled, which keeps the height the same.
  m.items = {{"关闭", 1, 0},       {"关闭其他", 1, 1}, {"关闭右侧", 1, 2},
             {"关闭所有", 1, 3},   {"-", 0, 4},        {"复制路径", with_path, 5},
             {"在文件管理器中打开", with_path, 6}};
  return m;
}

void clamp_tab_menu_position(RowMenu& m, float x, float y, float w, float h) {
  place(m.x, m.y, x, y, m.width, row_menu_height(m), w, h);
}

RowMenu open_activity_bar_menu(std::uint8_t active) {
  RowMenu m;
  m.open = true;
  m.width = 200;
  m.separator_action = static_cast<std::uint8_t>(ActivityMenuAction::Separator);
  m.items = {{"隐藏活动栏", 1, 0}, {"自定义排序", 1, 1}, {"-", 0, 2},
             {"资源管理器", 1, 3}, {"终端", 1, 4},       {"AI 助手", 1, 5}};
  // Panels 0 to 2 map to rows 3 to 5, after the two commands and the separator; a larger value
  // checks nothing.
  if (active <= 2) m.items[3 + active].checked = 1;
  return m;
}

void clamp_activity_bar_menu_position(RowMenu& m, float x, float y, float w, float h) {
  place(m.x, m.y, x, y, m.width, row_menu_height(m), w, h);
}

float tab_menu_height(const RowMenu& m) { return row_menu_height(m); }
float activity_menu_height(const RowMenu& m) { return row_menu_height(m); }

MenuRowHit row_menu_item_at(const RowMenu& m, float x, float y) {
  if (!m.open || x < m.x || x >= m.x + m.width) return {};
  float row = m.y + m.top_padding;
  for (std::uint64_t i = 0; i < m.items.size(); ++i) {
    const bool sep = row_is_separator(m, m.items[i]);
    const float rh = sep ? m.separator_height : m.item_height;
    if (y >= row && y < row + rh) return sep || m.items[i].enabled != 1 ? MenuRowHit{} : MenuRowHit{true, i};
    row += rh;
  }
  return {};
}

std::optional<LayoutRect> context_menu_rect(const ContextMenus& menus, int menu) {
  switch (menu) {
    case 1:
      if (menus.tree_blank.open)
        return LayoutRect{menus.tree_blank.x, menus.tree_blank.y, kTreeMenuWidth,
                          tree_menu_height(menus.tree_blank, false)};
      break;
    case 2:
      if (menus.tree_node.open)
        return LayoutRect{menus.tree_node.x, menus.tree_node.y, kTreeMenuWidth, tree_menu_height(menus.tree_node, true)};
      break;
    case 3:
      if (menus.tab.open) return LayoutRect{menus.tab.x, menus.tab.y, menus.tab.width, tab_menu_height(menus.tab)};
      break;
    case 4:
      if (menus.activity.open)
        return LayoutRect{menus.activity.x, menus.activity.y, menus.activity.width, activity_menu_height(menus.activity)};
      break;
    default: break;
  }
  return std::nullopt;
}

void close_context_menus(ContextMenus& menus) {
  menus.tree_blank.open = false;
  menus.tree_node.open = false;
  menus.tab.open = false;
  menus.activity.open = false;
}

void open_tab_context_menu(EditorState& s, std::uint64_t index, float x, float y) {
  if (index >= s.tabs.size()) return;
  close_context_menus(s.context_menus);
  const bool document = s.tabs[index].kind == TabKind::Document;
  // The active tab's live document is kept in the state itself, so the entry in tabs is read only
  // for the others.
  const DocumentState& d = index == s.active_tab ? s.document : s.tabs[index].document;
  RowMenu menu = open_tab_menu(index, document && d.path.has_value());
  clamp_tab_menu_position(menu, x, y, s.layout.width, s.layout.height);
  s.context_menus.tab = std::move(menu);
  set_full_repaint(s.dirty_rects);
}

void run_tab_menu_action(EditorState& s, TabMenuAction action) {
  const std::optional<std::uint64_t> target = s.context_menus.tab.target_tab;
  s.context_menus.tab.open = false;
  set_full_repaint(s.dirty_rects);
  // The menu keeps an index, and tabs may have gone since it was opened, so it is checked again
  // before use.
  if (!target || *target >= s.tabs.size()) return;
  const std::uint64_t i = *target;
  switch (action) {
    case TabMenuAction::Close: close_tab_at(s, i); break;
    case TabMenuAction::CloseOthers: close_other_tabs(s, i); break;
    case TabMenuAction::CloseRight: close_tabs_to_right(s, i); break;
    case TabMenuAction::CloseAll: close_all_tabs(s); break;
    case TabMenuAction::CopyPath:
    case TabMenuAction::Reveal: {
      const DocumentState& d = i == s.active_tab ? s.document : s.tabs[i].document;
      // Checked here as well, since a disabled row is filtered by the hit test and not by this
      // function.
      if (s.tabs[i].kind != TabKind::Document || !d.path) break;
      const std::filesystem::path path = *d.path;
      if (action == TabMenuAction::CopyPath)
        copy_text_with_status(s, path.string());
      else
        s.status_text = platform::os::reveal_in_file_manager(path);
      break;
    }
    case TabMenuAction::Separator: break;
  }
}

}  // namespace kelvra
