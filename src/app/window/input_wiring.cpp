#include "app/window/input_wiring.h"

#include "app/browser/browser_tabs.h"
#include "app/editor/files.h"
#include "app/editor/inline_snippets.h"
#include "app/editor/saving.h"
#include "app/editor/tabs.h"
#include "app/editor/tree_ops.h"
#include "app/editor/tree_view.h"
#include "app/editor_state.h"
#include "app/terminal/terminal_window.h"
#include "app/window/chat_images.h"
#include "app/window/chat_input.h"
#include "app/window/chat_sidebar_press.h"
#include "app/window/eval_press.h"
#include "app/sandbox_eval/run.h"
#include "app/window/history_window_press.h"
#include "app/window/input_hooks.h"
#include "app/window/settings_press.h"
#include "platform/win/window.h"

namespace kelvra {

void install_window_input_hooks() {
  InputHooks& h = input_hooks();

  // Tabs and files.
  h.document_not_loaded = [](const EditorState& s) { return s.document.text_not_loaded; };
  h.save_document = [](EditorState& s) { save_document(s); };
  h.save_document_as = [](EditorState& s, const std::filesystem::path& p) { save_document_as(s, p); };
  h.close_active_tab_with_prompt = [](EditorState& s) { close_active_tab_with_prompt(s); };
  h.reopen_closed_tab = [](EditorState& s) { reopen_closed_tab(s); };
  h.image_zoom = [](EditorState& s) { return &s.workbench.image.zoom; };
  h.reset_image_pan = [](EditorState& s) {
    s.workbench.image.pan_x = 0;
    s.workbench.image.pan_y = 0;
  };
  h.toggle_markdown_preview = [](EditorState& s) { toggle_markdown_preview(s); };
  h.open_file_by_kind = [](EditorState& s, const std::filesystem::path& p) { return open_file_by_kind(s, p); };
  h.open_path = [](EditorState& s, const std::filesystem::path& p) { open_path(s, p.string()); };
  h.activate_tab = [](EditorState& s, std::size_t tab) {
    if (tab >= s.tabs.size()) return false;
    activate_tab(s, tab);
    return true;
  };
  h.move_tab = [](EditorState& s, std::size_t from, std::size_t to) {
    if (from >= s.tabs.size() || to >= s.tabs.size()) return false;
    move_tab(s, from, to);
    return true;
  };
  h.close_tab_with_prompt = [](EditorState& s, InputHooks::Hwnd, std::size_t tab) {
    if (tab >= s.tabs.size()) return false;
    close_tab_at(s, tab);
    return true;
  };
  h.close_other_tabs = [](EditorState& s, std::size_t tab) {
    close_other_tabs(s, tab);
    return true;
  };
  h.close_tabs_to_right = [](EditorState& s, std::size_t tab) {
    close_tabs_to_right(s, tab);
    return true;
  };
  h.close_all_tabs = [](EditorState& s) {
    close_all_tabs(s);
    return true;
  };
  h.close_active_tab = [](EditorState& s, InputHooks::Hwnd) { return close_active_tab_with_prompt(s); };
  h.open_settings_tab = [](EditorState& s) {
    open_settings_tab(s);
    return true;
  };
  h.close_settings_tab = [](EditorState& s) {
    close_settings_tab(s);
    return true;
  };

  // The workspace tree.
  h.commit_tree_inline_edit = [](EditorState& s) { commit_tree_inline_edit(s); };
  h.cancel_tree_inline_edit = [](EditorState& s) { cancel_tree_inline_edit(s); };
  h.undo_tree_delete = [](EditorState& s) { undo_tree_delete(s); };
  h.tree_drag_motion = [](EditorState& s, float x, float y) { return tree_drag_motion(s, x, y); };
  h.dragged_item_path = [](const EditorState& s) { return dragged_item_path(s); };
  h.end_tree_drag = [](EditorState& s) { end_tree_drag(s); };
  h.finish_tree_drag_move = [](EditorState& s, float x, float y) { return finish_tree_drag_move(s, x, y); };
  h.click_tree_row = [](EditorState& s, InputHooks::Hwnd, float x, float y) {
    click_tree_row(s, x, y);
    return true;
  };

  // The terminal.
  h.terminal = [](EditorState& s) -> TerminalSession* { return &s.terminal; };
  h.terminal_has_focus = [](const EditorState& s) { return s.terminal.focused; };
  h.set_terminal_input_mode = [](EditorState& s, bool on) {
    s.terminal.focused = on;
    set_terminal_input_mode(s, on);
  };
  h.ensure_terminal_shell = [](EditorState& s) { ensure_terminal_shell(s); };
  // The chat panel.
  h.click_ai_panel = [](EditorState& s, InputHooks::Hwnd w, float x, float y) { return click_ai_panel(w, s, x, y); };
  h.click_ai_input = [](EditorState& s, InputHooks::Hwnd w, float x, float y) { return click_ai_input(w, s, x, y); };
  h.paste_into_ai_input = [](EditorState& s) { paste_into_ai_input(s.window, s); };
  h.insert_inline_snippet = [](EditorState& s) { propose_inline_snippet(s.window, s); };

  // The settings page.
  h.click_settings_page = [](EditorState& s, InputHooks::Hwnd w, float x, float y, LayoutRect page) {
    return click_settings_page(s, w, x, y, page);
  };
  h.hover_settings_page = hover_settings_page;
  h.end_settings_drags = end_settings_drags;
  h.settings_form.focused = settings_form_focused;
  h.settings_form.insert_char = settings_form_char;
  h.settings_form.key = settings_form_key_down;

  h.scroll_terminal = [](EditorState& s, int lines) { return terminal_scroll_by_wheel(s.terminal, lines * 40); };

  // The sandbox evaluation tab.
  h.click_eval_panel = [](EditorState& s, InputHooks::Hwnd w, float x, float y, LayoutRect area) {
    return click_eval_panel(s, w, x, y, area);
  };
  h.eval_config.focused = [](const EditorState& s) { return s.sandbox_eval.focused_input != 2; };
  h.eval_config.insert_char = [](EditorState& s, char32_t c) {
    eval_config_input_char(s.sandbox_eval, c);
    platform::win::invalidate_rect(s.window);
  };
  h.eval_config.key = [](EditorState& s, std::uint32_t vk, bool ctrl, bool) { return eval_config_key(s, vk, ctrl); };
  h.scroll_page = [](EditorState& s, float delta) {
    return scroll_settings_page(s, delta) || scroll_eval_panel(s, delta);
  };
  install_history_window_input_hooks();
  // The built-in browser: its bar, the new-tab page's box and the engine's events.
  h.browser_address_char = browser_address_char;
  h.browser_address_key = browser_address_key;
  h.new_tab_box_char = new_tab_box_char;
  h.new_tab_box_key = new_tab_box_key;
  h.new_tab_box_composition = new_tab_box_composition;
  h.new_tab_box_commit = new_tab_box_commit;
  h.click_browser_toolbar = [](EditorState& s, InputHooks::Hwnd, float x, float y) {
    return click_browser_toolbar(s, x, y);
  };
  h.click_new_tab_box = click_new_tab_box;
  h.drain_browser_events = drain_window_browser_events;
}

}  // namespace kelvra
