#pragma once
// The command palette's box: the query line and up to 15 filtered commands,
// scrolled so that the selected row is among them.
namespace kelvra {

namespace platform::gfx {
class RenderTarget;
}
struct EditorState;

inline constexpr float kPaletteWidth = 600;

// Height of the box for `rows` drawn rows: 40 + 36 per row + 16.
float command_palette_height(unsigned long long rows);
void draw_command_palette(EditorState& state, platform::gfx::RenderTarget& target, float x, float y);

}  // namespace kelvra
