#pragma once
// The vertical two-colour gradient that the window's backgrounds share.
#include "platform/gfx/render_target.h"

namespace kelvra {

namespace gfx = platform::gfx;

// Fills `rect` with a gradient from `top` at (rect.left, y0) to `bottom` at
// (rect.left, y1), clamped beyond both ends. The ends are given apart from
// the rectangle so that a column can continue the window's gradient. When a
// resource cannot be made nothing is drawn.
void fill_linear_gradient(gfx::RenderTarget& target, gfx::RectF rect, float y0, float y1, gfx::ColorF top,
                          gfx::ColorF bottom);

}  // namespace kelvra
