/*
 * Paints the column of activity icons as a stack of 40-DIP rows: the background gradient and right
 * edge first, then each item's card and icon, then the marker of a drag in progress. Hover fades
 * pass through quantised_fade before they reach a colour, so a row's card and icon change in the
 * same steps. The drawing reads the bar's items, selection and drag, and records no press areas.
 */
#include "app/render/activity_bar_view.h"

#include <algorithm>
#include <cmath>

#include "app/editor_state.h"
#include "app/render/chrome.h"
#include "app/render/chrome_paint.h"
#include "app/window/layout_geometry.h"
#include "render/gradient.h"

namespace kelvra {

namespace {

constexpr gfx::ColorF kDragged{0.4f, 0.6f, 1, 0.45f};
constexpr gfx::ColorF kDrop{1, 0.85f, 0.2f, 0.95f};
constexpr float kRow = 40;

IconId activity_icon(ActivityKind kind) {
  switch (kind) {
    case ActivityKind::Terminal: return IconId::Terminal;
    case ActivityKind::AiAssistant: return IconId::Bot;
    case ActivityKind::Explorer: break;
  }
  return IconId::Folder;
}

}  // namespace

float quantised_fade(const std::vector<float>& fades, std::uint64_t index) {
  float f = index < fades.size() ? fades[index] : 0.0f;
  f = f > 0 ? std::min(f, 1.0f) : 0.0f;  // NaN counts as no hover
  // For example, 0.3 becomes 2.4, rounds to 2 and returns 0.25, while 0.05 becomes 0.4 and returns
  // 0, for which no card is drawn.
  return std::round(8.0f * f) / 8.0f;
}

void draw_activity_bar(EditorState& state, gfx::RenderTarget& target) {
  ChromePainter p{state.render, chrome_icons(state), target};
  const WindowLayout& l = state.layout;
  const ActivityBar& bar = state.activity_bar;
  const float top = layout_top(l), height = layout_central_height(l), a = l.activity_bar_width;

  // The column continues the window's gradient.
  const float client_h = std::max(1.0f, static_cast<float>(state.display.client_height_dips));
  fill_linear_gradient(target, {0, top, a, top + height}, 0, client_h, kChromePale, kChromeDeep);
  build_svg_icon(p.icons);
  p.fill({a - 1, top, a, top + height}, kChromeLine);

  const bool dragging = bar.custom_order_mode && bar.drag && bar.drag->dragging;
  for (std::uint64_t i = 0; i < bar.items.size(); ++i) {
    const float y = top + kRow * static_cast<float>(i);
    const gfx::RectF card{4, y + 4, a - 4, y + 36};
    const bool selected = i == bar.selected;
    float q = 0;
    if (selected) {
      p.fill_rounded(card, 8, kChromeHover);
      p.fill_rounded({0, y + 10, 3, y + 30}, 1.5f, kChromeAccent);
    } else {
      q = quantised_fade(state.chrome.activity_fades, i);
      if (q > 0) p.fill_rounded(card, 8, {kChromeHover.r, kChromeHover.g, kChromeHover.b, 0.8f * q});
    }
    if (dragging && bar.drag->source == i) p.fill({0, y, a, y + kRow}, kDragged);
    // An unselected icon runs from (0.36, 0.44, 0.40) without hover to (0.07, 0.45, 0.33) at full
    // hover.
    const gfx::ColorF icon = selected ? kChromeAccent : gfx::ColorF{0.36f - 0.29f * q, 0.44f + 0.01f * q, 0.40f - 0.07f * q, 1};
    p.icon(activity_icon(bar.items[i].kind), (a - 20) / 2, y + 10, 20, icon);
  }
  if (dragging) {
    // The drop index names a gap, not a row: 2 puts the line at top + 80, between the second and
    // third items. Drawing it after the loop keeps later cards from covering it.
    const float y = top + kRow * static_cast<float>(bar.drag->drop);
    p.fill({0, y - 1.5f, a, y + 1.5f}, kDrop);
  }
}

}  // namespace kelvra
