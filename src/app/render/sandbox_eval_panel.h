#pragma once
// The sandbox evaluation tab's content: configuration before a run, the
// planner's progress, the agents at work, the scores afterwards, and the
// run log. Every draw records what a press may hit.
#include <string_view>

#include "app/window_layout.h"
#include "platform/gfx/render_target.h"

namespace kelvra {

struct EditorState;

void draw_sandbox_eval_panel(EditorState& state, platform::gfx::RenderTarget& target, LayoutRect panel);

// The last max(floor((height − 22) / 16), 1) lines of a text.
std::size_t eval_tail_line_count(float height);
// What an input box shows of its text: "…" and the last characters when it is too long.
std::string eval_input_visible_text(std::string_view text, float width, float font_size);

}  // namespace kelvra
