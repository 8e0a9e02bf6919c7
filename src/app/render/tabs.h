#pragma once
// The workbench's tab strip: one card per open tab, the drop position while a
// tab is dragged and the "+" button, whose hit rectangle it records.
#include <string>

#include "app/window_layout.h"
#include "platform/gfx/render_target.h"

namespace kelvra {

struct EditorState;

// A hover fade quantised to eighths (halves away from zero).
float quantise_tab_fade(float fade);
// The inactive title's colour at quantised fade q.
platform::gfx::ColorF inactive_tab_title_color(float q);
// What tab `index` shows as its title.

void draw_tab_strip(EditorState& s, platform::gfx::RenderTarget& target, LayoutRect strip);

}  // namespace kelvra
