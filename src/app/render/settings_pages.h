#pragma once
// The models page (cards, or the model editor under its back button) and the
// memory page (switches, scopes, entries) of the settings tab.
#include <cstdint>
#include <string>

#include "platform/gfx/render_target.h"

namespace kelvra {

struct EditorState;
namespace gfx = platform::gfx;

void draw_models_page(EditorState& state, gfx::RenderTarget& target, float L, float M, float K, float page_height,
                      const gfx::Brush& text_brush);
void draw_memory_page(EditorState& state, gfx::RenderTarget& target, float L, float M, float K, float H);

// "{}月{}日 {:02}:{:02}" in local time; "暂无" for 0; "未知" out of range.
std::string memory_update_date(std::uint64_t unix_seconds);

}  // namespace kelvra
