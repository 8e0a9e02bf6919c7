/*
 * Places the status bar's items and finds the one under the pointer, with one layout routine
 * behind every hit test. Hover works on the list the bar last drew, so `drawn` has to be filled
 * before the pointer can hit anything.
 */
#include "app/status_items.h"

namespace kelvra {

StatusBar default_status_items() {
  StatusBar bar;
  bar.items = {
      {"", 200, 0, 255},
      {"0 错误 0 警告", 100, 1, 255},
      {"", 100, 0, 255},
      {"UTF-8", 60, 1, 255},
      {"Plain Text", 80, 1, 255},
      {"", 100, 1, 255},
  };
  return bar;
}

// In an 800-unit bar the default items 0, 1 and 2 start at 10, 220 and 330, and items 3, 4 and 5
// at 730, 640 and 530.
std::vector<PlacedStatusItem> layout_status_items(std::span<const StatusItem> items, float bar_width) {
  std::vector<PlacedStatusItem> placed;
  float left = 10, right = bar_width - 10;
  for (std::uint64_t i = 0; i < items.size(); ++i) {
    const float w = items[i].width;
    // Written this way it also skips a NaN width; a skipped item leaves no gap.
    if (!(w > 0)) continue;
    if (i <= 2) {
      placed.push_back({i, left, 0, w, kStatusItemHeight});
      left += w + 10;
    } else {
      const float x = right - w;
      placed.push_back({i, x, 0, w, kStatusItemHeight});
      right = x - 10;
    }
  }
  return placed;
}

std::optional<std::uint64_t> status_item_at(std::span<const StatusItem> items, float px, float py, float bar_width) {
  // In a narrow bar the two groups can overlap; the lower index then wins.
  for (const PlacedStatusItem& p : layout_status_items(items, bar_width))
    if (p.x <= px && px < p.x + p.width && p.y <= py && py < p.height) return p.index;
  return std::nullopt;
}

std::optional<std::uint64_t> status_bar_item_at(const StatusBar& bar, float px, float py, float bar_width) {
  return status_item_at(bar.drawn, px, py, bar_width);
}

bool update_status_hover(StatusBar& bar, float px, float py, float bar_width) {
  const auto hit = status_bar_item_at(bar, px, py, bar_width);
  if (hit == bar.hovered) return false;
  bar.hovered = hit;
  return true;
}

void show_activity_order_notice(std::vector<StatusItem>& items) {
  if (!items.empty()) items[0].text = "活动栏自定义排序（待实现）";
}

}  // namespace kelvra
