#include "app/render/layout_records.h"

#include <algorithm>

#include "app/editor_state.h"
#include "app/render/damage.h"
#include "base/text.h"

namespace kelvra {

namespace {
constexpr float kTabPlusRoom = 36;  // the "+" after the last tab
}  // namespace

std::vector<TabStripRecord> tab_strip_records(std::size_t n, float strip_width) {
  std::vector<TabStripRecord> records;
  if (n == 0) return records;
  const float c = std::max(0.0f, strip_width);
  const float w = std::clamp((c - 8 - kTabPlusRoom) / static_cast<float>(n) - 2, 80.0f, 200.0f);
  records.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float x = static_cast<float>(i) * (w + 2);
    records.push_back({i, x, w, x + w - 16, 16});
  }
  return records;
}

namespace {
float estimated_title_width(std::string_view title) {
  float width = 0;
  for (const char32_t c : utf8_to_chars(title)) width += c >= 128 ? 13.0f : 8.0f;
  return width;
}
}  // namespace

void update_menu_title_layout(MenuTitleLayout& layout, std::span<const std::string> titles,
                              gfx::TextFactory* factory) {
  if (layout.widths_stale) {
    layout.widths.clear();
    for (const std::string& title : titles) {
      std::optional<float> measured;
      if (factory) measured = measure_text_width(*factory, title, 13.0f, 400);
      const float w = measured && *measured > 0 ? *measured : estimated_title_width(title);
      layout.widths.push_back(w + 16);
    }
    layout.widths_stale = false;
  }
  layout.positions.clear();
  float x = 8;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    layout.positions.push_back(x);
    x += i < layout.widths.size() ? layout.widths[i] : 60.0f;
  }
}

namespace {

// A tab that became active since the last frame, or a tab list that changed,
// scrolls the strip so the active tab is whole in view (the wheel scrolls
// freely in between).
void reveal_active_tab(EditorState& s, float strip_width) {
  const RenderSnapshot& last = s.frame.snapshot;
  if (last.active_tab == s.active_tab && last.tab_count == s.tabs.size()) return;
  const auto& recs = s.frame.tab_records;
  if (s.active_tab >= recs.size()) return;
  const TabStripRecord& r = recs[s.active_tab];
  const float visible = std::max(strip_width - 4 - kTabPlusRoom, 0.0f);
  TabStripScroll& scroll = s.frame.tab_scroll;
  float target = scroll.target;
  if (r.x + r.width > target + visible) target = r.x + r.width - visible;
  if (r.x < target) target = r.x;
  scroll.target = std::max(target, 0.0f);
}

}  // namespace

void update_layout_records(EditorState& s) {
  const FrameRegions regions = frame_regions(s);
  if (regions.tab_strip == 30) {
    // The strip lies over the right column, or over the centre while the
    // column is hidden; tabs sized by another column's width would run past
    // its end and scroll the first ones down to their close buttons.
    const float strip = regions.right.width > 0 ? regions.right.width : regions.central.width;
    s.frame.tab_records = tab_strip_records(s.tabs.size(), strip);
    reveal_active_tab(s, strip);
  }
  if (s.menu_bar.layout_dirty) {
    s.frame.menu_titles.widths_stale = true;
    s.menu_bar.layout_dirty = 0;
  }
  std::vector<std::string> titles;
  titles.reserve(s.menu_bar.menus.size());
  for (const Menu& m : s.menu_bar.menus) titles.push_back(m.title);
  update_menu_title_layout(s.frame.menu_titles, titles, s.render.formats.factory.get());
}

}  // namespace kelvra
