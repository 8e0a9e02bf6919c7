/*
 * Keeps one table that ties each window part to the fields where its drawing records press
 * rectangles, and walks that table to clear a part's records, to list the rectangles held now, or
 * to list the kinds that exist. visit_part hands each field and its name to a callback, and the
 * overload sets forget and rects_of then pick the treatment by the field's type. Two small
 * wrappers mark fields whose stored rectangle differs from the area that takes a press. The clip
 * functions work without the table and cut records down to what is visible.
 */
#include "app/render/press_areas.h"

#include <algorithm>
#include <concepts>
#include <optional>
#include <type_traits>

#include "app/editor_state.h"
#include "app/settings_pages/ai_form.h"

namespace kelvra {

namespace {

// Records kept relative to the chat panel's corner (the attachment chips):
// listed in window DIPs, forgotten with the rest.
template <class V>
struct PanelRelative {
  // Both members are references into the editor state, so a wrapper must not outlive it;
  // visit_part makes one for the length of a single callback.
  V& hits;
  const std::optional<gfx::RectF>& panel;
};
template <class V>
PanelRelative<V> panel_relative(V& hits, const std::optional<gfx::RectF>& panel) {
  return {hits, panel};
}
template <class V>
void forget(PanelRelative<V>& field) {
  // The panel rectangle stays untouched here, because it has its own entry in the table and is
  // forgotten through that.
  field.hits.clear();
}
// A slider records its track; a press grabs it a little around that.
template <class R>
struct SliderZone {
  R& track;
};
template <class R>
SliderZone<R> slider_zone(R& track) {
  return {track};
}
template <class R>
void forget(SliderZone<R>& field) {
  field.track.reset();
}
// The fallback for plain fields: assigning {} empties a vector, disengages an optional and puts a
// struct back to its defaults. The wrappers need the overloads above, since a struct that holds a
// reference cannot be assigned.
template <class T>
void forget(T& field) {
  field = {};
}

// One table: what each part records, for forgetting and for listing alike.
// A drawing that records a new kind of area names it here, under its part.
template <class S, class F>
  requires std::same_as<std::remove_const_t<S>, EditorState>
void visit_part(S& s, PressPart part, F&& f) {
  // S may be const, and the callback then sees const fields, which is enough for the listings;
  // only forgetting passes a mutable state. There is no default case, so a new enumerator without
  // a case here would visit nothing.
  switch (part) {
    case PressPart::AgentSidebar: {
      auto& r = s.agent_sidebar;
      f("new conversation", r.new_button);
      f("history", r.history_button);
      f("conversation tab", r.tab_rows);
      f("close conversation", r.close_buttons);
      f("workspace", r.workspaces);
      f("stored conversation", r.stored);
      break;
    }
    case PressPart::Chat: {
      auto& p = s.ai;
      f("chat panel", s.chat_view.panel_rect);
      f("reasoning toggle", p.reasoning_toggle_hits);
      f("preview toggle", p.preview_toggle_hits);
      f("file link", p.file_link_hits);
      f("hover region", p.hover_regions);
      f("question option", p.option_hits);
      f("custom answer", p.custom_answer_hits);
      // The chips' numbers mean nothing without the panel's corner, so the wrapper carries both to
      // rects_of.
      f("attachment", panel_relative(p.attachment_hits, s.chat_view.panel_rect));
      f("code save", p.code_save_hits);
      f("mode chip", p.mode_chip_hits);
      f("context chip", p.context_chip_hits);
      f("browse folder", p.browse_folder_button);
      f("continue", p.continue_button);
      f("retry", p.retry_button);
      f("model", p.model_button);
      f("status pill", p.status_pill);
      f("send", p.send_button);
      f("apply code", p.apply_code_button);
      f("stop", p.stop_button);
      f("attach", p.attach_button);
      break;
    }
    case PressPart::Workbench: {
      f("new tab plus", s.workbench.tabs.plus_rect);
      f("new-tab address box", s.browser.new_tab.rect);
      f("new-tab card", s.workbench.card_hits);
      f("browser bar", s.browser.bar);
      f("files new file", s.workspace.new_file_button);
      f("files new folder", s.workspace.new_folder_button);
      // draw_sandbox_eval_panel clears these same fields whenever it draws; naming them here also
      // clears them for frames in which it does not run.
      auto& e = s.sandbox_eval;
      f("eval agent chip", e.agent_chip_regions);
      f("eval mode chip", e.mode_chip_regions);
      f("eval minute chip", e.minute_chip_regions);
      f("eval score", e.score_button_regions);
      f("eval topic", e.topic_box_rect);
      f("eval agent count", e.custom_count_rect);
      f("eval start", e.start_button_rect);
      f("eval stop", e.stop_button_rect);
      f("eval export", e.export_button_rect);
      f("eval again", e.again_button_rect);
      f("eval open folder", e.open_folder_button_rect);
      break;
    }
    case PressPart::MarkdownButton: f("markdown mode", s.frame.markdown_button_rect); break;
    case PressPart::Settings: {
      auto& p = s.settings_pages;
      f("settings page", p.page_rect);
      f("settings back", p.back_button_rect);
      f("settings nav", p.nav_regions);
      f("settings button", p.button_regions);
      f("settings field", p.field_regions);
      f("settings dropdown", p.dropdown_regions);
      f("settings dropdown item", p.dropdown_item_regions);
      f("settings effort chip", p.effort_chip_regions);
      f("settings format chip", p.format_chip_regions);
      f("settings api key toggle", p.api_key_toggle_rect);
      f("settings thinking toggle", p.thinking_toggle_rect);
      f("settings multimodal toggle", p.multimodal_toggle_rect);
      f("settings dev params", p.dev_params_header_rect);
      // The wrapper makes the listing report slider_press_zone of the track instead of the bare
      // track.
      f("settings temperature", slider_zone(p.temperature_slider_rect));
      f("settings top p", slider_zone(p.top_p_slider_rect));
      f("settings frequency penalty", slider_zone(p.frequency_penalty_slider_rect));
      f("settings presence penalty", slider_zone(p.presence_penalty_slider_rect));
      f("settings model card", p.card_regions);
      f("settings card button", p.card_button_regions);
      f("settings memory", p.memory_regions);
      f("settings taskbar toggle", p.taskbar_toggle_rect);
      break;
    }
    case PressPart::CloneDialog:
      f("clone", s.workspace.clone.clone_rect);
      f("clone cancel", s.workspace.clone.cancel_rect);
      break;
    case PressPart::NewProjectDialog:
      f("project name", s.new_project.name_rect);
      f("project confirm", s.new_project.confirm_rect);
      f("project cancel", s.new_project.cancel_rect);
      break;
    case PressPart::AccountMenu: f("account menu", s.chrome.account_menu.hit_region); break;
    case PressPart::ContextMenus:
      f("tree menu", s.context_menus.tree_blank.drawn);
      f("tree item menu", s.context_menus.tree_node.drawn);
      break;
    case PressPart::HistoryWindow: {
      auto& h = s.ai.history_hits;
      f("history window", h.window);
      f("history title", h.title);
      f("history close", h.close);
      f("history search", h.search);
      f("history filter", h.filters);
      f("history item", h.items);
      f("history delete", h.deletes);
      f("history rename", h.renames);
      f("history previous page", h.prev);
      f("history next page", h.next);
      f("history clear", h.clear);
      break;
    }
  }
}

// ---- the rectangles of one recorded field, in window DIPs

template <class Out>
void rects_of(const LayoutRect& r, Out&& out) {
  out(r);
}
template <class Out>
void rects_of(const gfx::RectF& r, Out&& out) {
  // Turns edges into origin and size: left 10 and right 40 become x 10 and width 30.
  out(LayoutRect{r.left, r.top, r.width(), r.height()});
}
template <class Out>
void rects_of(const HitRect& r, Out&& out) {
  out(LayoutRect{r.x, r.y, r.width, r.height});
}
// Accepts a record that carries its rectangle in a `rect` member. The member goes back through the
// overload set, so it may have any of the handled types.
template <class T, class Out>
  requires requires(const T& t) { t.rect; }
void rects_of(const T& t, Out&& out) {
  rects_of(t.rect, out);
}
// A page button drawn disabled takes no press of its own.
template <class Out>
void rects_of(const HistoryButtonHit& b, Out&& out) {
  // This overload is more specialised than the one for types with a `rect` member, so it wins for
  // history buttons and the enabled test is not bypassed.
  if (b.enabled) rects_of(b.rect, out);
}
template <class T, class Out>
void rects_of(const std::optional<T>& v, Out&& out) {
  if (v) rects_of(*v, out);
}
template <class T, class Out>
void rects_of(const std::vector<T>& list, Out&& out) {
  for (const T& t : list) rects_of(t, out);
}
template <class V, class Out>
void rects_of(const PanelRelative<V>& field, Out&& out) {
  // With no panel recorded there is no corner to add, so the chips are left out. With the panel's
  // left edge at 800, a chip stored at x 12 is listed at x 812.
  if (!field.panel) return;
  for (const HitRect& r : field.hits) out(LayoutRect{r.x + field.panel->left, r.y + field.panel->top, r.width, r.height});
}
template <class R, class Out>
void rects_of(const SliderZone<R>& field, Out&& out) {
  if (field.track) out(slider_press_zone(*field.track));
}
template <class Out>
void rects_of(const BrowserBarLayout& bar, Out&& out) {
  // An absent bar lists nothing. A present one gives four rectangles, all under the single name
  // from the table.
  if (!bar.present) return;
  for (const gfx::RectF& r : {bar.back, bar.forward, bar.reload, bar.box}) rects_of(r, out);
}

}  // namespace

// Intersects the two rectangles by their edges and leaves an empty optional empty. An area at y 90
// with height 30, cut to a visible span from 0 to 100, becomes y 90 with height 10. Rectangles
// that merely touch give x1 == x0 or y1 == y0 and count as not showing.
void clip_press_area(std::optional<LayoutRect>& area, const LayoutRect& visible) {
  if (!area) return;
  const float x0 = std::max(area->x, visible.x), y0 = std::max(area->y, visible.y);
  const float x1 = std::min(area->x + area->width, visible.x + visible.width);
  const float y1 = std::min(area->y + area->height, visible.y + visible.height);
  if (x1 <= x0 || y1 <= y0)
    area.reset();
  else
    *area = LayoutRect{x0, y0, x1 - x0, y1 - y0};
}

// HitRect keeps its numbers directly, without a `rect` member, so the header's template does not
// accept it. The areas that remain are rewritten in place with their id and order kept.
void clip_press_areas(std::vector<HitRect>& areas, const LayoutRect& visible) {
  std::erase_if(areas, [&](HitRect& a) {
    std::optional<LayoutRect> r = LayoutRect{a.x, a.y, a.width, a.height};
    clip_press_area(r, visible);
    if (r) a = HitRect{a.id, r->x, r->y, r->width, r->height};
    return !r;
  });
}

// Inside the lambda `field` is an lvalue even when visit_part passed a temporary wrapper, so it
// binds to the reference that forget takes.
void forget_press_areas(EditorState& s, PressPart part) {
  visit_part(s, part, [](std::string_view, auto&& field) { forget(field); });
}

// The fields themselves are ignored, so the result does not depend on what has been drawn. The
// names are string literals, and their views stay valid after the state is gone.
std::vector<PressAreaKind> press_area_kinds(const EditorState& s) {
  std::vector<PressAreaKind> out;
  // The cast relies on the PressPart values running from 0 to kPressPartCount - 1 without gaps. A
  // new part must raise that constant too, or both listings miss it.
  for (std::uint8_t i = 0; i < kPressPartCount; ++i) {
    const auto part = static_cast<PressPart>(i);
    visit_part(s, part, [&](std::string_view name, auto&&) { out.push_back({part, name}); });
  }
  return out;
}

// Within a part the order is that of the table, then that of the field's own list. A name repeats
// once per rectangle and is missing while its field is empty.
std::vector<RecordedPressArea> recorded_press_areas(const EditorState& s) {
  std::vector<RecordedPressArea> out;
  for (std::uint8_t i = 0; i < kPressPartCount; ++i) {
    const auto part = static_cast<PressPart>(i);
    visit_part(s, part, [&](std::string_view name, auto&& field) {
      rects_of(field, [&](const LayoutRect& r) { out.push_back({part, name, r}); });
    });
  }
  return out;
}

}  // namespace kelvra
