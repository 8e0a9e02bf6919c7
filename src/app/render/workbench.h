#pragma once
// The workbench column: its background, the tab strip and the active tab's
// content (editor view, previews, terminal, sandbox panel, browser address
// bar, files view or the new-tab cards).
#include <cstddef>
#include <string_view>

#include "app/window_layout.h"
#include "platform/gfx/render_target.h"

namespace kelvra {

struct EditorState;

void draw_workbench(EditorState& s, platform::gfx::RenderTarget& target, LayoutRect column);

// The files view stands in for the new-tab page (or an empty tab list) while
// its flag is set.
bool files_view_shown(const EditorState& s);

// The five new-tab cards: left edge, width and the first card's top; drawn
// only when `drawn` (a panel and an area of at least 80 DIPs).
struct NewTabCards {
  float left = 0, width = 0, first_top = 0;
  bool drawn = false;
};
inline constexpr float kNewTabCardHeight = 64, kNewTabCardPitch = 76;
NewTabCards new_tab_cards_geometry(const EditorState& s);
inline constexpr std::size_t kNewTabCardCount = 5;
// The key a card prints under its label ("Ctrl Alt E"); empty when none.
std::string_view new_tab_card_shortcut(std::size_t card);
void draw_new_tab_cards(EditorState& s, platform::gfx::RenderTarget& target);

}  // namespace kelvra
