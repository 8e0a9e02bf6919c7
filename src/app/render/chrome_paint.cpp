/*
 * Each drawing step asks the shared caches for its brush or text format at the moment of drawing
 * and returns quietly if it gets none, so callers need no error handling. Field text builds on the
 * measuring and plain text steps.
 */
#include "app/render/chrome_paint.h"

#include <algorithm>

namespace kelvra {

void ChromePainter::fill(gfx::RectF rect, gfx::ColorF color) {
  if (auto brush = get_brush(context.brushes, target, color)) target.fill_rectangle(rect, **brush);
}

void ChromePainter::fill_rounded(gfx::RectF rect, float radius, gfx::ColorF color) {
  if (auto brush = get_brush(context.brushes, target, color))
    target.fill_rounded_rectangle({rect, radius, radius}, **brush);
}

void ChromePainter::outline(gfx::RectF rect, gfx::ColorF color) {
  if (auto brush = get_brush(context.brushes, target, color)) target.draw_rectangle(rect, **brush, 1.0f);
}

void ChromePainter::text(std::string_view utf8, float size, std::uint32_t weight, TextAlign align, gfx::RectF box,
                         gfx::ColorF color) {
  if (utf8.empty()) return;
  auto format = get_text_format(context.formats, size, weight, static_cast<std::uint8_t>(align), 2);
  // Both the lookup and the pointer it yields are checked, since the call below dereferences
  // twice.
  if (!format || !*format) return;
  auto brush = get_brush(context.brushes, target, color);
  if (!brush) return;
  target.draw_text(utf8, **format, box, **brush);
}

float ChromePainter::field_text(std::string_view utf8, float size, std::uint32_t weight, gfx::RectF box,
                                gfx::ColorF color, bool keep_end) {
  if (utf8.empty()) return 0;
  const float w = measure(utf8, size, weight).value_or(0.0f);
  // With keep_end, a 130 wide text in a 100 wide box moves left by 32, so its end lies 2 inside
  // the right edge.
  const float shift = keep_end ? std::max(0.0f, w + 2 - box.width()) : 0.0f;  // 2: the caret's room
  // Laid out far wider than the text, so it stays on one line.
  const gfx::RectF line{box.left - shift, box.top, box.left - shift + w + box.width() + 64, box.bottom};
  // A width of 0 may mean that measuring failed, so it takes the clipped path instead of counting
  // as a fit.
  if (shift == 0 && w > 0 && w <= box.width()) {  // it fits: nothing to clip
    text(utf8, size, weight, TextAlign::Leading, line, color);
    return shift;
  }
  target.push_axis_aligned_clip(box, gfx::AntialiasMode::Aliased);
  text(utf8, size, weight, TextAlign::Leading, line, color);
  // Reached even when text() draws nothing, which keeps push and pop paired.
  target.pop_axis_aligned_clip();
  return shift;
}

void ChromePainter::icon(IconId id, float x, float y, float size, gfx::ColorF color) {
  if (auto brush = get_brush(context.brushes, target, color))
    draw_glyph_icon(icons, context.brushes, target, id, x, y, size, size, **brush);
}

std::optional<float> ChromePainter::measure(std::string_view utf8, float size, std::uint32_t weight) {
  if (!context.formats.factory) return std::nullopt;
  return measure_text_width(*context.formats.factory, utf8, size, weight);
}

}  // namespace kelvra
