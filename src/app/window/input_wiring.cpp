/*
 * Connects the input handlers to the parts of the window that do the work, by filling the shared
 * hook table once with small adapters. A handler calls a slot with the editor state, and the
 * adapter passes it on, dropping or reordering arguments, checking a tab index or turning the
 * outcome into the bool the slot promises. The adapters capture nothing, so everything they read
 * or change lives in the state passed in. Some also request a repaint, where the operation they
 * call does not receive the whole state or reports that it took a key.
 */
#include "app/window/input_wiring.h"

#include "app/browser/browser_tabs.h"
#include "app/editor/files.h"
#include "app/editor/inline_snippets.h"
#include "app/editor/new_project.h"
#include "app/editor/saving.h"
#include "app/editor/tabs.h"
#include "app/editor/tree_ops.h"
#include "app/editor/tree_view.h"
#include "app/editor_state.h"
#include "app/render/workbench.h"
#include "app/terminal/terminal_window.h"
#include "app/window/chat_hover.h"
#include "app/window/chat_images.h"
#include "app/window/chat_input.h"
#include "app/window/chat_sidebar_press.h"
#include "app/window/eval_press.h"
#include "app/sandbox_eval/run.h"
#include "app/window/history_window_press.h"
#include "app/window/input_hooks.h"
#include "app/window/settings_press.h"
#include "platform/win/window.h"
#include "app/window/keyboard/key_support.h"
#include "app/window/menu_input.h"
#include "base/clock.h"

