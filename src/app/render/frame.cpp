#include "app/render/frame.h"

#include <memory>

#include "app/editor_state.h"
#include "app/render/damage.h"
#include "app/render/draw_helpers.h"
#include "app/render/end_of_frame.h"
#include "app/render/layout_records.h"
#include "app/render/panels.h"
#include "app/render/press_areas.h"
#include "app/render/renderer_hooks.h"
#include "base/log.h"

namespace kelvra {

namespace {
constexpr const char* kRender = "kelvra_win32::render";

// Title bar, activity bar, agent sidebar, the reply time-out check. A part
// the frame does not repaint keeps its pixels and the areas it recorded.
void draw_chrome(EditorState& s, gfx::RenderTarget& target) {
  RendererHooks& hooks = renderer_hooks();
  const WindowLayout& l = s.layout;
  const LayoutRect title{0, 0, l.width, l.title_bar_height};
  if (l.title_bar_shown && damage_touches(s, title)) hooks.title_bar(s, target);
  const FrameRegions r = frame_regions(s);
  if (l.activity_bar_shown && damage_touches(s, r.activity)) hooks.activity_bar(s, target);
  if (!l.sidebar_shown || l.sidebar_width < 1 || r.available < 1) {
    forget_press_areas(s, PressPart::AgentSidebar);
  } else if (damage_touches(s, r.sidebar)) {
    forget_press_areas(s, PressPart::AgentSidebar);
    hooks.agent_sidebar(s, target, r.sidebar);
  }
  hooks.reply_timeout_check(s);
}
}  // namespace

void render_frame(EditorState& s) {
  if (s.display.client_width_dips == 0 || s.display.client_height_dips == 0) return;
  if (s.power.frozen && s.display.window_minimized) return;
  KLOG_TRACE(kRender, "render() start",
             {{"win_w", s.display.client_width_dips}, {"win_h", s.display.client_height_dips}});
  if (s.render.target.empty() && init_render_target(s)) load_device_resources(s);

  renderer_hooks().prepare_editor_text(s);
  update_layout_records(s);
  collect_damage(s, clock().steady_now());

  if (s.dirty_rects.rects.empty() && !s.dirty_rects.full_repaint) {
    store_render_snapshot(s);
    return;
  }
  if (only_context_menus_damaged(s)) {
    if (!s.render.target.empty()) draw_context_menu_fast_path(s, *s.render.target.target);
    return;
  }
  if (s.render.target.empty()) return;  // the damage waits for a target

  // Our own reference for the whole pass: a rebuild may replace the slot's.
  const std::shared_ptr<gfx::RenderTarget> target = s.render.target.target;
  target->begin_draw();
  if (s.dirty_rects.full_repaint)
    target->clear({1.0f, 1.0f, 1.0f, 1.0f});
  else {
    move_editor_pixels(s, *target);
    push_damage_clip(s, *target);
  }

  draw_chrome(s, *target);
  if (!draw_panels_and_overlays(s, *target)) {
    // Without ink nothing of the panels was drawn: the pass still ends, but
    // as a failure, so the half-drawn frame is never shown.
    target->inject_end_draw_failure(gfx::E_FAIL);
  } else {
    renderer_hooks().place_ime_windows(s);
  }
  end_frame(s);
}

}  // namespace kelvra
