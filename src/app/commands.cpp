/*
 * Runs the editor's commands: a single switch receives a command id and either changes the
 * window's EditorState directly, calls into another module, or posts a message to the window.
 * Commands on the live document are first stopped when the active tab shows no text. The helpers
 * mostly edit shared state such as the layout, the find bar and the status text, and some then ask
 * for a repaint. The bottom panel is shared by the terminal and the workspace search, so their
 * toggles also have to hand the keyboard focus over.
 */
#include "app/commands.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <fmt/format.h>

#include "app/agent_tools/capture.h"
#include "app/editor/ai_window_hooks.h"
#include "app/editor/clipboard.h"
#include "app/editor/editing.h"
#include "app/editor/files.h"
#include "app/editor/find.h"
#include "app/editor/tabs.h"
#include "app/editor/undo.h"
#include "app/editor_state.h"
#include "app/browser/browser_tabs.h"
#include "app/editor/files.h"
#include "app/editor/new_project.h"
#include "app/editor/saving.h"
#include "app/editor/tabs.h"
#include "app/editor/workspace_open.h"
#include "app/git/clone.h"
#include "app/terminal/terminal_window.h"
#include "app/window/app_messages.h"
#include "app/window/bottom_panel.h"
#include "app/window/chat_input.h"
#include "app/window/keyboard/ctrl_shortcuts.h"
#include "app/window/secret_scan.h"
#include "app/window/later_hooks.h"
#include "app/window/lifecycle.h"
#include "app/window/update_result.h"
#include "app/window_timers.h"
#include "platform/win/window.h"
#include "settings/settings_store.h"

