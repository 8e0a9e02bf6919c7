#pragma once
// The editor text view of the active document with its problem underlines
// and scrollbars, drawn in the workbench's content rectangle.
#include "app/window_layout.h"
#include "platform/gfx/render_target.h"

namespace kelvra {

struct EditorState;

void draw_editor_view(EditorState& s, platform::gfx::RenderTarget& target, LayoutRect content);

}  // namespace kelvra
