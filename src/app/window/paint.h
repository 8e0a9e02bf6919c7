#pragma once
// The window's render target and the frame that stands in until the real one
// draws: the client area cleared to white.
#include <cstdint>

#include "base/error.h"

namespace kelvra {

struct EditorState;

// Makes the window's render target at its client size × scale when there is
// none yet; the old target is kept when that fails.
Result<void> init_render_target(EditorState& state);
// Clears the client area to white and ends the frame; the damage is cleared
// when the frame ended normally.
void clear_frame_white(EditorState& state);

}  // namespace kelvra
