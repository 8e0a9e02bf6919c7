/*
 * Paints the tab strip in one left-to-right pass: a running x starts at the scrolled origin and
 * moves on by a tab's width plus the gap. Widths, scroll offset, hover fades and drag state are
 * read from the editor state; the one thing written for later hit testing is the "+" rectangle.
 * The drop marker and the bottom line come after the cards so that they lie over them. The clip
 * pushed at the start is popped on the last line, so an early return between the two would leave
 * it on the target.
 */
#include "app/render/tabs.h"

#include <algorithm>
#include <cmath>

#include "app/editor/tabs.h"
#include "app/editor_state.h"
#include "app/render/chrome_paint.h"

namespace kelvra {

namespace {

constexpr gfx::ColorF kStripBackground{0.965f, 0.988f, 0.977f, 0.72f};
constexpr gfx::ColorF kActiveTitle{0.05f, 0.38f, 0.27f, 1};
constexpr gfx::ColorF kModifiedDot{1, 0.784314f, 0, 1};
constexpr float kStripHeight = 30, kDefaultTabWidth = 100, kTabGap = 2;

// The frame's tab records can be fewer than the tabs; a tab without one is drawn 100 wide.
float tab_width(const EditorState& s, std::size_t i) {
  return i < s.frame.tab_records.size() ? s.frame.tab_records[i].width : kDefaultTabWidth;
}

// The active tab's document is the editor state's own, not the one in its tab entry, so its marks
// must be read from there.
const DocumentState& tab_document(const EditorState& s, std::size_t i) {
  return i == s.active_tab ? s.document : s.tabs[i].document;
}

// Compares the enum's number, so reordering TabKind changes which tabs get the modified dot and
// the deleted line.
bool is_document_tab(const TabRecord& tab) { return static_cast<std::uint8_t>(tab.kind) <= 1; }

}  // namespace

float quantise_tab_fade(float fade) {
  // NaN is caught first because clamp would let it through into the colours. A fade of 0.3 gives
  // 2.4, rounds to 2 and returns 0.25.
  const float f = std::isnan(fade) ? 0.0f : std::clamp(fade, 0.0f, 1.0f);
  return std::round(f * 8) / 8;
}

gfx::ColorF inactive_tab_title_color(float q) {
  return {0.36f - 0.26f * q, 0.44f - 0.28f * q, 0.4f - 0.27f * q, 1};
}

void draw_tab_strip(EditorState& s, gfx::RenderTarget& t, LayoutRect r) {
  build_svg_icon(s.frame.icons);
  ChromePainter p{s.render, s.frame.icons, t};
  const float x = r.x, y = r.y, right = r.x + r.width;
  p.fill({x, y, right, y + kStripHeight}, kStripBackground);
  t.push_axis_aligned_clip({x, y, right, y + kStripHeight}, gfx::AntialiasMode::Aliased);

  const TabStripState& strip = s.workbench.tabs;
  const float origin = x + 4 - s.frame.tab_scroll.current;
  float tab_x = origin;
  for (std::size_t i = 0; i < s.tabs.size(); ++i) {
    const float width = tab_width(s, i);
    const bool active = i == s.active_tab;
    const float bottom = active ? y + 30 : y + 28;
    gfx::ColorF title_color = kActiveTitle;
    if (active) {
      // The card reaches 8 below the strip, as far as its corner radius, so the clip cuts off the
      // lower corners and the active card meets the content with a straight edge.
      p.fill_rounded({tab_x + 1, y + 2, tab_x + width - 1, bottom + 8}, 8, s.theme[8]);
      p.fill_rounded({tab_x + 1, y + 2, tab_x + width - 1, y + 4}, 1, kChromeAccent);
    } else {
      const float q = quantise_tab_fade(i < strip.hover_fades.size() ? strip.hover_fades[i] : 0.0f);
      if (q > 0) p.fill_rounded({tab_x + 1, y + 2, tab_x + width - 1, bottom + 8}, 8, {0.845f, 0.94f, 0.895f, 0.85f * q});
      title_color = inactive_tab_title_color(q);
    }
    const gfx::RectF title_box{tab_x + 10, y + 2, tab_x + width - 24, bottom};
    const std::string title = tab_title(s, i);
    auto format = ellipsis_text_format(s.render.formats, active ? 600 : 400);
    auto brush = get_brush(s.render.brushes, t, title_color);
    if (format && *format && brush) t.draw_text(title, **format, title_box, **brush);

    if (is_document_tab(s.tabs[i])) {
      const DocumentState& doc = tab_document(s, i);
      if (doc.file_deleted) {
        // Capped at the title box, so the line through a deleted file's name stops where a
        // shortened title does.
        const float text_width = std::min(p.measure(title, 12, 400).value_or(0), title_box.width());
        if (text_width > 1)
          p.fill({title_box.left, y + 14.5f, title_box.left + text_width, y + 15.5f}, active ? kActiveTitle : s.theme[10]);
      }
      if (doc.modified) {
        if (auto dot = get_brush(s.render.brushes, t, kModifiedDot))
          t.fill_ellipse({{tab_x + width - 27, y + 15}, 3, 3}, **dot);
      }
    }
    const float cb = tab_x + width - 20;
    const bool hovered = strip.hovered == i;
    if (hovered) p.fill_rounded({cb, y + 5, cb + 20, y + 25}, 3, kChromeHover);
    p.icon(IconId::Close, cb + 4, y + 9, 12, hovered ? kActiveTitle : kChromeRest);
    tab_x += width + kTabGap;
  }

  // The drop position is an insertion index from 0 to the tab count inclusive; the count itself
  // puts the marker after the last tab.
  if (const TabDrag& drag = s.mouse.tab_drag;
      drag.dragging && drag.pressed && drag.drop && *drag.pressed < s.tabs.size() && *drag.drop <= s.tabs.size()) {
    float d = origin;
    const std::size_t before = std::min<std::size_t>(*drag.drop, s.frame.tab_records.size());
    for (std::size_t i = 0; i < before; ++i) d += s.frame.tab_records[i].width + kTabGap;
    p.fill({d - 1, y + 2, d + 1, y + 30}, kChromeAccent);
  }

  // A "+" cut by either end of the strip is neither drawn nor clickable.
  const float plus = tab_x + 8;
  if (plus >= x && plus + 28 <= right) {
    if (strip.plus_hovered) p.fill_rounded({plus, y + 1, plus + 28, y + 29}, 4, kChromePale);
    p.icon(IconId::Add, plus + 6, y + 7, 16, strip.plus_hovered ? kChromeAccent : kChromeRest);
    s.workbench.tabs.plus_rect = gfx::RectF{plus, y + 1, plus + 28, y + 29};
  } else {
    // Forgets the rectangle of an earlier drawing, which would otherwise stay clickable.
    s.workbench.tabs.plus_rect.reset();
  }

  p.fill({x, y + 29, right, y + 30}, kChromeLine);
  t.pop_axis_aligned_clip();
}

}  // namespace kelvra
