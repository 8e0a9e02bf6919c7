#pragma once
// The menu bar's model: six drop-down menus built at window creation, their
// order (the user drags titles; the order is kept in the settings as menu
// keys), the hit test of the open drop-down and the title drag.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;

struct MenuItem {
  std::string label;  // "-" for a separator
  std::optional<std::string> accelerator;
  std::uint8_t enabled = 1;  // 0 for a separator
  std::uint8_t command = 0;  // CommandId byte; 0 for a separator
};

struct Menu {
  std::string title;  // "文件(F)"
  std::vector<MenuItem> items;
  float width = 220;  // replaced by the drawn width
  std::uint8_t open = 0;
};

struct MenuBar {
  std::optional<std::uint64_t> open_menu;
  std::optional<std::uint64_t> hovered_title;
  std::optional<std::uint64_t> hovered_item;  // of the open drop-down
  std::optional<std::uint64_t> drag_source;
  std::optional<std::uint64_t> drop_target;  // insertion position 0..count
  std::vector<Menu> menus;
  std::uint8_t layout_dirty = 1;  // titles changed: widths are measured again
  std::uint8_t reorder_mode = 0;
};

MenuBar build_menu_bar();
void apply_saved_menu_order(MenuBar& bar, const std::vector<std::string>& saved_keys);

struct MenuHit {
  bool hit = false;
  std::uint64_t item = 0;
};
MenuHit menu_item_at(const std::vector<Menu>& menus, std::uint64_t open_index, float x, float y, float left,
                     float top);

void move_menu(MenuBar& bar);
// The title up to its first "(", trimmed: "文件".
std::string menu_title_key(std::string_view title);
std::vector<std::string> menu_bar_order_keys(const MenuBar& bar);

// Opens menu `index` (closing any other) or, when it is the open one, closes it.
void toggle_menu(MenuBar& bar, std::uint64_t index);
void close_menus(MenuBar& bar);

// Runs the item's command and closes the menu; nothing for a separator or a
// disabled row. True when a command ran.
bool run_menu_item(EditorState& state, std::uint64_t menu, std::uint64_t item, platform::win::Hwnd window);

// The end of a title drag: the menu moves, the new order is saved in the
// settings ("菜单栏顺序已保存").
void finish_menu_drag(EditorState& state);

void show_update_info_box(platform::win::Hwnd window, const std::string& text);

}  // namespace kelvra
