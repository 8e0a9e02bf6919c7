#pragma once
// Helpers the frame and the panel renderers share: the window's render
// target, a 1-px outline of four fills, a text width without the text
// service, and the snapshot the next frame compares against.
#include <string_view>

#include "base/error.h"
#include "platform/gfx/render_target.h"

namespace kelvra {

struct EditorState;
struct RenderSnapshot;

// Makes the window's render target at DPI 96 × scale and pixel size = client
// size × scale, replacing the old one; the old target stays when that fails.
Result<void> init_render_target(EditorState& state);

// (x, y, w, 1), (x, y + h − 1, w, 1), (x, y, 1, h), (x + w − 1, y, 1, h).
void outline_rect(platform::gfx::RenderTarget& target, float x, float y, float w, float h,
                  const platform::gfx::Brush& brush);

// 6 per character below U+0080, 11 for every other character.
float estimate_text_width(std::string_view utf8);

// The values the next frame compares against.
RenderSnapshot take_render_snapshot(const EditorState& state);
void store_render_snapshot(EditorState& state);

}  // namespace kelvra
