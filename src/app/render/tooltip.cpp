/*
 * Measures the text, places a padded box near the pointer and paints both, but not before the
 * layout and both brushes exist, so a failure leaves no half-drawn tooltip.
 */
#include "app/render/tooltip.h"

#include <algorithm>

namespace kelvra {

namespace gfx = platform::gfx;

gfx::RectF tooltip_box(float text_width, float text_height, float mx, float my, float W, float H) {
  const float bw = text_width + 16, bh = text_height + 8;
  float x = mx + 14, y = my + 18;
  // Too far right, the box flips to the pointer's left: with W = 800, mx = 780 and a width of 116
  // it starts at 650. Too low, it is pushed up against the bottom edge.
  if (x + bw > W) x = std::max(mx - 14 - bw, 0.0f);
  if (y + bh > H) y = std::max(H - bh, 0.0f);
  return {x, y, x + bw, y + bh};
}

void draw_tooltip(gfx::RenderTarget& target, gfx::TextFactory& factory, const gfx::TextFormat& format,
                  std::string_view text, float mx, float my, float W, float H) {
  if (text.empty()) return;
  auto layout = factory.create_text_layout(text, format, 10000, 1000);
  if (!layout || !*layout) return;
  const gfx::TextMetrics m = (*layout)->metrics();
  const gfx::RectF box = tooltip_box(m.width, m.height, mx, my, W, H);
  auto fill = target.create_solid_color_brush({40 / 255.0f, 44 / 255.0f, 52 / 255.0f, 230 / 255.0f});
  auto ink = target.create_solid_color_brush({220 / 255.0f, 220 / 255.0f, 220 / 255.0f, 1});
  if (!fill || !ink) return;
  target.fill_rounded_rectangle({box, 4, 4}, **fill);
  target.draw_text(text, format, {box.left + 8, box.top + 4, box.right - 8, box.bottom - 4}, **ink);
}

}  // namespace kelvra
