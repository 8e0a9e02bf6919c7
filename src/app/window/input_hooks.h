#pragma once
// Where the keyboard and mouse handlers call operations that other parts of
// the window own (tabs and commands, workspace and files, terminal, language
// servers, chat panel, history, browser, settings pages, evaluation). Each
// owner fills its slots when it joins; an empty slot reports "not handled"
// (false) and changes nothing.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/window/mouse/popup_menu.h"
#include "app/window_layout.h"
#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;
struct TerminalSession;

// A text field of another part of the window that takes typed characters
// and keys while it has the focus.
struct TextFieldHooks {
  std::function<bool(const EditorState&)> focused;
  // Called only while focused.
  std::function<void(EditorState&, char32_t)> insert_char;
  // Every key while focused; true when the field took it. `ctrl` and
  // `shift` are sampled when the key arrived.
  std::function<bool(EditorState&, std::uint32_t vk, bool ctrl, bool shift)> key;
};

struct InputHooks {
  // ---- keyboard ----
  // Fields other parts own, in the order a typed character tries them.
  TextFieldHooks settings_form;  // the settings page's AI form
  TextFieldHooks eval_config;    // the sandbox evaluation configuration
  TextFieldHooks clone_dialog;
  TextFieldHooks palette;        // the command palette (takes only the keys it knows)
  // The browser tab's address bar and the new-tab page's address box; each
  // decides itself whether it holds the focus for the active tab.
  std::function<bool(EditorState&, char32_t)> browser_address_char;
  std::function<bool(EditorState&, std::uint32_t vk, bool ctrl)> browser_address_key;
  std::function<bool(EditorState&, char32_t)> new_tab_box_char;
  std::function<bool(EditorState&, std::uint32_t vk, bool ctrl)> new_tab_box_key;
  // The new-tab box takes a composition while it has the focus.
  std::function<bool(EditorState&, const std::optional<std::string>& composition)> new_tab_box_composition;
  std::function<bool(EditorState&, const std::string& text)> new_tab_box_commit;
  // Context menus and the bars' custom-order mode: every key while a menu
  // is open (Esc closes it); Esc leaves the custom-order mode.
  std::function<bool(EditorState&, std::uint32_t vk)> context_menu_key;
  std::function<bool(EditorState&)> exit_custom_order_mode;

  // The window's terminal; none while it has not joined.
  std::function<TerminalSession*(EditorState&)> terminal;

  // File tree.
  std::function<bool(const EditorState&)> tree_has_focus;
  std::function<void(EditorState&)> start_tree_rename;
  std::function<void(EditorState&)> delete_tree_selection;
  std::function<void(EditorState&)> cancel_tree_inline_edit;
  // Age of the newest undoable tree deletion; none when there is none.
  std::function<std::optional<std::chrono::steady_clock::duration>(const EditorState&)> tree_delete_age;
  std::function<void(EditorState&)> undo_tree_delete;

  // Tabs, files, commands.
  std::function<bool(const EditorState&)> document_not_loaded;  // its text was never read
  std::function<void(EditorState&, const std::filesystem::path&)> open_path;
  std::function<void(EditorState&)> save_document;
  std::function<void(EditorState&, const std::filesystem::path&)> save_document_as;
  std::function<void(EditorState&)> open_new_project_dialog;
  std::function<void(EditorState&)> close_active_tab_with_prompt;
  std::function<void(EditorState&)> reopen_closed_tab;
  std::function<void(EditorState&)> toggle_markdown_preview;
  // Opens the palette with a query ("", ">" or ":").
  std::function<void(EditorState&, const std::string& query)> open_palette;
  // The image view's zoom of the active image tab; none when there is none.
  std::function<float*(EditorState&)> image_zoom;
  std::function<void(EditorState&)> reset_image_pan;

  // Chat panel.
  std::function<bool(const EditorState&)> ai_panel_focused;
  std::function<bool(const EditorState&)> ai_history_search_focused;
  std::function<void(EditorState&)> blur_ai_history_search;
  std::function<void(EditorState&)> submit_ai_input;        // Enter in the AI input
  std::function<void(EditorState&)> paste_into_ai_input;    // images, files or text
  std::function<void(EditorState&)> insert_inline_snippet;  // Ctrl+Shift+I

  // Browser.
  std::function<void(EditorState&)> drain_browser_events;

  // ---- mouse ----
  using Hwnd = platform::win::Hwnd;

  // Tabs: a close asks what the tab needs (save question for the active tab,
  // discard question for a background one) and closes on its own answer.
  std::function<bool(EditorState&, Hwnd, std::size_t tab)> close_tab_with_prompt;
  // `to` may be the tab count (after the last tab); true when the order changed.
  std::function<bool(EditorState&, std::size_t from, std::size_t to)> move_tab;
  std::function<bool(EditorState&, std::size_t tab)> activate_tab;
  std::function<bool(EditorState&, std::size_t tab)> close_other_tabs;
  std::function<bool(EditorState&, std::size_t tab)> close_tabs_to_right;
  std::function<bool(EditorState&)> close_all_tabs;
  std::function<bool(EditorState&, Hwnd)> close_active_tab;
  std::function<bool(EditorState&)> open_settings_tab;
  std::function<bool(EditorState&)> close_settings_tab;
  std::function<bool(EditorState&, const std::filesystem::path&)> open_file_by_kind;

