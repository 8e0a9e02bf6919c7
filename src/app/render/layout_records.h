#pragma once
// Geometry the frame computes early in every frame, also frames that draw
// nothing, so that the input code hit-tests exactly what was drawn: the tab
// strip's records and the menu titles' widths and positions.
#include <span>
#include <string>
#include <vector>

#include "app/render/frame_state.h"
#include "platform/gfx/text.h"

namespace kelvra {

struct EditorState;

// Tabs of width clamp((S − 8 − 36) / n − 2, 80, 200) two apart, close button
// 16 wide at the tab's right end; S is the strip's own width and 36 the room
// of its "+", so tabs that fit are all whole in view.
std::vector<TabStripRecord> tab_strip_records(std::size_t tab_count, float strip_width);

// Widths (when stale): measured at 13 DIPs + 16, or 13 per non-ASCII and 8
// per ASCII character + 16 when measuring fails. Positions: from x 8, each
// title after the previous one (60 for a title without a width).
void update_menu_title_layout(MenuTitleLayout& layout, std::span<const std::string> titles,
                              platform::gfx::TextFactory* factory);

// Both, for the window's state (the tab records only while the strip shows).
void update_layout_records(EditorState& state);

}  // namespace kelvra
