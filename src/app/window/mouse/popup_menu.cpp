/*
 * Finds what lies under the pointer in a stacked menu: row_at walks the rows downwards from the
 * top padding, and popup_menu_height adds up the same row heights, so the menu's bounds and its
 * row bands agree.
 */
#include "app/window/mouse/popup_menu.h"

namespace kelvra {

namespace {
float row_height(const PopupMenu& m, const PopupMenuRow& r) {
  return r.action == m.separator_action ? m.separator_height : m.item_height;
}

// The row whose band [top, top + height) holds y.
std::optional<std::uint64_t> row_at(const PopupMenu& m, float y) {
  float top = m.y + m.top_padding;
  for (std::uint64_t i = 0; i < m.rows.size(); ++i) {
    // With y 0, top padding 4 and the default heights, an item, a separator and an item fill [4,
    // 36), [36, 45) and [45, 77), so y = 40 gives row 1.
    const float h = row_height(m, m.rows[i]);
    if (y >= top && y < top + h) return i;
    top += h;
  }
  return std::nullopt;
}
}  // namespace

float popup_menu_height(const PopupMenu& m) {
  float h = m.top_padding + m.bottom_padding;
  for (const PopupMenuRow& r : m.rows) h += row_height(m, r);
  return h;
}

PopupPress popup_menu_press(const PopupMenu& m, float x, float y) {
  if (x < m.x || x > m.x + m.width || y < m.y || y > m.y + popup_menu_height(m)) return {};
  const auto row = row_at(m, y);
  if (!row) return {PopupHit::Separator, 0};  // the paddings close the menu like a separator
  const PopupMenuRow& r = m.rows[*row];
  if (r.action == m.separator_action) return {PopupHit::Separator, *row};
  if (!r.enabled) return {PopupHit::Disabled, *row};
  return {PopupHit::Row, *row};
}

std::optional<std::uint64_t> popup_menu_hover_row(const PopupMenu& m, float x, float y) {
  // No test of the lower edge is needed: below the last row row_at finds nothing.
  if (x < m.x || x > m.x + m.width || y < m.y) return std::nullopt;
  const auto row = row_at(m, y);
  if (!row || m.rows[*row].action == m.separator_action) return std::nullopt;
  return row;
}

}  // namespace kelvra
