#pragma once
// The model editor's drawing: a scrolling column of controls over a fixed
// footer with the save and test buttons. It records the regions the press
// and move handlers read and corrects the scroll offset.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gfx/render_target.h"

namespace kelvra {

struct EditorState;
namespace gfx = platform::gfx;

void draw_ai_model_form(EditorState& state, gfx::RenderTarget& target, float x, float y, float width, float height,
                        const gfx::Brush& text_brush);

// The API key as shown: itself, or one bullet per character.
std::string shown_api_key(std::string_view key, bool show);

}  // namespace kelvra
