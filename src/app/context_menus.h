#pragma once
// The window's four pop-up menus: the file tree's background and item menus,
// the tab menu and the activity bar's menu; their rows, placement inside the
// window and hit tests.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/window_layout.h"

namespace kelvra {

// File-tree menus: rows are item ids; fixed width 220, rows 32, separators 9.
struct TreeMenu {
  bool open = false;
  std::optional<std::uint64_t> hovered;
  std::optional<std::uint32_t> target_node;
  std::vector<std::uint8_t> rows;
  float x = 0, y = 0;
  std::optional<LayoutRect> drawn;  // written by the drawing
};

struct RowMenuItem {
  std::string label;
  std::uint8_t enabled = 1;
  std::uint8_t action = 0;
  std::uint8_t checked = 0;  // activity-bar menu only
};

// The tab menu and the activity-bar menu.
struct RowMenu {
  bool open = false;
  std::optional<std::uint64_t> hovered;
  std::optional<std::uint64_t> target_tab;  // tab menu only
  std::vector<RowMenuItem> items;
  float x = 0, y = 0;
  float width = 220;
  float item_height = 28;
  float separator_height = 8;
  float top_padding = 4;
  float bottom_padding = 6;
  std::uint8_t separator_action = 4;
};

struct ContextMenus {
  TreeMenu tree_blank;
  TreeMenu tree_node;
  RowMenu tab;
  RowMenu activity;
};

// Tab menu actions.
enum class TabMenuAction : std::uint8_t { Close = 0, CloseOthers, CloseRight, CloseAll, Separator, CopyPath, Reveal };
// Activity-bar menu actions.
enum class ActivityMenuAction : std::uint8_t { HideBar = 0, CustomOrder, Separator, Explorer, Terminal, AiAssistant };

inline constexpr float kTreeMenuWidth = 220;

ContextMenus init_context_menus();
TreeMenu init_tree_menu();
void open_tree_menu(TreeMenu& menu, float x, float y, float window_width, float window_height);
void open_file_tree_context_menu(TreeMenu& menu, float x, float y, float window_width, float window_height,
                                 std::uint32_t node, bool is_folder);
struct MenuRowHit {
  bool hit = false;
  std::uint64_t row = 0;
};
MenuRowHit tree_menu_hit_test(const TreeMenu& background_menu, float x, float y);
MenuRowHit file_tree_menu_item_at(const TreeMenu& item_menu, float x, float y);
float tree_menu_height(const TreeMenu& menu, bool item_menu);
// The label of a tree-menu row; separators have none.
std::optional<std::string> tree_menu_label(std::uint8_t id, bool item_menu);
bool tree_menu_separator(std::uint8_t id, bool item_menu);

RowMenu open_tab_menu(std::uint64_t tab_index, bool document_with_path);
void clamp_tab_menu_position(RowMenu& menu, float x, float y, float window_width, float window_height);
RowMenu open_activity_bar_menu(std::uint8_t active_side_panel);
void clamp_activity_bar_menu_position(RowMenu& menu, float x, float y, float window_width, float window_height);
float tab_menu_height(const RowMenu& menu);
float activity_menu_height(const RowMenu& menu);
// The row under (x, y) of a tab or activity menu; separators and disabled
// rows are not hit.
MenuRowHit row_menu_item_at(const RowMenu& menu, float x, float y);

// Menu 1..4 (tree background, tree item, tab, activity): its rectangle while open.
std::optional<LayoutRect> context_menu_rect(const ContextMenus& menus, int menu);
void close_context_menus(ContextMenus& menus);

// The position a pop-up of size (w, h) takes at the pointer: inside the
// window and never above or left of 4.
float clamp_popup_coordinate(float pointer, float window_size, float menu_size);

struct EditorState;
// Opens the tab menu for tab `index` at the pointer, closing the others.
void open_tab_context_menu(EditorState& state, std::uint64_t index, float x, float y);
// Runs a tab-menu row and closes the menu.
void run_tab_menu_action(EditorState& state, TabMenuAction action);

}  // namespace kelvra
