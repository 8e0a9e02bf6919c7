#pragma once
// The renderers and overlay gates the frame calls that other parts of the
// window own: chrome, agent sidebar, chat panel, find bar, workbench, bottom
// panel, menus, palette, dialogs, context menus, history window, tooltips,
// browser views and the input method. Until its owner joins, each slot draws
// nothing and each gate is closed.
#include <cstdint>
#include <functional>
#include <optional>

#include "app/window_layout.h"
#include "platform/gfx/render_target.h"

namespace kelvra {

struct EditorState;

struct RendererHooks {
  using Target = platform::gfx::RenderTarget;
  using Draw = std::function<void(EditorState&, Target&)>;
  using DrawIn = std::function<void(EditorState&, Target&, LayoutRect)>;
  using Gate = std::function<bool(const EditorState&)>;

  // ---- editor text and chrome ----
  std::function<void(EditorState&)> prepare_editor_text;  // every frame, also frames that draw nothing
  Draw title_bar;
  Draw activity_bar;
  DrawIn agent_sidebar;  // the sidebar column
  std::function<void(EditorState&)> reply_timeout_check;
  Draw status_bar;
  Draw account_menu;

  // ---- panels (rectangles in DIPs) ----
  std::function<void(EditorState&, Target&, LayoutRect, const platform::gfx::Brush& ink)> ai_panel;
  DrawIn markdown_mode_button;  // the editor band: left, top, width
  DrawIn find_bar;
  DrawIn workbench;             // the workbench column
  Draw settings_frame;
  DrawIn bottom_panel;
  DrawIn sandbox_eval_panel;  // the sandbox evaluation tab's content
  DrawIn address_bar;         // the browser tab's content

  // ---- overlays, each behind its gate ----
  Gate find_bar_open;
  Gate menu_dropdown_open;
  Draw menu_dropdown;
  Gate command_palette_open;
  std::function<void(EditorState&, Target&, float x, float y)> command_palette;
  Gate clone_dialog_open;
  Draw clone_dialog;
  Draw new_project_dialog;  // gate: the dialog's own open flag
  Gate account_menu_open;
  // Context menus 1..4 (file-tree background, file-tree item, tab, activity
  // bar): the rectangle of an open menu, none when closed.
  std::function<std::optional<LayoutRect>(const EditorState&, int menu)> context_menu_rect;
  std::function<void(EditorState&, Target&, int menu)> context_menu;
  Gate history_window_open;
  Draw history_window;
  Draw tree_path_tooltip;
  Draw hover_tooltip;
  Gate files_view_shown;
  std::function<void(EditorState&)> layout_browser_views;
  std::function<void(EditorState&)> place_ime_windows;
};

// The process's table; window thread only.
RendererHooks& renderer_hooks();
// Every slot back to its stub (tests).
void reset_renderer_hooks();

}  // namespace kelvra
