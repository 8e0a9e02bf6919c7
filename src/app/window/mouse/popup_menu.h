#pragma once
// The geometry of the tab menu and the activity-bar menu as the pointer meets
// it: rows stacked below a top padding, separators lower than items.
#include <cstdint>
#include <optional>
#include <vector>

namespace kelvra {

struct PopupMenuRow {
  bool enabled = true;
  std::uint8_t action = 0;
};

struct PopupMenu {
  float x = 0, y = 0, width = 0;
  float top_padding = 0, bottom_padding = 0;
  float item_height = 32, separator_height = 9;
  std::uint8_t separator_action = 0;  // the action value drawn as a separator
  std::vector<PopupMenuRow> rows;
  std::optional<std::uint64_t> target;  // the tab the menu was opened on
  std::optional<std::uint64_t> hovered;
};

float popup_menu_height(const PopupMenu& menu);

enum class PopupHit : std::uint8_t { Outside, Separator, Disabled, Row };
struct PopupPress {
  PopupHit hit = PopupHit::Outside;
  std::uint64_t row = 0;
};

// A press: the menu's bounds count on every side.
PopupPress popup_menu_press(const PopupMenu& menu, float x, float y);
// A hover: the item row whose band holds y, with x inside the menu; none on a
// separator or outside.
std::optional<std::uint64_t> popup_menu_hover_row(const PopupMenu& menu, float x, float y);

}  // namespace kelvra