namespace kelvra {

// The reference aliases the process's table, so each assignment takes effect at once, and a second
// call replaces the slots with the same adapters.
void install_window_input_hooks() {
  InputHooks& h = input_hooks();

  // Tabs and files.
  h.document_not_loaded = [](const EditorState& s) { return s.document.text_not_loaded; };
  h.save_document = [](EditorState& s) { save_document(s); };
  h.save_document_as = [](EditorState& s, const std::filesystem::path& p) { save_document_as(s, p); };
  // The outcome is dropped here; close_active_tab below runs the same operation and returns it.
  h.close_active_tab_with_prompt = [](EditorState& s) { close_active_tab_with_prompt(s); };
  h.reopen_closed_tab = [](EditorState& s) { reopen_closed_tab(s); };
  h.image_zoom = [](EditorState& s) { return &s.workbench.image.zoom; };
  // Only the pan goes back to zero; the zoom beside it in the state is kept.
  h.reset_image_pan = [](EditorState& s) {
    s.workbench.image.pan_x = 0;
    s.workbench.image.pan_y = 0;
  };
  h.toggle_markdown_preview = [](EditorState& s) { toggle_markdown_preview(s); };
  h.open_file_by_kind = [](EditorState& s, const std::filesystem::path& p) { return open_file_by_kind(s, p); };
  h.open_path = [](EditorState& s, const std::filesystem::path& p) { open_path(s, p.string()); };
  h.activate_tab = [](EditorState& s, std::size_t tab) {
    // Indexes are zero-based, so with three tabs 2 is the last one accepted and 3 reports false
    // without touching the state.
    if (tab >= s.tabs.size()) return false;
    activate_tab(s, tab);
    return true;
  };
  h.move_tab = [](EditorState& s, std::size_t from, std::size_t to) { return move_tab(s, from, to); };
  h.close_tab_with_prompt = [](EditorState& s, InputHooks::Hwnd, std::size_t tab) {
    if (tab >= s.tabs.size()) return false;
    close_tab_at(s, tab);
    // True means the request was passed on, not that the tab is gone: the close may still depend
    // on an answer from the user.
    return true;
  };
  h.close_other_tabs = [](EditorState& s, std::size_t tab) {
    close_other_tabs(s, tab);
    // Reports true whatever the call did, as the next two slots also do; a caller can't learn from
    // it whether a tab was closed.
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

  // The tree takes the pointer only where the files view shows it.
  h.tree_panel_rect = [](const EditorState& s) -> std::optional<LayoutRect> {
    // Both conditions are needed: the files view may be the chosen one while the panel that holds
    // it is hidden. Without a rectangle, callers have no area in which to match the pointer.
    if (!files_view_shown(s) || !s.layout.right_panel_shown) return std::nullopt;
    return tree_panel_rect(s);
  };
  // Only a tree the user sees keeps the keys: Delete in the editor never deletes a tree item.
  h.tree_has_focus = [](const EditorState& s) { return s.workspace.tree_focused && files_view_shown(s); };
  h.start_tree_rename = [](EditorState& s) { start_tree_rename(s); };
  h.delete_tree_selection = [](EditorState& s) { delete_tree_selection(s); };
  h.tree_delete_age = [](const EditorState& s) -> std::optional<std::chrono::steady_clock::duration> {
    // Guards the back() below, which is undefined on an empty list.
    if (s.workspace.delete_undo.empty()) return std::nullopt;
    // The last entry counts as the newest, so deletions must be appended in order. Pushed at 10 s
    // and asked at 13 s, the age is 3 s; a steady clock keeps it from jumping when the system time
    // is changed.
    return clock().steady_now() - s.workspace.delete_undo.back().pushed_at;
  };
  // Reads the press, while tree_drag_active reads a separate flag, so a row can be pressed without
  // a drag being under way.
  h.tree_row_pressed = [](const EditorState& s) { return s.workspace.drag.pressed == 1; };
  h.tree_drag_active = [](const EditorState& s) { return s.workspace.drag.active; };
  h.tree_hover = [](EditorState& s, std::optional<std::pair<float, float>> point) {
    if (point) return tree_hover(s, point->first, point->second);
    WorkspaceState& w = s.workspace;
    // Taken before the resets, because afterwards all three would read as empty. A second clear in
    // a row therefore returns false, and the caller can skip a repaint.
    const bool changed = w.hover || w.header_hovered || w.pointer;
    w.hover.reset();
    w.header_hovered = false;
    w.pointer.reset();
    return changed;
  };
  h.tree_row_hovered = [](const EditorState& s) { return s.workspace.hover.has_value(); };
  h.hovered_tree_path = [](const EditorState& s) -> std::optional<std::filesystem::path> {
    // The hovered row is dereferenced only when there is one; otherwise the result is none.
    return s.workspace.hover ? tree_node_path(s, *s.workspace.hover) : std::nullopt;
  };
  h.tree_menu_open = [](const EditorState& s, int menu) { return tree_menu_open(s, menu); };
  h.click_tree_menu = [](EditorState& s, InputHooks::Hwnd, int menu, float x, float y) {
    return click_tree_menu(s, menu, x, y);
  };
  h.hover_tree_menu = [](EditorState& s, int menu, float x, float y) { return hover_tree_menu(s, menu, x, y); };
  h.open_tree_menu_at = [](EditorState& s, float x, float y) { return open_tree_menu_at(s, x, y); };

  // Workspace dialogs.
  h.clone_dialog_open = [](const EditorState& s) { return s.workspace.clone.open; };
  // The dialog has no focus flag of its own: it owns the keyboard for as long as it is open, by
  // the same flag that clone_dialog_open reads.
  h.clone_dialog.focused = [](const EditorState& s) { return s.workspace.clone.open; };
  h.clone_dialog.insert_char = [](EditorState& s, char32_t c) { clone_dialog_insert_char(s, c); };
  h.clone_dialog.key = [](EditorState& s, std::uint32_t vk, bool ctrl, bool) {
    const bool taken = clone_dialog_key(s, vk, ctrl);
    // Repaints only for a key the dialog took; an untaken key goes back to the caller as false.
    if (taken) invalidate_window(s);
    return taken;
  };
  h.click_clone_dialog = [](EditorState& s, InputHooks::Hwnd, float x, float y) { return click_clone_dialog(s, x, y); };
  h.hover_clone_dialog = [](EditorState& s, float x, float y) { return hover_clone_dialog(s, x, y); };
  h.open_new_project_dialog = [](EditorState& s) { open_new_project_dialog(s); };
  h.create_new_project = [](EditorState& s, InputHooks::Hwnd) { create_new_project(s); };

  // Menus, pop-up menus and the palette.
  h.open_palette = [](EditorState& s, const std::string& query) {
    // This call gets only the palette's own state and can't reach the window, so the full repaint
    // is marked and requested here. The dirty area is set before the window is invalidated, so
    // that the paint finds it.
    open_command_palette(s.palette, query);
    set_full_repaint(s.dirty_rects);
    invalidate_window(s);
  };
  h.palette.focused = [](const EditorState& s) { return s.palette.open; };
  h.palette.insert_char = [](EditorState& s, char32_t c) { palette_insert_char(s, c); };
  h.palette.key = [](EditorState& s, std::uint32_t vk, bool, bool) {
    // The palette ignores both modifiers; a key it doesn't know returns false and stays available
    // to the handlers after it.
    const bool taken = palette_key(s, vk);
    if (taken) invalidate_window(s);
    return taken;
  };
  h.context_menu_key = [](EditorState& s, std::uint32_t vk) {
    // The key's result decides both the repaint and the return value, so a menu that closes on Esc
    // disappears at the next paint.
    const bool taken = context_menu_key(s, vk);
    if (taken) invalidate_window(s);
    return taken;
  };
  h.exit_custom_order_mode = [](EditorState& s) {
    // False when there was no such mode to leave, which lets the same Esc serve something else.
    const bool taken = exit_custom_order_mode(s);
    if (taken) invalidate_window(s);
    return taken;
  };
  // A dropdown is open exactly when the menu bar holds an open title; the custom-order mode is
  // tracked separately and read by menu_custom_order_mode.
  h.menu_dropdown_open = [](const EditorState& s) { return s.menu_bar.open_menu.has_value(); };
  h.press_menu_title = [](EditorState& s, std::size_t title) { return press_menu_title(s, title); };
  h.click_menu_dropdown = [](EditorState& s, InputHooks::Hwnd, float x, float y) {
    return click_menu_dropdown(s, x, y);
  };
  h.hover_menu_dropdown = [](EditorState& s, float x, float y) { return hover_menu_dropdown(s, x, y); };
  h.close_menus = [](EditorState& s) { close_menus(s.menu_bar); };
  h.menu_custom_order_mode = [](const EditorState& s) { return s.menu_bar.reorder_mode != 0; };
  h.end_menu_custom_order = [](EditorState& s) { end_menu_custom_order(s); };
  h.drag_menu_title = [](EditorState& s, float x) { return drag_menu_title(s, x); };
  h.drop_menu_title = [](EditorState& s) { return drop_menu_title(s); };
  h.popup_menu = [](const EditorState& s, int menu) { return popup_menu_of(s, menu); };
  h.close_popup_menu = [](EditorState& s, int menu) { close_popup_menu(s, menu); };
  h.set_popup_menu_hover = [](EditorState& s, int menu, std::optional<std::uint64_t> row) {
    set_popup_menu_hover(s, menu, row);
  };
  h.open_tab_menu = [](EditorState& s, std::size_t tab, float x, float y) {
    // Refuses an index past the last tab, so the menu is never opened for a tab that doesn't
    // exist.
    if (tab >= s.tabs.size()) return false;
    open_tab_context_menu(s, tab, x, y);
    return true;
  };
  h.open_activity_bar_menu = [](EditorState& s, float x, float y) { return open_activity_bar_menu_at(s, x, y); };
  h.close_context_menus = [](EditorState& s) { close_context_menus(s.context_menus); };

  // The terminal.
  h.terminal_started = [](const EditorState& s) { return s.terminal.running; };
  // Never null, even before a shell runs; terminal_started tells the two cases apart. The pointer
  // leads into the editor state, which keeps ownership, so it must not outlive that state.
  h.terminal = [](EditorState& s) -> TerminalSession* { return &s.terminal; };
  h.terminal_has_focus = [](const EditorState& s) { return s.terminal.focused; };
  h.set_terminal_input_mode = [](EditorState& s, bool on) {
    // The flag is set before the call, so code reached from it that asks terminal_has_focus
    // already gets the new answer.
    s.terminal.focused = on;
    set_terminal_input_mode(s, on);
  };
  h.ensure_terminal_shell = [](EditorState& s) { ensure_terminal_shell(s); };
  // The chat panel.
  h.click_ai_panel = [](EditorState& s, InputHooks::Hwnd w, float x, float y) { return click_ai_panel(w, s, x, y); };
  h.click_ai_input = [](EditorState& s, InputHooks::Hwnd w, float x, float y) { return click_ai_input(w, s, x, y); };
  h.hover_ai_panel = [](EditorState& s, float x, float y) { return hover_ai_panel(s, x, y); };
  // The slot carries no window, so the one stored in the state is used, as for the inline snippet
  // below.
  h.paste_into_ai_input = [](EditorState& s) { paste_into_ai_input(s.window, s); };
  h.load_image_attachment = [](EditorState& s, const std::filesystem::path& p) { return attach_image_file(s, p); };
  h.submit_ai_input = [](EditorState& s) { submit_ai_input(s); };
  h.insert_inline_snippet = [](EditorState& s) { propose_inline_snippet(s.window, s); };

  // The settings page.
  h.click_settings_page = [](EditorState& s, InputHooks::Hwnd w, float x, float y, LayoutRect page) {
    return click_settings_page(s, w, x, y, page);
  };
  // These functions already have the slot's signature and need no adapter.
  h.hover_settings_page = hover_settings_page;
  h.end_settings_drags = end_settings_drags;
  h.settings_form.focused = settings_form_focused;
  h.settings_form.insert_char = settings_form_char;
  h.settings_form.key = settings_form_key_down;

  // Lines are scaled by 40 and keep their sign: 3 becomes 120 and -3 becomes -120, so positive
  // still means towards older lines.
  h.scroll_terminal = [](EditorState& s, int lines) { return terminal_scroll_by_wheel(s.terminal, lines * 40); };

  // The sandbox evaluation tab.
  h.click_eval_panel = [](EditorState& s, InputHooks::Hwnd w, float x, float y, LayoutRect area) {
    return click_eval_panel(s, w, x, y, area);
  };
  h.eval_config.focused = eval_config_focused;
  h.eval_config.insert_char = [](EditorState& s, char32_t c) {
    eval_config_input_char(s.sandbox_eval, c);
    // The character goes to the evaluation state alone, which doesn't include the window, so the
    // repaint has to be requested here.
    platform::win::invalidate_rect(s.window);
  };
  h.eval_config.key = [](EditorState& s, std::uint32_t vk, bool ctrl, bool) { return eval_config_key(s, vk, ctrl); };
  h.scroll_page = [](EditorState& s, float delta) {
    // The evaluation panel is tried only when the settings page didn't scroll, so one wheel step
    // can't count as handled by both.
    return scroll_settings_page(s, delta) || scroll_eval_panel(s, delta);
  };
  // The history window fills its own slots in this same table; a slot assigned both there and
  // further down would keep the later value.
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
