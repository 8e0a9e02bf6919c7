#pragma once
// The whole state of one main window, owned by the window and borrowed by one
// handler at a time on the window's thread. Each record is declared beside the
// code that owns it; this file only composes them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/fingerprint.h"
#include "ai_panel/ai_panel.h"
#include "app/activity_bar.h"
#include "app/browser/browser_tabs.h"
#include "app/agent_tools/agent_round.h"
#include "app/agent_tools/verify.h"
#include "app/command_palette.h"
#include "app/context_menus.h"
#include "app/menu_bar.h"
#include "app/editor/document.h"
#include "app/editor/find.h"
#include "app/editor/lsp.h"
#include "app/editor/lsp_sink.h"
#include "app/editor/workspace_state.h"
#include "app/input_sim/input_sim_window.h"
#include "app/render/chrome_state.h"
#include "app/power.h"
#include "app/render/agent_sidebar.h"
#include "app/render/ai_panel_view.h"
#include "app/render/frame_state.h"
#include "app/render/workbench_state.h"
#include "app/terminal/terminal_session.h"
#include "app/terminal/terminal_window.h"
#include "app/repaint_requests.h"
#include "app/settings_pages/page_state.h"
#include "app/sandbox_eval/sandbox_eval.h"
#include "app/window/display_state.h"
#include "app/window/focus.h"
#include "app/window/lsp_state.h"
#include "app/window/mouse/mouse_state.h"
#include "app/window/sub_states.h"
#include "app/window/theme_colors.h"
#include "app/window/timer_state.h"
#include "app/window/update_result.h"
#include "app/window_layout.h"
#include "core/workspace/file_tree.h"
#include "platform/win/messages.h"
#include "render/brush_cache.h"
#include "render/dirty_rects.h"
#include "render/render_context.h"
#include "settings/settings.h"

namespace kelvra {

enum class SidePanel : std::uint8_t { Explorer = 0, Terminal = 1, AiAssistant = 2 };

// The file tree's inline name box.
struct TreeInlineEdit {
  enum class Mode : std::uint8_t { NewFile = 0, NewFolder = 1, Rename = 2 };
  std::string name;
  Mode mode = Mode::NewFile;
  std::optional<std::string> error;  // drawn with the box
  bool target_valid = false;
  std::uint32_t target = kNoNode;
  bool caret_visible = true;
  std::optional<std::string> composition;  // input-method text not yet committed
};

struct EditorState {
  platform::win::Hwnd window = platform::win::Hwnd::None;

  // Drawing (released first at teardown).
  RenderContext render;
  EditorFontMetrics editor_font;  // line height and the advance of one display column
  ThemeColors theme = default_theme_colors();
  DisplayState display;
  FrameState frame;

  // The active document area and the tabs.
  DocumentState document;
  std::uint64_t suggestion_serial = 0;  // raised by every inline suggestion
  std::vector<TabRecord> tabs;
  std::uint64_t active_tab = 0;  // names nothing when not below the tab count
  bool markdown_preview = false;  // the active document is shown as its preview
  WorkbenchState workbench;  // tab strip, files view and preview state of the workbench column
  FindState find;
  std::optional<DocumentState> reopen_slot;  // the last closed document

  std::string status_text = "就绪";
  RepaintRequestList repaint_requests = init_repaint_request_list();
  DirtyRectList dirty_rects;  // damage the next frame redraws
  AppSettings settings;       // the window's copy of settings.json
  AutoSaveSettings auto_save; // the auto-save section in effect (taken from `settings` at creation)
  std::unique_ptr<LspChangeSink> lsp;  // none: edits notify nobody
  LspWindowState language;             // runtime, client and event bridge
  EditorLspState lsp_editor;           // problems, completion popup, workspace client

  // View.
  WindowLayout layout;
  bool smooth_scroll_active = false;
  bool drag_selecting = false;  // a mouse drag extends the selection
  std::uint8_t scrollbar_drag_axis = 2;   // the editor scrollbar being dragged: 0 vertical, 1 horizontal, 2 none
  std::uint8_t scrollbar_hover_axis = 2;  // the one under the mouse, same values
  MouseState mouse;             // presses, drags, hovers and tooltips of the pointer
  FocusOwner focus;             // the one text field that takes keys, or none (the document)
  SidePanel side_panel = SidePanel::Explorer;
  ActivityBar activity_bar = init_workspace_section();
  ChromeState chrome;  // title bar, account menu, status bar, activity fades
  MenuBar menu_bar = build_menu_bar();
  CommandPalette palette = build_palette_commands();
  ContextMenus context_menus = init_context_menus();

  // Explorer.
  std::optional<FileTree> file_tree;
  bool explorer_expanded = true;
  std::optional<TreeInlineEdit> tree_inline_edit;
  float tree_scroll = 0;
  WorkspaceState workspace;  // root, tree view, git, deletions, clone

  // AI chat view.
  AiPanel ai;
  ChatViewCache chat_view;  // the panel's block layouts of the last frame
  AgentSidebarRecords agent_sidebar;  // the sidebar's conversation list as last drawn

  // The integrated terminal and the bottom panel's selected tab.
  TerminalSession terminal = new_terminal_session();
  BottomPanelTab bottom_panel_tab = BottomPanelTab::Terminal;
  FingerprintWatch agent_watch;  // the workspace watch after agent commands
  VerificationQueue verifications;  // the agent's VERIFY commands waiting for their end markers
  AgentRounds agent_rounds;  // replies whose results are still coming in

  // Dialogs, input method, search.
  NewProjectDialog new_project;
  ImeState ime;
  SearchPanel search_panel;

  // The settings tab.
  SettingsPages settings_pages;
  UpdateWindowState updater;
  // The sandbox evaluation tab's run and panel.
  SandboxEval sandbox_eval;
  // A workspace secret scan is on its worker.
  bool secret_scan_running = false;
  // The built-in browser and simulated input.
  BrowserWindowState browser;
  InputSimState input_sim;

  // Idle state and timers.
  PowerState power;
  TimerState timers;
};

}  // namespace kelvra
