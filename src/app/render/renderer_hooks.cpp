/*
 * Builds the table of callbacks through which the frame reaches the other renderers, overlay gates
 * and layout steps. stub_hooks fills the slots with functions directly where the signatures agree
 * and with small lambdas where they differ, and renderer_hooks keeps one such table for the
 * process. Callers get a mutable reference, so a slot can be replaced at run time until
 * reset_renderer_hooks puts the initial set back.
 */
#include "app/render/renderer_hooks.h"

#include "app/editor/reply_timeout.h"
#include "app/editor_state.h"
#include "app/browser/browser_tabs.h"
#include "app/render/bottom_panel.h"
#include "app/render/browser_bar.h"
#include "app/render/chrome.h"
#include "app/render/workbench.h"
#include "app/render/workspace_dialogs.h"
#include "app/render/find_bar.h"
#include "app/render/ime_windows.h"
#include "app/render/line_cache.h"
#include "app/render/menus.h"
#include "app/render/palette.h"
#include "app/render/path_tooltip.h"
#include "app/render/agent_sidebar.h"
#include "app/render/ai_history_window.h"
#include "app/render/ai_panel_view.h"
#include "app/render/markdown_button.h"
#include "app/render/settings_frame.h"
#include "app/render/sandbox_eval_panel.h"
#include "app/render/tooltip.h"

namespace kelvra {

namespace {

// A shown tooltip of the mouse handlers, at the point they recorded.
void draw_shown_tooltip(EditorState& s, RendererHooks::Target& t, const std::optional<std::string>& text, float x,
                        float y) {
  // Without a text or a text factory there is nothing to lay out, so the tooltip is skipped for
  // this frame.
  if (!text || !s.render.formats.factory) return;
  auto format = get_text_format(s.render.formats, 12, 400, 0, 0);
  if (!format || !*format) return;
  // The layout's width and height go along so that draw_tooltip knows the window's extent as well
  // as the recorded point.
  draw_tooltip(t, *s.render.formats.factory, **format, *text, x, y, s.layout.width, s.layout.height);
}

// Each slot declared in RendererHooks must be assigned here: calling an empty std::function throws
// std::bad_function_call.
RendererHooks stub_hooks() {
  using Target = RendererHooks::Target;
  RendererHooks h;
  h.prepare_editor_text = prepare_editor_text;
  h.title_bar = draw_title_bar;
  h.activity_bar = draw_activity_bar;
  h.agent_sidebar = draw_agent_sidebar;
  h.reply_timeout_check = [](EditorState& s) { window_reply_timeout(s); };
  h.status_bar = draw_status_bar;
  h.account_menu = draw_account_menu;
  h.find_bar = draw_find_bar;
  h.workbench = draw_workbench;
  // The slot passes one LayoutRect while the renderer takes four numbers, so the lambda unpacks
  // it; the address bar and bottom panel do the same.
  h.ai_panel = [](EditorState& s, Target& t, LayoutRect r, const platform::gfx::Brush& ink) {
    draw_ai_panel(s, t, r.x, r.y, r.width, r.height, ink);
  };
  // Only left, top and width are handed on; the height of the band is dropped.
  h.markdown_mode_button = [](EditorState& s, Target& t, LayoutRect r) {
    draw_markdown_mode_button(s, t, r.x, r.y, r.width);
  };
  h.settings_frame = draw_settings_frame;
  h.sandbox_eval_panel = draw_sandbox_eval_panel;
  h.address_bar = [](EditorState& s, Target& t, LayoutRect r) { draw_browser_address_bar(s, t, r.x, r.y, r.width, r.height); };
  h.bottom_panel = [](EditorState& s, Target& t, LayoutRect r) { draw_bottom_panel(s, t, r.x, r.y, r.width, r.height); };
  // The gates take a const state and just read a flag, so asking one does not change what is
  // drawn.
  h.find_bar_open = [](const EditorState& s) { return s.find.shown; };
  h.clone_dialog_open = [](const EditorState& s) { return s.workspace.clone.open; };
  h.clone_dialog = [](EditorState& s, RendererHooks::Target& t) { draw_clone_dialog(s, t); };
  h.new_project_dialog = [](EditorState& s, RendererHooks::Target& t) { draw_new_project_dialog(s, t); };
  h.menu_dropdown_open = [](const EditorState& s) { return s.menu_bar.open_menu.has_value(); };
  h.menu_dropdown = draw_open_menu_dropdown;
  h.command_palette_open = [](const EditorState& s) { return s.palette.open; };
  h.command_palette = draw_command_palette;
  h.account_menu_open = [](const EditorState& s) { return s.chrome.account_menu.open; };
  h.context_menu_rect = [](const EditorState& s, int menu) { return context_menu_rect(s.context_menus, menu); };
  h.context_menu = draw_context_menu;
  h.history_window_open = [](const EditorState& s) { return s.ai.history_open; };
  h.history_window = draw_ai_history_window;
  h.tree_path_tooltip = draw_tree_path_tooltip;
  // The mouse state holds both the text and the point where it was shown, so the tooltip does not
  // follow later pointer moves by itself.
  h.hover_tooltip = [](EditorState& s, Target& t) {
    const HoverTooltip& tip = s.mouse.tooltip;
    draw_shown_tooltip(s, t, tip.shown, tip.shown_x, tip.shown_y);
  };
  h.files_view_shown = files_view_shown;
  h.layout_browser_views = layout_browser_views;
  h.place_ime_windows = place_ime_windows;
  return h;
}
}  // namespace

// The local static is built on the first call. Later changes to the slots have no lock, which is
// why access stays on one thread.
RendererHooks& renderer_hooks() {
  static RendererHooks hooks = stub_hooks();
  return hooks;
}

// Assigns into the existing table, so references obtained earlier remain valid and see the
// restored slots.
void reset_renderer_hooks() { renderer_hooks() = stub_hooks(); }

}  // namespace kelvra
