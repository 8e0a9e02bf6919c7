#pragma once
// The browser tab's address bar over its page: back, forward and reload
// buttons and the pill-shaped address box, and the new-tab page's address
// box above its cards. Both leave their rectangles for the mouse handlers.
#include "platform/gfx/render_target.h"

namespace kelvra {

struct EditorState;

inline constexpr float kBrowserBarHeight = 42;

// (x, y, width, height) is the browser tab's content; the bar takes its top
// 42 units and the page area below is filled white.
void draw_browser_address_bar(EditorState& state, platform::gfx::RenderTarget& target, float x, float y, float width,
                              float height);

// The new-tab page's box, above the first card when there is room.
void draw_new_tab_address_box(EditorState& state, platform::gfx::RenderTarget& target);

}  // namespace kelvra
