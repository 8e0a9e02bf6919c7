#pragma once
// The window's chrome, drawn by the frame in its pass order: the title bar,
// the activity bar, the status bar and the account menu. Each takes its
// rectangle from the window layout, its brushes and text formats from the
// render context, and writes only its caches and hit positions into the state.
// An element whose brush or text format cannot be made is left out.

namespace kelvra {

namespace platform::gfx {
class RenderTarget;
}
struct EditorState;
struct IconCache;

void draw_title_bar(EditorState& state, platform::gfx::RenderTarget& target);
void draw_activity_bar(EditorState& state, platform::gfx::RenderTarget& target);
void draw_status_bar(EditorState& state, platform::gfx::RenderTarget& target);
void draw_account_menu(EditorState& state, platform::gfx::RenderTarget& target);

// The icon geometries the chrome draws with.
IconCache& chrome_icons(EditorState& state);

}  // namespace kelvra
