#pragma once
// The menu bar's open drop-down and the four context menus, drawn over
// everything else. Light menus (drop-downs, tree menus) label in the dark
// text colour; the tab and activity menus are dark with light labels.
#include <optional>
#include <string>
#include <vector>

#include "app/menu_bar.h"
#include "platform/gfx/render_target.h"

namespace kelvra {

struct EditorState;

// The open menu copied out of the bar for one frame; index none: nothing open.
struct MenuDropdown {
  std::optional<std::uint64_t> index;
  float title_x = 0;
  std::string title;
  std::vector<MenuItem> items;
  float width = 220;
  std::uint8_t open = 0;
};

MenuDropdown open_menu_model(const std::vector<Menu>& menus, const std::vector<float>& title_positions,
                             std::optional<std::uint64_t> open_index);
// max(widest label + accelerator + 24, then + 48, 160); 220 without items
// that count. `factory` may be null: nothing measures then.
float menu_dropdown_width(platform::gfx::TextFactory* factory, const std::vector<MenuItem>& items);
float menu_dropdown_height(const std::vector<MenuItem>& items);
void draw_menu_dropdown(EditorState& state, platform::gfx::RenderTarget& target, float x, float y,
                        const MenuDropdown& model);
// The frame's step: copy, measure (the width goes back into the bar for the
// hit test), draw.
void draw_open_menu_dropdown(EditorState& state, platform::gfx::RenderTarget& target);

void draw_tree_blank_menu(EditorState& state, platform::gfx::RenderTarget& target);
void draw_tree_node_menu(EditorState& state, platform::gfx::RenderTarget& target);
void draw_tab_menu(EditorState& state, platform::gfx::RenderTarget& target);
void draw_activity_menu(EditorState& state, platform::gfx::RenderTarget& target);
// Menu 1..4 as the frame numbers them.
void draw_context_menu(EditorState& state, platform::gfx::RenderTarget& target, int menu);

}  // namespace kelvra
