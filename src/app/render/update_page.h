#pragma once
// Drawing of the settings window's update page.
#include "app/window_layout.h"

namespace kelvra {

namespace platform::gfx {
class RenderTarget;
}

struct EditorState;

// Draws the page's two sections and its check button at x, `width` wide,
// from `top` down; returns the button's rectangle, which the settings page
// records among its button regions as the check button.
LayoutRect draw_update_page(EditorState& state, platform::gfx::RenderTarget& target, float x, float width, float top);

}  // namespace kelvra
