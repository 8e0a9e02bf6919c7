#pragma once
// The settings tab's frame: background, the header band with
// "← 回到应用窗口", and the page below it.
#include "app/window_layout.h"
#include "platform/gfx/render_target.h"

namespace kelvra {

struct EditorState;

// The page area below the band: x 0, full width, down to the status bar.
LayoutRect settings_page_area(const EditorState& state);
// The band's back button.
LayoutRect settings_back_button(const EditorState& state);

void draw_settings_frame(EditorState& state, platform::gfx::RenderTarget& target);

}  // namespace kelvra
