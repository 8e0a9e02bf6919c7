#include "app/render/editor_view.h"

namespace kelvra {

// The text view joins with the line cache; until then the content stays the
// workbench's background.
void draw_editor_view(EditorState&, platform::gfx::RenderTarget&, LayoutRect) {}

}  // namespace kelvra
