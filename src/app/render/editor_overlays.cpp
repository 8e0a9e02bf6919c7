/*
 * Draws what lies over the editor text: zigzag underlines for problems and the scrollbars. A
 * problem's position is first turned into display columns, then into a horizontal span cut to the
 * visible area, then into short fills. The scrollbars get their tracks and thumbs from metrics
 * built out of the document's scroll state, font and longest line. Brushes come from the shared
 * cache, and a shape whose brush cannot be made is skipped.
 */
#include "app/render/editor_overlays.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/editor/viewport.h"
#include "app/editor_state.h"
#include "app/render/damage.h"
#include "app/render/line_cache.h"
#include "render/brush_cache.h"

namespace kelvra {

namespace gfx = platform::gfx;

namespace {
constexpr gfx::ColorF kError{0.9f, 0.25f, 0.25f, 1}, kWarning{0.9f, 0.75f, 0.2f, 1}, kInformation{0.35f, 0.6f, 0.95f, 1},
    kHint{0.55f, 0.55f, 0.55f, 1};
constexpr gfx::ColorF kTrack{0.5f, 0.5f, 0.5f, 0.08f};

gfx::RectF corners(const LayoutRect& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }

// Segments of a zigzag: ceil(width / half a column), saturating; NaN gives 0.
std::int32_t zigzag_segments(float width, float column_width) {
  const float n = std::ceil(width / (column_width * 0.5f));
  // Written as a negation so that NaN, as from 0 / 0, also ends here. A width of 20 with columns
  // of 8 gives 20 / 4 = 5 segments.
  if (!(n >= 1)) return 0;
  // This is the largest float below 2^31; converting anything larger to a 32-bit integer would be
  // undefined.
  if (n >= 2147483520.0f) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(n);
}

// Dragging wins over hovering. Axis 0 is the vertical thumb and 1 the horizontal one; a value
// matching neither leaves both at the resting alpha.
float thumb_alpha(std::uint8_t axis, std::uint8_t dragged, std::uint8_t hovered) {
  if (dragged == axis) return 0.6f;
  if (hovered == axis) return 0.5f;
  return 0.35f;
}
}  // namespace

gfx::ColorF problem_colour(std::uint8_t severity) {
  switch (severity) {
    case 1: return kError;
    case 2: return kWarning;
    case 3: return kInformation;
    default: return kHint;
  }
}

// Problem positions count from 1 in UTF-16 units, while the result counts display columns from 0.
// In ASCII text, characters 5 to 8 become columns 4 to 7. A problem that ends on a later line runs
// to the end of this one, or covers one column if the text is not at hand.
UnderlineColumns problem_columns(const ProblemEntry& p, const std::string* text) {
  const std::uint64_t start_units = p.start_character == 0 ? 0 : p.start_character - 1;
  // Requiring the end to lie after the start also ensures it is at least 1, so subtracting 1 below
  // cannot wrap around.
  const bool same_line_end = p.end_line == p.start_line && p.end_character > p.start_character;
  UnderlineColumns u;
  if (text) {
    u.start = display_columns_before(*text, byte_of_utf16_units(*text, start_units));
    u.end = same_line_end ? display_columns_before(*text, byte_of_utf16_units(*text, p.end_character - 1))
                          : display_columns(*text);
  } else {
    u.start = start_units;
    u.end = same_line_end ? p.end_character - 1 : start_units + 1;
  }
  // An empty range still gets one column, so the problem stays visible.
  u.end = std::max(u.end, u.start + 1);
  return u;
}

void draw_problem_underlines(EditorState& s, gfx::RenderTarget& target, const std::vector<ProblemEntry>& problems,
                             std::uint64_t line, const std::string* text, const UnderlineRow& row) {
  for (const ProblemEntry& p : problems) {
    const std::uint64_t start_line = p.start_line == 0 ? 0 : p.start_line - 1;
    // A problem spanning several lines is underlined on its first line alone.
    if (start_line != line) continue;
    const UnderlineColumns u = problem_columns(p, text);
    const float x_start = row.origin_x + static_cast<float>(u.start) * row.column_width;
    const float x_end = row.origin_x + static_cast<float>(u.end) * row.column_width;
    if (x_start >= row.area_right || x_end <= row.area_left) continue;
    const float left = std::max(x_start, row.area_left), right = std::min(x_end, row.area_right);
    const std::int32_t n = zigzag_segments(right - left, row.column_width);
    if (n < 1) continue;
    auto brush = get_brush(s.render.brushes, target, problem_colour(p.severity));
    if (!brush) continue;
    // Stretches the segments to fill the span exactly: 100 to 120 with columns of 8 gives 5
    // segments of 4.
    const float step = (right - left) / static_cast<float>(n);
    for (std::int32_t k = 0; k < n; ++k) {
      const float y = row.bottom - (k % 2 == 0 ? 3.0f : 1.0f);
      const float x0 = left + step * static_cast<float>(k);
      // The extra half unit overlaps the next segment and hides seams between them.
      target.fill_rectangle({x0, y, left + step * static_cast<float>(k + 1) + 0.5f, y + 1}, **brush);
    }
  }
}

ScrollMetrics editor_view_scroll_metrics(EditorState& s, LayoutRect content) {
  DocumentState& d = s.document;
  const float lh = s.editor_font.line_height;
  // At least one line height is passed, so a very low content area still asks for a visible line.
  const VisibleLines v = visible_lines(d.scroll_y, lh, std::max(lh, content.height), d.buffer.line_count);
  ScrollContent c;
  c.line_height = lh;
  c.char_width = s.editor_font.cell_width;
  c.line_count = std::max<std::uint64_t>(d.buffer.line_count, 1);
  // Refreshes the document's longest line from the visible range, which is why the state is not
  // const here.
  c.longest_line_chars = refresh_longest_line(d, v.first, v.end);
  c.scroll_y = d.scroll_y;
  c.scroll_x = d.scroll_x;
  c.text_inset = editor_text_inset(s);
  return editor_scroll_metrics(c, content);
}

void draw_editor_scrollbars(EditorState& s, gfx::RenderTarget& target, LayoutRect content) {
  if (s.active_tab < s.tabs.size()) {
    const TabKind kind = s.tabs[s.active_tab].kind;
    // Other tab kinds get no editor scrollbars; with no valid active tab they are still drawn.
    if (kind != TabKind::Document && kind != TabKind::Welcome) return;
  }
  const ScrollMetrics m = editor_view_scroll_metrics(s, content);
  if (!m.vertical_track && !m.horizontal_track) return;
  if (auto track = get_brush(s.render.brushes, target, kTrack)) {
    if (m.vertical_track) target.fill_rectangle(corners(*m.vertical_track), **track);
    if (m.horizontal_track) target.fill_rectangle(corners(*m.horizontal_track), **track);
  }
  const auto thumb = [&](const std::optional<LayoutRect>& rect, std::uint8_t axis) {
    if (!rect) return;
    const gfx::ColorF colour{0.62f, 0.62f, 0.66f, thumb_alpha(axis, s.scrollbar_drag_axis, s.scrollbar_hover_axis)};
    if (auto brush = get_brush(s.render.brushes, target, colour)) target.fill_rectangle(corners(*rect), **brush);
  };
  // Thumbs come after the tracks so they lie on top.
  thumb(m.vertical_thumb, 0);
  thumb(m.horizontal_thumb, 1);
}

}  // namespace kelvra
