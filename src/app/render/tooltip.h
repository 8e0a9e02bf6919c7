#pragma once
// The hover tooltip: a rounded box with the text next to the pointer, kept
// inside the window.
#include <optional>
#include <string_view>

#include "platform/gfx/render_target.h"
#include "platform/gfx/text.h"

namespace kelvra {

// The box for a text of (text_width, text_height) at pointer (mx, my) in a
// window of W × H: (x, y, width, height).
platform::gfx::RectF tooltip_box(float text_width, float text_height, float mx, float my, float W, float H);

// Draws `text` (nothing when empty); any failure leaves the tooltip out.
void draw_tooltip(platform::gfx::RenderTarget& target, platform::gfx::TextFactory& factory,
                  const platform::gfx::TextFormat& format, std::string_view text, float mx, float my, float W,
                  float H);

}  // namespace kelvra
