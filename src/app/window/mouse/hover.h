#pragma once
// The pointer moving: hovers, the drags the press handlers started, and the
// delayed tooltips.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/render/title_bar.h"
#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;

void on_mouse_move(EditorState& s, platform::win::Hwnd hwnd, platform::win::WPARAM wparam,
                   platform::win::LPARAM lparam);

// The title-bar button whose column holds the point: the three window
// buttons 34 wide, the icon buttons 24 wide with the 2 DIP gap belonging to
// the button on its left, then forward and back where the bar drew them.
std::optional<TitleButton> title_zone_at(const EditorState& s, float x, float y);

// The tab body under the point (not its close button, not the "+" button).
std::optional<std::uint64_t> hit_test_tab_strip(const EditorState& s, float x, float y, float strip_left,
                                                float strip_top);
// The drop slot for a dragged tab: the first tab whose middle lies right of x.
std::uint64_t tab_drop_slot_at(const EditorState& s, float x, float content_left);

// Key and text of the hovered activity item or title-bar button.
std::optional<std::pair<std::string, std::string>> hover_tooltip_text(const EditorState& s);

// Timer steps: the activity hover fades, the bar tooltip, the tree path tooltip.
void hover_fade_step(EditorState& s);
void show_hover_tooltip(EditorState& s);
void show_tree_path_tooltip(EditorState& s);

}  // namespace kelvra
