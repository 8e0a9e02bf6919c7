#pragma once
// The status bar's items: three anchored at the left (message, problem counts,
// caret position), the rest at the right (encoding, language, branch), the
// rule that places them, and the hit test over the widths they were drawn with.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelvra {

struct StatusItem {
  std::string text;
  float width = 0;              // ≤ 0: not shown, takes no room
  std::uint8_t clickable = 0;   // 1: highlights under the pointer
  std::uint8_t icon = 255;      // glyph icon drawn before the text; 255 none
  friend bool operator==(const StatusItem&, const StatusItem&) = default;
};

// An item's place, relative to the bar's top-left corner.
struct PlacedStatusItem {
  std::uint64_t index = 0;
  float x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const PlacedStatusItem&, const PlacedStatusItem&) = default;
};

struct StatusBar {
  std::optional<std::uint64_t> hovered;
  std::vector<StatusItem> items;
  // The items as the bar last drew them, widths measured (40..200). The
  // pointer meets these, not the stored widths; empty until the first draw.
  std::vector<StatusItem> drawn;
};

inline constexpr float kStatusItemHeight = 22;

// Message, "0 错误 0 警告", caret position, "UTF-8", "Plain Text", branch.
// The message and the caret position start with room, so their texts show.
StatusBar default_status_items();

// Indices 0-2 from 10 rightwards, 3 and above from width − 10 leftwards, with
// 10-unit gaps; items of width ≤ 0 are left out. Nothing is clipped.
std::vector<PlacedStatusItem> layout_status_items(std::span<const StatusItem> items, float bar_width);

// The first placed item that holds (px, py), right and bottom edges exclusive.
std::optional<std::uint64_t> status_item_at(std::span<const StatusItem> items, float px, float py, float bar_width);

// The item under (px, py) as the bar was last drawn.
std::optional<std::uint64_t> status_bar_item_at(const StatusBar& bar, float px, float py, float bar_width);

// Moves the hover to the drawn item under (px, py), or none; true when it changed.
bool update_status_hover(StatusBar& bar, float px, float py, float bar_width);

// Item 0 tells that the activity bar's custom order is not there yet.
void show_activity_order_notice(std::vector<StatusItem>& items);

}  // namespace kelvra
