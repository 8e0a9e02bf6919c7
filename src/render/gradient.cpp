/*
 * Builds the stops, then a brush from them, then fills.
 */
#include "render/gradient.h"

namespace kelvra {

void fill_linear_gradient(gfx::RenderTarget& target, gfx::RectF rect, float y0, float y1, gfx::ColorF top,
                          gfx::ColorF bottom) {
  const gfx::GradientStop stops[] = {{0.0f, top}, {1.0f, bottom}};
  auto collection = target.create_gradient_stop_collection(stops, gfx::Gamma::Gamma22, gfx::ExtendMode::Clamp);
  if (!collection || !*collection) return;
  // Both ends share one x, which makes the fade vertical; y0 and y1 may lie outside rect.
  auto brush = target.create_linear_gradient_brush({rect.left, y0}, {rect.left, y1}, *collection);
  if (!brush || !*brush) return;
  target.fill_rectangle(rect, **brush);
}

}  // namespace kelvra
