/*
 * Places and paints the list of completion items next to the caret. The geometry step turns the
 * caret's line and byte column into a point in the text view, then hands it to a pure layout
 * function that picks the box and the first row. Drawing asks for that same geometry, so the
 * painted rows and the rows a press is tested against agree while the state stays unchanged.
 */
#include "app/render/completion_popup.h"

#include <algorithm>
#include <string>

#include "app/editor/lsp.h"
#include "app/editor/viewport.h"
#include "app/editor_state.h"
#include "app/window/display_cells.h"
#include "base/text.h"
#include "render/brush_cache.h"

namespace kelvra {

namespace gfx = platform::gfx;

namespace {

constexpr gfx::ColorF kBackground{0.98f, 0.98f, 0.98f, 1};
constexpr gfx::ColorF kBorder{0.78f, 0.78f, 0.78f, 1};
constexpr gfx::ColorF kLabel{0.12f, 0.12f, 0.12f, 1};
constexpr gfx::ColorF kDetail{0.5f, 0.5f, 0.5f, 1};
constexpr gfx::ColorF kSelected{0.0f, 0.47f, 0.83f, 1};
constexpr gfx::ColorF kWhite{1, 1, 1, 1};
constexpr float kPadding = 6.0f;

// Display cells before a byte column of a line (wide characters count two).
std::uint64_t cells_before(std::string_view line, std::uint64_t column) {
  // A column past the end counts as the end of the line. In "a中b", column 4 covers 1 + 3 bytes, so
  // the result is 1 + 2 = 3 cells.
  column = std::min<std::uint64_t>(column, line.size());
  std::uint64_t cells = 0;
  for (std::size_t i = 0; i < column;) {
    char32_t c = 0;
    const std::size_t n = utf8_decode(line, i, c);
    cells += cell_width(c);
    // At least one byte is skipped, so a decode that consumes nothing cannot loop forever.
    i += std::max<std::size_t>(n, 1);
  }
  return cells;
}

}  // namespace

CompletionPopupLayout completion_popup_layout(LayoutRect area, float caret_x, float caret_y, float line_height,
                                              std::uint64_t item_count, std::uint64_t selected) {
  CompletionPopupLayout out;
  out.rows = std::min(item_count, kCompletionVisibleRows);
  // Puts the selection in the bottom row once it lies beyond the first page: 25 items with item 12
  // selected give 10 rows starting at item 3. The selection must be below the item count, because
  // drawing indexes the items from this row on.
  if (selected >= out.rows) out.first_row = selected - out.rows + 1;
  const float height = static_cast<float>(out.rows) * kCompletionRowHeight;
  const float width = std::min(kCompletionWidth, area.width);
  const float area_bottom = area.y + area.height;
  float y = caret_y + line_height;
  // Flips above the caret line only if the whole box fits there. With an area from 0 to 400, a
  // caret at 300, line height 20 and 10 rows, the box would end at 540, so it moves up to 80.
  if (y + height > area_bottom && caret_y - height >= area.y) y = caret_y - height;
  // When neither side has room the box slides over the caret line. The inner max keeps the upper
  // bound from dropping below the lower one, which std::clamp requires.
  y = std::clamp(y, area.y, std::max(area.y, area_bottom - height));
  const float x = std::clamp(caret_x, area.x, std::max(area.x, area.x + area.width - width));
  out.box = {x, y, width, height};
  return out;
}

std::optional<CompletionPopupLayout> completion_popup_geometry(const EditorState& s) {
  const CompletionPopup& popup = s.lsp_editor.completion;
  if (!popup.shown || popup.items.empty()) return std::nullopt;
  // Placed from the caret as the text view draws it: below the tab strip,
  // past the gutter.
  const auto view = active_editor_viewport_rect(s);
  if (!view) return std::nullopt;
  const LayoutRect area = *view;
  const DocumentState& d = s.document;
  // A missing line reads as empty, which puts the popup at the start of the text.
  const std::string line = piece_table_line_bytes(d.buffer, d.caret.line).value_or(std::string());
  const float lh = s.editor_font.line_height;
  const float caret_x = area.x + editor_text_inset(s) +
                        static_cast<float>(cells_before(line, d.caret.column)) * s.editor_font.cell_width - d.scroll_x;
  const float caret_y = area.y + static_cast<float>(d.caret.line) * lh - d.scroll_y;
  return completion_popup_layout(area, caret_x, caret_y, lh, popup.items.size(), popup.selected);
}

void draw_completion_popup(EditorState& s, gfx::RenderTarget& target) {
  const CompletionPopup& popup = s.lsp_editor.completion;
  if (!s.editor_font.format) return;
  const auto geometry = completion_popup_geometry(s);
  if (!geometry) return;
  const CompletionPopupLayout& l = *geometry;
  const gfx::RectF box{l.box.x, l.box.y, l.box.x + l.box.width, l.box.y + l.box.height};
  BrushCache& brushes = s.render.brushes;
  auto brush = [&](gfx::ColorF c) { return get_brush(brushes, target, c); };
  auto bg = brush(kBackground), border = brush(kBorder), label = brush(kLabel), detail = brush(kDetail),
       selected = brush(kSelected), white = brush(kWhite);
  // Checked before the clip is pushed, so leaving here cannot unbalance the clip stack.
  if (!bg || !border || !label || !detail || !selected || !white) return;
  const gfx::TextFormat& format = *s.editor_font.format;
  target.push_axis_aligned_clip(box, gfx::AntialiasMode::Aliased);
  target.fill_rectangle(box, **bg);
  for (std::uint64_t r = 0; r < l.rows; ++r) {
    const std::uint64_t i = l.first_row + r;
    const lsp::CompletionItem& item = popup.items[i];
    const float top = box.top + static_cast<float>(r) * kCompletionRowHeight;
    const gfx::RectF row{box.left, top, box.right, top + kCompletionRowHeight};
    const bool is_selected = i == popup.selected;
    if (is_selected) target.fill_rectangle(row, **selected);
    const gfx::RectF text{row.left + kPadding, row.top + 2, row.right - kPadding, row.bottom};
    target.draw_text(std::string_view(item.label), format, text, is_selected ? **white : **label,
                     gfx::DrawTextOptions::Clip);
    if (item.detail && !item.detail->empty()) {
      // The detail starts two cells after the label: 9 characters at cell width 8 give 11 × 8 =
      // 88. A label that fills the row leaves no room and the detail is dropped.
      const float after = static_cast<float>(utf8_char_count(item.label) + 2) * s.editor_font.cell_width;
      const gfx::RectF rest{text.left + after, text.top, text.right, text.bottom};
      if (rest.right > rest.left)
        target.draw_text(std::string_view(*item.detail), format, rest, is_selected ? **white : **detail,
                         gfx::DrawTextOptions::Clip);
    }
  }
  target.pop_axis_aligned_clip();
  // Drawn after the clip is gone, as the stroke straddles the box edge and its outer half would be
  // cut off.
  target.draw_rectangle(box, **border, 1.0f);
}

}  // namespace kelvra