  // Menu bar: a press on title i opens or closes its dropdown (or, in the
  // bar's custom-order mode, restarts the drag at it).
  std::function<bool(const EditorState&)> menu_dropdown_open;
  std::function<bool(EditorState&, std::size_t title)> press_menu_title;
  std::function<bool(EditorState&, Hwnd, float x, float y)> click_menu_dropdown;
  // With a dropdown open: switches to the title under the pointer and updates
  // the hovered item; true when something changed.
  std::function<bool(EditorState&, float x, float y)> hover_menu_dropdown;
  std::function<void(EditorState&)> close_menus;
  std::function<bool(const EditorState&)> menu_custom_order_mode;
  std::function<void(EditorState&)> end_menu_custom_order;
  std::function<bool(EditorState&, float x)> drag_menu_title;  // true when the drop slot changed
  // Moves the dragged title; the titles as stored keys, none without a drag.
  std::function<std::optional<std::vector<std::string>>(EditorState&)> drop_menu_title;

  // Context menus: 3 the tab menu, 4 the activity-bar menu (none when closed).
  std::function<std::optional<PopupMenu>(const EditorState&, int menu)> popup_menu;
  std::function<void(EditorState&, int menu)> close_popup_menu;
  std::function<void(EditorState&, int menu, std::optional<std::uint64_t> row)> set_popup_menu_hover;
  std::function<bool(EditorState&, std::size_t tab, float x, float y)> open_tab_menu;
  std::function<bool(EditorState&, float x, float y)> open_activity_bar_menu;
  // The file tree's menus: 1 the blank-area menu, 2 the item menu.
  std::function<bool(const EditorState&, int menu)> tree_menu_open;
  std::function<bool(EditorState&, Hwnd, int menu, float x, float y)> click_tree_menu;
  std::function<bool(EditorState&, int menu, float x, float y)> hover_tree_menu;  // true when changed
  // Right click on the tree: the item menu on a row, the blank-area menu elsewhere.
  std::function<bool(EditorState&, float x, float y)> open_tree_menu_at;
  std::function<void(EditorState&)> close_context_menus;

  // File tree.
  std::function<std::optional<LayoutRect>(const EditorState&)> tree_panel_rect;
  std::function<bool(const EditorState&)> tree_row_pressed;            // a press on a row may become a drag
  std::function<bool(EditorState&, float x, float y)> tree_drag_motion;  // true when it changed something
  std::function<bool(const EditorState&)> tree_drag_active;
  std::function<std::optional<std::filesystem::path>(const EditorState&)> dragged_item_path;
  std::function<void(EditorState&)> end_tree_drag;
  std::function<bool(EditorState&, float x, float y)> finish_tree_drag_move;
  // The hovered row from a point in the tree panel, or cleared (none); true when changed.
  std::function<bool(EditorState&, std::optional<std::pair<float, float>> point)> tree_hover;
  std::function<bool(const EditorState&)> tree_row_hovered;
  std::function<std::optional<std::filesystem::path>(const EditorState&)> hovered_tree_path;
  // A press in the right panel with no tab or the new-tab page (point relative to the panel).
  std::function<bool(EditorState&, Hwnd, float x, float y)> click_tree_row;
  std::function<void(EditorState&)> commit_tree_inline_edit;

  // Workspace dialogs.
  std::function<bool(const EditorState&)> clone_dialog_open;
  std::function<bool(EditorState&, Hwnd, float x, float y)> click_clone_dialog;
  std::function<bool(EditorState&, float x, float y)> hover_clone_dialog;
  std::function<void(EditorState&, Hwnd)> create_new_project;

  // Terminal.
  std::function<bool(const EditorState&)> terminal_has_focus;
  std::function<void(EditorState&, bool on)> set_terminal_input_mode;
  std::function<bool(const EditorState&)> terminal_started;
  std::function<void(EditorState&)> ensure_terminal_shell;
  std::function<bool(EditorState&, int lines)> scroll_terminal;  // + towards older lines

  // Chat panel.
  std::function<bool(EditorState&, Hwnd, float x, float y)> click_ai_panel;
  std::function<bool(EditorState&, Hwnd, float x, float y)> click_ai_input;
  std::function<bool(EditorState&, float x, float y)> hover_ai_panel;  // true when changed
  // Attaches an image file as the image button does; the status line says how it went.
  std::function<bool(EditorState&, const std::filesystem::path&)> load_image_attachment;

  // Conversation history window.
  std::function<bool(EditorState&, Hwnd, float x, float y)> click_ai_history_window;
  std::function<std::optional<LayoutRect>(const EditorState&)> history_window_rect;
  std::function<bool(EditorState&, float x, float y)> move_history_window;  // true while it is being moved
  std::function<void(EditorState&)> end_history_window_move;
  std::function<bool(EditorState&, float delta)> scroll_history_window;
  std::function<bool(EditorState&, float x, float y)> hover_history_window;  // true when changed

  // Settings page and evaluation panel.
  std::function<bool(EditorState&, Hwnd, float x, float y, LayoutRect page)> click_settings_page;
  std::function<bool(EditorState&, Hwnd, float x, float y, LayoutRect area)> click_eval_panel;
  std::function<bool(EditorState&, float x, float y, bool left_down)> hover_settings_page;  // true when changed
  std::function<void(EditorState&)> end_settings_drags;
  std::function<bool(EditorState&, float delta)> scroll_page;  // the settings or evaluation page

  // Browser tab toolbar.
  std::function<bool(EditorState&, Hwnd, float x, float y)> click_browser_toolbar;
  // The new-tab page's address box takes or gives up the focus; true when hit.
  std::function<bool(EditorState&, float x, float y)> click_new_tab_box;
};

// The process's table; window thread only.
InputHooks& input_hooks();
// Every slot back to its default (tests).
void reset_input_hooks();

}  // namespace kelvra