namespace kelvra {

namespace win = platform::win;

namespace {

// A failed post is dropped: the user can run the command again.
void post(win::Hwnd window, win::UINT msg) { win::post_message(window, msg, 0, 0); }

// Selects from the start of the first line to the end of the last one, with the caret at the end.
// `line_count - 1` is guarded because it would wrap on an unsigned zero; an empty buffer gives 0,0
// to 0,0.
void select_all(EditorState& s) {
  DocumentState& d = s.document;
  const std::uint64_t last = d.buffer.line_count == 0 ? 0 : d.buffer.line_count - 1;
  const std::uint64_t end = piece_table_line_text(d.buffer, last).value_or(std::string()).size();
  d.selection = Selection{true, TextPosition{0, 0}, true, TextPosition{last, end}};
  d.caret = TextPosition{last, end};
  // The cursor set is replaced as well, so earlier extra carets don't survive the selection, and
  // its first caret must equal `d.caret`.
  s.document.carets = new_cursor_set();
  s.document.carets.carets[0] = d.caret;
  push_repaint_request(s.repaint_requests, {RepaintKind::EditorView, 0, 0});
}

// Half the body's height, at least 100 DIPs where the body has them.
void open_bottom_panel(WindowLayout& l) {
  l.bottom_panel_shown = true;
  const float h = std::max(0.0f, l.height - shown_size(l.title_bar_height, l.title_bar_shown) -
                                     shown_size(l.menu_bar_height, l.menu_bar_shown) -
                                     shown_size(l.status_bar_height, l.status_bar_shown));
  // A body of 600 gives 300, one of 150 gives 100 rather than 75, and one of 80 gives 80, because
  // the outer min keeps the panel inside the body.
  l.bottom_panel_height = std::min(h, std::max(h * 0.5f, 100.0f));
}

// The search view shows in the bottom panel (opened for it) and its box takes
// the keys, the shell's included; a second time while it shows, it closes.
void toggle_workspace_search(EditorState& s, win::Hwnd window) {
  SearchPanel& p = s.search_panel;
  // Both flags are needed: `shown` can still be set while the panel itself is hidden, and then the
  // command should open it. Closing the search leaves the bottom panel open.
  if (p.shown && s.layout.bottom_panel_shown) {
    p.shown = false;
    return;
  }
  if (!s.layout.bottom_panel_shown) open_bottom_panel(s.layout);
  if (s.terminal.focused) {
    s.terminal.focused = false;
    set_terminal_input_mode(window, false);
  }
  p.shown = true;
  run_workspace_search(p, chat_window_hooks().workspace_root(s));
}

// Any shown bottom panel counts as open here, including one opened for the search. Opening gives
// the shell the keys, so the focus flag and the window's input mode are set together, and the 50
// ms timer is started.
void toggle_terminal_panel(EditorState& s, win::Hwnd window) {
  WindowLayout& l = s.layout;
  if (l.bottom_panel_shown) {
    hide_bottom_panel(s);
    s.status_text = "终端已关闭";
    return;
  }
  open_bottom_panel(l);
  s.terminal.focused = true;
  set_terminal_input_mode(window, true);
  ensure_terminal_shell(s);
  win::set_timer(window, TIMER_ANIMATION, 50);
  s.status_text = "终端已打开";
}

void close_workspace(EditorState& s) {
  // Every modified document is asked about before anything is forgotten.
  if (!confirm_drop_all_documents(s)) return;
  // Conversations are stashed before the AI panel is reset and the root is cleared, while the
  // workspace's state is still in place.
  stash_workspace_conversations(s);
  reset_ai_panel_for_no_workspace(s);
  clear_workspace_root(s);
  s.settings.ui.last_workspace.reset();
  // A failed write is only reported on stderr; the workspace still closes.
  if (auto saved = save_last_workspace(std::nullopt); !saved)
    std::fprintf(stderr, "警告: 清除 last_workspace 失败: %s\n", saved.error().message.c_str());
  s.document = new_document_state();
  s.markdown_preview = false;
  // The tabs go before the browser prune below, which closes the records that no tab names any
  // more.
  s.tabs.clear();
  s.active_tab = 0;
  s.file_tree.reset();
  s.tree_inline_edit.reset();
  s.tree_scroll = 0;
  later_hooks().drop_language_results(s);
  // A thaw restarts the workspace's language server only while one is open.
  s.lsp_editor.workspace_root.reset();
  // No git status here: in the process's folder an untrusted repository's
  // configured programs could run.
  prune_browser_instances(s);
  // Index 5 exists only with at least six items, hence the size check.
  if (s.chrome.status.items.size() >= 6) {
    StatusItem& item = s.chrome.status.items[5];
    item.text.clear();
    item.width = 0;
  }
  s.status_text = "已关闭工作区";
  set_full_repaint(s.dirty_rects);
}

// Both message templates must hold one `{}`: the error text fills it on failure, the saved path on
// success. They are passed as runtime formats because they arrive as parameters.
void open_screenshot(EditorState& s, const Result<std::filesystem::path>& saved, const char* ok, const char* failed) {
  if (!saved) {
    s.status_text = fmt::format(fmt::runtime(failed), saved.error().message);
    return;
  }
  // The file is opened first so that the saved path is the last text written to the status line.
  open_file_by_kind(s, *saved);
  s.status_text = fmt::format(fmt::runtime(ok), saved->string());
}

}  // namespace

// The enum has no gaps from 1 to kCommandCount, so a range check is enough before the cast. 0,
// which menu separators carry, and 37 both give no command.
std::optional<CommandId> command_from_byte(std::uint8_t value) {
  if (value < 1 || value > kCommandCount) return std::nullopt;
  return static_cast<CommandId>(value);
}

// Hiding the bar also drops the replace row, so the next find opens without it. Matches are
// recomputed on showing, because the document may have changed meanwhile.
void toggle_find(EditorState& s) {
  FindState& f = s.find;
  f.shown = !f.shown;
  if (f.shown) {
    f.focused_field = 1;
    if (!f.query.empty()) find_update_matches(f, s.document);
  } else {
    f.replace_row_shown = false;
    f.focused_field = 0;
  }
}

// Hiding the replace row leaves the bar itself shown but takes the focus off its fields.
void toggle_replace(EditorState& s) {
  FindState& f = s.find;
  f.replace_row_shown = !f.replace_row_shown;
  if (f.replace_row_shown) f.shown = true;
  if (f.shown) {
    f.focused_field = f.replace_row_shown ? 1 : 0;
    find_update_matches(f, s.document);
  } else {
    f.focused_field = 0;
  }
}

float step_image_zoom(float zoom, int direction) {
  // Rounded to the step so that repeated steps land on 0.1 and 10.0 exactly.
  const float next = std::round((zoom + 0.1f * static_cast<float>(direction)) * 100.0f) / 100.0f;
  // From 1.0 one step in gives 1.1; at 0.1 a step out computes 0.0 and is held at 0.1.
  return std::clamp(next, 0.1f, 10.0f);
}

// The presets and the status text read the size back from `editor_font`, so they follow the stored
// value and not the requested one.
void set_editor_font_size(EditorState& s, float size) {
  set_font_size(s.editor_font, size);
  reset_text_format_presets(s.render.formats, s.editor_font.size);
  s.status_text = fmt::format("字体大小: {:.1f} px", s.editor_font.size);
}

void zoom_view(EditorState& s, bool in) {
  if (s.document.language == LanguageId::Image) {
    s.workbench.image.zoom = step_image_zoom(s.workbench.image.zoom, in ? 1 : -1);
    return;
  }
  set_editor_font_size(s, s.editor_font.size + (in ? 1.0f : -1.0f));
  set_full_repaint(s.dirty_rects);
}

namespace {
// Commands on the live document; a page without text has none to act on.
bool document_command(CommandId id) {
  // Paste is absent because it goes to whatever has the focus, which need not be the document. A
  // new command that touches document text belongs in this list.
  switch (id) {
    case CommandId::Save:
    case CommandId::SaveAs:
    case CommandId::Undo:
    case CommandId::Redo:
    case CommandId::Cut:
    case CommandId::Copy:
    case CommandId::Find:
    case CommandId::Replace:
    case CommandId::SelectAll: return true;
    default: return false;
  }
}
}  // namespace

void dispatch_menu_command(EditorState& s, CommandId id, win::Hwnd window) {
  // This one check covers the menu and the palette alike, so the cases below can rely on a text
  // tab being active.
  if (document_command(id) && !active_tab_shows_text(s)) return;
  switch (id) {
    case CommandId::NewProject: open_new_project_dialog(s); break;
    case CommandId::NewWindow: post(window, WM_APP_NEW_WINDOW); break;
    case CommandId::OpenFile: post(window, WM_APP_OPEN_FILE_DIALOG); break;
    case CommandId::OpenFolder: post(window, WM_APP_OPEN_FOLDER_DIALOG); break;
    case CommandId::CloseWorkspace: close_workspace(s); break;
    case CommandId::Save:
      // In a preview that refuses edits, nothing is saved.
      if (!refuse_preview_edit(s)) save_document(s);
      break;
    case CommandId::SaveAs: post(window, WM_APP_SAVE_AS_DIALOG); break;
    case CommandId::Exit:
      // Windows close only after the confirmation for all of them succeeds; a refusal leaves every
      // one open.
      if (confirm_exit_all_windows(s)) close_every_window();
      break;
    case CommandId::Undo: undo_edit(s); break;
    case CommandId::Redo: redo_edit(s); break;
    case CommandId::Cut: cut_selection(s); break;
    case CommandId::Copy: copy_selection(s); break;
    case CommandId::Paste: paste_into_focus(s); break;
    case CommandId::Find: toggle_find(s); break;
    case CommandId::Replace: toggle_replace(s); break;
    case CommandId::SelectAll: select_all(s); break;
    // The sidebar slides from the time given here, while the activity and status bars flip at
    // once.
    case CommandId::ToggleSidebar: start_sidebar_slide(s.layout, std::chrono::steady_clock::now()); break;
    case CommandId::ToggleActivityBar:
      s.layout.activity_bar_shown = !s.layout.activity_bar_shown;
      set_full_repaint(s.dirty_rects);
      break;
    case CommandId::ToggleStatusBar:
      s.layout.status_bar_shown = !s.layout.status_bar_shown;
      set_full_repaint(s.dirty_rects);
      break;
    case CommandId::ZoomIn: zoom_view(s, true); break;
    case CommandId::ZoomOut: zoom_view(s, false); break;
    case CommandId::GoToFile: s.status_text = "转到文件功能即将推出"; break;
    case CommandId::GoToLine: s.status_text = "转到行功能即将推出"; break;
    case CommandId::Run: s.status_text = "运行功能即将推出"; break;
    case CommandId::Debug: s.status_text = "调试功能即将推出"; break;
    case CommandId::SandboxEval: open_sandbox_eval_tab(s); break;
    case CommandId::ToggleTerminal: toggle_terminal_panel(s, window); break;
    case CommandId::WorkspaceSearch: toggle_workspace_search(s, window); break;
    case CommandId::AiFixDiagnostics: send_diagnostics_fix_request(s); break;
    case CommandId::DesktopScreenshot: {
      auto shot = capture_screen();
      // A capture error is passed on as the save result, so one failure message serves both
      // stages.
      Result<std::filesystem::path> saved = shot ? save_screenshot_png(*shot) : std::unexpected(shot.error());
      open_screenshot(s, saved, "桌面截图已保存：{}", "桌面截图失败：{}");
      break;
    }
    case CommandId::WindowScreenshot:
      // The file name is fixed, so each window capture targets the same path.
      open_screenshot(s, capture_own_window(window, screenshots_dir() / "selfshot.png"), "本窗口截图已保存：{}",
                      "本窗口截图失败：{}");
      break;
    case CommandId::SecretScan: run_workspace_secret_scan(s); break;
    case CommandId::CheckUpdate:
      start_manual_update_check(s);
      break;
    case CommandId::About: s.status_text = fmt::format("凯弗拉编辑器 {}", kProgramVersion); break;
    case CommandId::MarkdownPreview: toggle_markdown_preview(s); break;
    case CommandId::CloneRepository: open_clone_dialog(s); break;
  }
}

}  // namespace kelvra
