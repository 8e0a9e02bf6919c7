#pragma once
// The end of a frame: EndDraw, and what a failed one costs. A failed frame is
// dropped and the whole window marked; it is retried at once three times,
// then the retries pause until something else repaints. A lost target, or one
// that keeps failing, is made anew with its brushes, formats and icons.
#include "platform/gfx/types.h"

namespace kelvra {

struct EditorState;

// Ends the pass on the window's target (none: counts as a good frame).
void end_frame(EditorState& state);

// After a failed EndDraw: full repaint, streak + 1 (saturating at 255), and
// an immediate retry while the streak is at most 3.
void record_end_draw_failure(EditorState& state);

// The automatic retries have paused: the full repaint a failure left behind
// is no reason for the tick to repaint.
bool repaint_paused(const EditorState& state);

// Whether the tick's pending damage asks for a frame: while the retries are
// paused only new repaint requests do.
bool damage_wants_frame(const EditorState& state);

// Drops every device resource and makes the target anew; when that fails the
// window is left without one and the next frame tries again.
void rebuild_render_target(EditorState& state);

// Makes the brushes, text-format presets and icons for a new target.
void load_device_resources(EditorState& state);

}  // namespace kelvra
