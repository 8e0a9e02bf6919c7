/*
 * Paints the command palette from the top down: box and edges, query field, then the visible slice
 * of the filtered commands. Rows go through two levels, since filtered holds indices into commands
 * while first_row and selected are positions in filtered. Drawing also updates state: the first
 * visible row is computed for the current selection and stored back in the palette.
 */
#include "app/render/palette.h"

#include <algorithm>

#include "app/editor_state.h"
#include "app/render/chrome.h"
#include "app/render/chrome_paint.h"

namespace kelvra {

namespace {
constexpr gfx::ColorF kAccent{0, 0.47f, 0.83f, 1};
constexpr gfx::ColorF kQueryField{0.12f, 0.12f, 0.12f, 0.85f};
constexpr gfx::ColorF kQueryText{0.9f, 0.9f, 0.9f, 1};
constexpr gfx::ColorF kDescription{0.6f, 0.6f, 0.6f, 1};
constexpr gfx::ColorF kAccelerator{0.5f, 0.5f, 0.5f, 1};
constexpr gfx::ColorF kWhite{1, 1, 1, 1};

constexpr std::size_t kThemeText = 10;
constexpr std::size_t kThemeBorder = 13;
constexpr std::size_t kThemeShade = 14;
constexpr std::size_t kThemePopup = 16;
}  // namespace

// Rows start 48 below the top, so 8 remain under the last one. Three rows give 164, and an empty
// result gives 56, just the query field and its margins.
float command_palette_height(unsigned long long rows) { return 40 + 36 * static_cast<float>(rows) + 16; }

void draw_command_palette(EditorState& s, gfx::RenderTarget& target, float x, float y) {
  CommandPalette& palette = s.palette;
  ChromePainter p{s.render, chrome_icons(s), target};
  const std::uint64_t first = palette_first_visible_row(palette);
  palette.first_row = first;
  // The inner min keeps the unsigned subtraction from wrapping when first is past the end. With 20
  // matches, first 7 and max_rows 15, n is 13; with first 25 it is 0.
  const std::uint64_t n = std::min<std::uint64_t>(palette.filtered.size() - std::min(first, palette.filtered.size()),
                                                  palette.max_rows);
  const float right = x + kPaletteWidth, bottom = y + command_palette_height(n);
  const gfx::ColorF text = s.theme[kThemeText];

  p.fill({x, y, right, bottom}, s.theme[kThemePopup]);
  p.fill({x, y, right, y + 1}, s.theme[kThemeBorder]);
  p.fill({x, bottom - 1, right, bottom}, s.theme[kThemeBorder]);
  p.fill({x, bottom, right, bottom + 6}, s.theme[kThemeShade]);
  // Drawn after the top border so that the accent covers it.
  p.fill({x, y, right, y + 2}, kAccent);
  p.fill({x + 8, y + 8, right - 8, y + 36}, kQueryField);
  p.text(palette.query, 14, 400, TextAlign::Leading, {x + 16, y + 10, right - 16, y + 34}, kQueryText);

  build_svg_icon(p.icons);
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t row = first + i;
    const float top = y + 48 + 36 * static_cast<float>(i);
    const bool selected = row == palette.selected;
    if (selected) p.fill({x + 4, top, right - 4, top + 36}, kAccent);
    // Skips the content of a row whose index no longer fits either list; the selection bar is
    // already painted by then.
    if (row >= palette.filtered.size() || palette.filtered[row] >= palette.commands.size()) continue;
    const PaletteCommand& c = palette.commands[palette.filtered[row]];
    float start = x + 16;
    // 255 means no icon. The label then starts at the icon's own left edge instead of 26 further
    // right, which is the icon's 18 plus a gap of 8.
    if (c.icon != 255 && c.icon < kIconCount) {
      p.icon(static_cast<IconId>(c.icon), x + 16, top + 9, 18, selected ? kWhite : text);
      start = x + 42;
    }
    p.text(c.label, 13, 400, TextAlign::Leading, {start, top + 4, right - 100, top + 22}, selected ? kWhite : text);
    if (c.description)
      p.text(*c.description, 11, 400, TextAlign::Leading, {start, top + 20, right - 100, top + 34},
             selected ? kWhite : kDescription);
    if (c.accelerator) {
      // One line: a shortcut wider than its column ("Ctrl+Shift+D") reaches
      // left into the gap after the label instead of wrapping.
      const float w = p.measure(*c.accelerator, 11, 400).value_or(0.0f);
      // A width of 60 keeps the column at right - 90. A width of 100 moves left to right - 116,
      // and the box then ends at right - 8, leaving 8 spare so the text doesn't wrap.
      const float left = std::min(right - 90, right - 16 - w);
      p.text(*c.accelerator, 11, 400, TextAlign::Leading, {left, top + 10, std::max(right - 16, left + w + 8), top + 26},
             selected ? kWhite : kAccelerator);
    }
  }
}

}  // namespace kelvra
