/*
 * Assembles a new window's state by moving in the parts made earlier and filling the rest with
 * defaults or stored data. Order matters: the AI panel and the language sink receive the state
 * itself, so they follow the fields set above them, and the saved bar orders are applied last.
 */
#include "app/window/state_construction.h"

#include "app/editor/ai_panel_window.h"

namespace kelvra {

std::unique_ptr<EditorState> build_editor_state(StateParts parts) {
  auto s = std::make_unique<EditorState>();
  s->window = parts.window;
  s->render = std::move(parts.render);
  s->dirty_rects = DirtyRectList{};
  s->document = new_document_state();
  s->status_text = "就绪";
  s->activity_bar = init_workspace_section();
  s->new_project = init_new_project_dialog();
  s->workspace.recent = load_recent_projects();
  // Read before the next line moves the settings away.
  s->auto_save = parts.settings.auto_save;
  s->settings = std::move(parts.settings);
  s->editor_font = std::move(parts.editor_font);
  s->repaint_requests = init_repaint_request_list();
  s->theme = default_theme_colors();
  s->layout = WindowLayout{};
  s->display = DisplayState{};
  s->display.is_primary_window = parts.primary;
  s->power = new_power_state();
  s->ime = new_ime_state(parts.window);
  s->language = std::move(parts.language);
  init_window_ai_panel(*s);
  // Tests the moved-in language state; without a client no sink is made.
  if (s->language.client) s->lsp = make_window_lsp_sink(*s);
  // Saved order of the activity bar; the selected item's kind becomes the
  // side panel the window shows.
  if (!s->settings.ui.activity_bar_order.empty()) {
    build_activity_bar_items(s->activity_bar, s->settings.ui.activity_bar_order);
    // A selection outside the rebuilt list leaves the side panel at its default.
    if (s->activity_bar.selected < s->activity_bar.items.size())
      s->side_panel = static_cast<SidePanel>(s->activity_bar.items[s->activity_bar.selected].kind);
  }
  if (!s->settings.ui.menu_bar_order.empty()) apply_saved_menu_order(s->menu_bar, s->settings.ui.menu_bar_order);
  return s;
}

}  // namespace kelvra
