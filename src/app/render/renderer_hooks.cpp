#include "app/render/renderer_hooks.h"

#include "app/editor/reply_timeout.h"
#include "app/editor_state.h"
#include "app/render/agent_sidebar.h"
#include "app/render/ai_panel_view.h"
#include "app/render/chrome.h"
#include "app/render/markdown_button.h"

namespace kelvra {

namespace {
RendererHooks stub_hooks() {
  using Target = RendererHooks::Target;
  RendererHooks h;
  const auto nothing = [](EditorState&, Target&) {};
  const auto nothing_in = [](EditorState&, Target&, LayoutRect) {};
  const auto closed = [](const EditorState&) { return false; };
  const auto idle = [](EditorState&) {};
  h.prepare_editor_text = idle;
  h.title_bar = draw_title_bar;
  h.activity_bar = draw_activity_bar;
  h.agent_sidebar = draw_agent_sidebar;
  h.reply_timeout_check = [](EditorState& s) { reply_timeout_notice(s.ai); };
  h.status_bar = draw_status_bar;
  h.account_menu = draw_account_menu;
  h.ai_panel = [](EditorState& s, Target& t, LayoutRect r, const platform::gfx::Brush& ink) {
    draw_ai_panel(s, t, r.x, r.y, r.width, r.height, ink);
  };
  h.markdown_mode_button = [](EditorState& s, Target& t, LayoutRect r) {
    draw_markdown_mode_button(s, t, r.x, r.y, r.width);
  };
  h.find_bar = nothing_in;
  h.workbench = nothing_in;
  h.settings_frame = nothing;
  h.bottom_panel = nothing_in;
  h.find_bar_open = closed;
  h.menu_dropdown_open = closed;
  h.menu_dropdown = nothing;
  h.command_palette_open = closed;
  h.command_palette = [](EditorState&, Target&, float, float) {};
  h.clone_dialog_open = closed;
  h.clone_dialog = nothing;
  h.new_project_dialog = nothing;
  h.account_menu_open = [](const EditorState& s) { return s.chrome.account_menu.open; };
  h.context_menu_rect = [](const EditorState&, int) -> std::optional<LayoutRect> { return std::nullopt; };
  h.context_menu = [](EditorState&, Target&, int) {};
  h.history_window_open = closed;
  h.history_window = nothing;
  h.tree_path_tooltip = nothing;
  h.hover_tooltip = nothing;
  h.files_view_shown = closed;
  h.layout_browser_views = idle;
  h.place_ime_windows = idle;
  return h;
}
}  // namespace

RendererHooks& renderer_hooks() {
  static RendererHooks hooks = stub_hooks();
  return hooks;
}

void reset_renderer_hooks() { renderer_hooks() = stub_hooks(); }

}  // namespace kelvra
