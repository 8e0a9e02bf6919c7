#pragma once
// Where the keyboard and mouse handlers call operations that other parts of
// the window own (tabs and commands, workspace and files, terminal, language
// servers, chat panel, history, browser, settings pages, evaluation). Each
// owner fills its slots when it joins; an empty slot reports "not handled"
// (false) and changes nothing.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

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
  std::function<void(EditorState&, bool on)> set_terminal_input_mode;
  std::function<void(EditorState&)> ensure_terminal_shell;

  // File tree.
  std::function<bool(const EditorState&)> tree_has_focus;
  std::function<void(EditorState&)> start_tree_rename;
  std::function<void(EditorState&)> delete_tree_selection;
  std::function<void(EditorState&)> commit_tree_inline_edit;
  std::function<void(EditorState&)> cancel_tree_inline_edit;
  // Age of the newest undoable tree deletion; none when there is none.
  std::function<std::optional<std::chrono::steady_clock::duration>(const EditorState&)> tree_delete_age;
  std::function<void(EditorState&)> undo_tree_delete;

  // Tabs, files, commands.
  std::function<bool(const EditorState&)> document_not_loaded;  // its text was never read
  std::function<void(EditorState&, const std::filesystem::path&)> open_file_by_kind;
  std::function<void(EditorState&, const std::filesystem::path&)> open_path;
  std::function<void(EditorState&)> save_document;
  std::function<void(EditorState&, const std::filesystem::path&)> save_document_as;
  std::function<void(EditorState&)> open_new_project_dialog;
  std::function<void(EditorState&)> create_new_project;
  std::function<void(EditorState&, std::size_t index)> activate_tab;
  std::function<void(EditorState&)> close_active_tab_with_prompt;
  std::function<void(EditorState&)> reopen_closed_tab;
  std::function<void(EditorState&)> toggle_markdown_preview;
  std::function<void(EditorState&)> open_settings_tab;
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
};

// The process's table; window thread only.
InputHooks& input_hooks();
// Every slot back to its default (tests).
void reset_input_hooks();

}  // namespace kelvra
