#pragma once
// How much of the window a frame repaints: repaint requests and snapshot
// differences become damage rectangles, the tab-strip scroll and the sidebar
// slide advance one step, and a drawing frame clips to the damage or paints
// only the open context menus.
#include <cstdint>
#include <vector>

#include "app/repaint_requests.h"
#include "app/window_layout.h"
#include "base/clock.h"
#include "platform/gfx/render_target.h"

namespace kelvra {

struct EditorState;
struct DirtyRectList;

// The frame's regions in DIPs, from the layout (hidden parts count 0).
struct FrameRegions {
  float top = 0, status = 0, available = 0, left = 0;
  float tab_strip = 0;  // 30 when tabs are open and the active one is not a welcome tab
  LayoutRect activity, sidebar, central, right, status_bar, bottom;
  // The workbench column below the tab strip: where the editor lives.
  LayoutRect editor;
};

FrameRegions frame_regions(const EditorState& state);

// The cell the caret is drawn in: viewport x + the text inset + display
// columns × cell width − horizontal scroll; one line high, 2 wide.
LayoutRect caret_cell_rect(const EditorState& state, const FrameRegions& regions);

// Whether the frame being drawn repaints any of `rect`: parts it does not
// repaint keep last frame's pixels, so their drawing can be left out.
bool damage_touches(const EditorState& state, const LayoutRect& rect);

// Turns the requests into damage; kind 9 or 11 makes a full repaint.
void damage_from_requests(EditorState& state, const FrameRegions& regions,
                          const std::vector<RepaintRequest>& requests);

// What collect_damage asks of the window: another frame soon.
struct DamageOutcome {
  bool invalidate = false;
};

// Requests, the two animations, the snapshot comparison and the change class,
// in that order.
DamageOutcome collect_damage(EditorState& state, SteadyTime now);

// Damage lies only in open context menus.
bool only_context_menus_damaged(const EditorState& state);

// Draws the open context menus, each under its own clip, and ends the frame.
void draw_context_menu_fast_path(EditorState& state, platform::gfx::RenderTarget& target);

// Right after BeginDraw of a partial frame, before its clip: moves the text
// view's pixels as the damage step planned, or, where the target cannot,
// damages the whole view instead.
void move_editor_pixels(EditorState& state, platform::gfx::RenderTarget& target);

// Right after BeginDraw of a partial frame: one rectangle is an axis-aligned
// clip, several a layer with their union as its mask (the bounding box when
// that cannot be made). Records what was pushed in the frame state.
void push_damage_clip(EditorState& state, platform::gfx::RenderTarget& target);
void pop_damage_clip(EditorState& state, platform::gfx::RenderTarget& target);

}  // namespace kelvra
