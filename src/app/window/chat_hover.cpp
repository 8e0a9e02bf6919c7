/*
 * Keeps track of what the pointer is over in the AI panel and the agent sidebar, and advances the
 * fades that follow from it. hover_ai_panel compares the pointer with the recorded hit rectangles
 * and stores the result in the editor state; step_ai_panel_fades reads those hover fields on each
 * step. Both damage the panel or the sidebar column only when something in it changed.
 */
#include "app/window/chat_hover.h"

#include <algorithm>
#include <vector>

#include "ai_panel/panel_input.h"
#include "app/editor_state.h"
#include "app/render/ai_panel_view.h"
#include "app/render/damage.h"
#include "app/window/mouse/regions.h"

namespace kelvra {

namespace {

template <class T>
bool set_if_changed(T& field, const T& value) {
  if (field == value) return false;
  field = value;
  return true;
}

bool hover_panel(EditorState& s, float x, float y) {
  AiPanel& p = s.ai;
  const auto area = s.chat_view.panel_rect;
  // Left and top edges count as inside, right and bottom do not. Outside, the locals keep their
  // empty values, so the assignments below clear any old hover.
  const bool in = area && x >= area->left && x < area->right && y >= area->top && y < area->bottom;
  std::optional<std::uint64_t> region;
  std::optional<std::size_t> control, attachment;
  bool apply = false;
  if (in) {
    // The first matching region wins, whereas the attachment loop below has no break and keeps the
    // last match.
    for (std::size_t i = 0; i < p.hover_regions.size(); ++i)
      if (hit_contains(p.hover_regions[i], x, y)) {
        region = i;
        break;
      }
    // These numbers also index hover_fades when step_ai_panel_fades runs, so they must stay in
    // step with that array.
    if (p.model_button && hit_contains(*p.model_button, x, y)) control = 1;
    else if (p.send_button && hit_contains(*p.send_button, x, y)) control = 2;
    // With the panel's left edge at 300, a pointer at 310 is tested as 10.
    for (const HitRect& r : p.attachment_hits)  // relative to the panel
      if (hit_contains(r, x - area->left, y - area->top)) attachment = r.id;
    apply = p.apply_code_button && hit_contains(*p.apply_code_button, x, y);
  }
  bool changed = set_if_changed(p.hovered_region, region);
  // The call stands to the left of the ||, so the field is updated even when an earlier one has
  // already changed.
  changed = set_if_changed(p.hovered_control, control) || changed;
  changed = set_if_changed(p.hovered_attachment, attachment) || changed;
  changed = set_if_changed(p.apply_code_hovered, apply) || changed;
  if (changed && area) push_dirty_rect(s.dirty_rects, area->left, area->top, area->width(), area->height(), 4);
  return changed;
}

bool hover_sidebar(EditorState& s, float x, float y) {
  AgentSidebarRecords& rec = s.agent_sidebar;
  const LayoutRect column = frame_regions(s).sidebar;
  const bool in = s.layout.sidebar_shown && in_rect(column, x, y);
  bool button = false;
  std::optional<std::size_t> tab, close, stored;
  if (in) {
    button = rec.new_button && in_rect(*rec.new_button, x, y);
    for (const auto& h : rec.close_buttons)
      if (in_rect(h.rect, x, y)) close = h.tab;
    for (const auto& h : rec.tab_rows)
      if (in_rect(h.rect, x, y)) tab = h.tab;
    for (std::size_t i = 0; i < rec.stored.size(); ++i)
      if (in_rect(rec.stored[i].rect, x, y)) stored = i;
    if (close) tab = close;  // the row under its own close button stays lit
  }
  bool changed = set_if_changed(rec.button_hovered, button);
  changed = set_if_changed(rec.hovered_tab, tab) || changed;
  changed = set_if_changed(rec.hovered_close, close) || changed;
  changed = set_if_changed(rec.hovered_stored, stored) || changed;
  if (changed) push_dirty_rect(s.dirty_rects, column.x, column.y, column.width, column.height, 3);
  return changed;
}

}  // namespace

bool hover_ai_panel(EditorState& s, float x, float y) {
  // Stored first so that both halves run; joining the two calls with || could skip the second and
  // leave its hover stale.
  const bool panel = hover_panel(s, x, y);
  return hover_sidebar(s, x, y) || panel;
}

bool step_ai_panel_fades(EditorState& s) {
  AiPanel& p = s.ai;
  std::vector<float> fades(p.hover_fades.begin(), p.hover_fades.end());
  const std::vector<float> before = fades;
  // The separate flag is needed because value_or(0) alone cannot tell "nothing hovered" from index
  // 0.
  bool moving = step_hover_fades(fades, p.hovered_control.has_value(), p.hovered_control.value_or(0), fades.size());
  std::copy(fades.begin(), fades.end(), p.hover_fades.begin());
  const float focus = p.input_focus_fade;
  moving = step_input_focus_fade(p) || moving;
  // Damage depends on values that really changed, not on `moving`, which is only passed back to
  // the caller.
  if ((fades != before || focus != p.input_focus_fade) && s.chat_view.panel_rect) {
    const auto& a = *s.chat_view.panel_rect;
    push_dirty_rect(s.dirty_rects, a.left, a.top, a.width(), a.height(), 4);
  }

  AgentSidebarRecords& rec = s.agent_sidebar;
  // Copied beforehand because the fades are stepped in place. Comparing whole vectors also notices
  // a change in length.
  const std::vector<float> button_before = rec.button_fades, tabs_before = rec.tab_fades;
  moving = step_hover_fades(rec.button_fades, rec.button_hovered, 0, 1) || moving;
  moving = step_hover_fades(rec.tab_fades, rec.hovered_tab.has_value(), rec.hovered_tab.value_or(0), p.tabs.size()) ||
           moving;
  if (rec.button_fades != button_before || rec.tab_fades != tabs_before) {
    const LayoutRect column = frame_regions(s).sidebar;
    push_dirty_rect(s.dirty_rects, column.x, column.y, column.width, column.height, 3);
  }
  return moving;
}

}  // namespace kelvra
