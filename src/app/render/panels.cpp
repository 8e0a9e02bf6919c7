#include "app/render/panels.h"

#include "app/editor_state.h"
#include "app/render/damage.h"
#include "app/render/press_areas.h"
#include "app/render/renderer_hooks.h"

namespace kelvra {

namespace {
constexpr gfx::ColorF kInk{0.10f, 0.16f, 0.13f, 1.0f};
}  // namespace

bool draw_panels_and_overlays(EditorState& s, gfx::RenderTarget& target) {
  RendererHooks& hooks = renderer_hooks();
  const FrameRegions r = frame_regions(s);
  const WindowLayout& l = s.layout;
  auto ink = get_brush(s.render.brushes, target, kInk);
  if (!ink) {
    pop_damage_clip(s, target);
    return false;
  }
  const LayoutRect chat{r.central.x, r.central.y, r.central.width,
                        std::max(r.available - shown_size(l.bottom_panel_height, l.bottom_panel_shown), 0.0f)};
  s.frame.carets = DrawnCarets{};
  // The chat keeps what it drew (and the press areas it recorded then) while
  // nothing of it is damaged.
  if (chat.width <= 0 || chat.height <= 0) {
    forget_press_areas(s, PressPart::Chat);
  } else if (damage_touches(s, chat)) {
    forget_press_areas(s, PressPart::Chat);
    hooks.ai_panel(s, target, chat, **ink);
  }

  forget_press_areas(s, PressPart::Workbench);
  hooks.workbench(s, target, r.right);
  // The find bar and the Markdown button sit over the editor.
  const LayoutRect band{r.editor.x, r.editor.y, r.editor.width, 0};
  forget_press_areas(s, PressPart::MarkdownButton);
  if (s.document.language == LanguageId::Markdown) hooks.markdown_mode_button(s, target, band);
  if (hooks.find_bar_open(s)) hooks.find_bar(s, target, band);
  forget_press_areas(s, PressPart::Settings);
  if (s.active_tab < s.tabs.size() && s.tabs[s.active_tab].kind == TabKind::Settings) hooks.settings_frame(s, target);
  if (l.bottom_panel_shown) {
    // The panel is translucent over what a full repaint's clear leaves there:
    // a partial frame lays that down first, or each redraw would darken it.
    const LayoutRect b = bottom_panel_rect(l);
    if (auto white = get_brush(s.render.brushes, target, {1, 1, 1, 1}))
      target.fill_rectangle({b.x, b.y, b.x + b.width, b.y + b.height}, **white);
    hooks.bottom_panel(s, target, b);
  }
  if (l.status_bar_shown) hooks.status_bar(s, target);

  if (hooks.menu_dropdown_open(s)) hooks.menu_dropdown(s, target);
  if (hooks.command_palette_open(s))
    hooks.command_palette(s, target, (static_cast<float>(s.display.client_width_dips) - 600) / 2,
                          shown_size(l.title_bar_height, l.title_bar_shown) + 20);
  // Overlays draw whole in every frame they are open: what a closed one
  // recorded is gone with it.
  for (PressPart part : {PressPart::CloneDialog, PressPart::NewProjectDialog, PressPart::AccountMenu,
                         PressPart::ContextMenus, PressPart::HistoryWindow})
    forget_press_areas(s, part);
  if (hooks.clone_dialog_open(s)) hooks.clone_dialog(s, target);
  if (s.new_project.open)
    hooks.new_project_dialog(s, target);
  else
    s.frame.blink.new_project.reset();
  if (hooks.account_menu_open(s)) hooks.account_menu(s, target);
  for (int menu = 1; menu <= 4; ++menu)
    if (hooks.context_menu_rect(s, menu)) hooks.context_menu(s, target, menu);
  if (hooks.history_window_open(s))
    hooks.history_window(s, target);
  else
    s.frame.blink.history.clear();
  hooks.tree_path_tooltip(s, target);
  if (get_text_format(s.render.formats, 12.0f, 400, 0, 0)) hooks.hover_tooltip(s, target);
  pop_damage_clip(s, target);
  hooks.layout_browser_views(s);
  return true;
}

}  // namespace kelvra
