/*
 * Builds a flat report of which hook slots hold a function at the moment of the call. Compile-time
 * lists pair each slot's name with a small test for it, and the macros write both from one member
 * path, so the two cannot drift apart. wiring_slots hands each list with its live table to add,
 * which runs the tests and appends one row per entry. The slots themselves are neither filled nor
 * called. A new slot takes one more line in its list, written with the macro for its table.
 */
#include "app/window/wiring_slots.h"

#include <array>
#include <functional>

#include "ai_panel/ai_panel.h"
#include "app/editor/ai_window_hooks.h"
#include "app/editor_state.h"
#include "app/render/renderer_hooks.h"
#include "app/window/input_hooks.h"
#include "app/window/later_hooks.h"

namespace kelvra {

namespace {

// Typed by its table, so a test for one table cannot land in the list of another.
template <class Table>
struct Entry {
  std::string_view name;
  // A plain function pointer, which a lambda without captures converts to; this lets the lists be
  // constexpr. It reads the table passed at call time, so the answer follows later changes to the
  // hooks.
  bool (*filled)(const Table&);
  std::string_view empty_because;
};

// Every member of these tables is a function slot, all of one size: a table
// whose size differs from its list's has a slot the list does not name.
constexpr std::size_t kSlotSize = sizeof(std::function<void()>);

#define KELVRA_SLOT(Table, path) \
  Entry<Table> { #path, [](const Table& t) { return static_cast<bool>(t.path); }, {} }
// The same test, with a reason that marks an empty slot as intended. The reason is kept even if
// the slot gets filled later.
#define KELVRA_EMPTY_SLOT(Table, path, why) \
  Entry<Table> { #path, [](const Table& t) { return static_cast<bool>(t.path); }, why }
// The short forms fix the table type, so all entries of a list have one type and std::array can
// deduce both that type and the length.
#define IN_SLOT(path) KELVRA_SLOT(InputHooks, path)
#define IN_SLOT_EMPTY(path, why) KELVRA_EMPTY_SLOT(InputHooks, path, why)
#define LATER(path) KELVRA_SLOT(LaterHooks, path)
#define CHAT(path) KELVRA_SLOT(ChatWindowHooks, path)
#define DRAW(path) KELVRA_SLOT(RendererHooks, path)
#define PANEL(path) KELVRA_SLOT(PanelServices, path)
#define PANEL_EMPTY(path, why) KELVRA_EMPTY_SLOT(PanelServices, path, why)

// The order here is the order of the report; it need not match the order of the members, since the
// check below compares sizes only. List each member once.
constexpr std::array kInputSlots{
    IN_SLOT(settings_form.focused),
    IN_SLOT(settings_form.insert_char),
    IN_SLOT(settings_form.key),
    IN_SLOT(eval_config.focused),
    IN_SLOT(eval_config.insert_char),
    IN_SLOT(eval_config.key),
    IN_SLOT(clone_dialog.focused),
    IN_SLOT(clone_dialog.insert_char),
    IN_SLOT(clone_dialog.key),
    IN_SLOT(palette.focused),
    IN_SLOT(palette.insert_char),
    IN_SLOT(palette.key),
    IN_SLOT(browser_address_char),
    IN_SLOT(browser_address_key),
    IN_SLOT(new_tab_box_char),
    IN_SLOT(new_tab_box_key),
    IN_SLOT(new_tab_box_composition),
    IN_SLOT(new_tab_box_commit),
    IN_SLOT(context_menu_key),
    IN_SLOT(exit_custom_order_mode),
    IN_SLOT(terminal),
    IN_SLOT(tree_has_focus),
    IN_SLOT(start_tree_rename),
    IN_SLOT(delete_tree_selection),
    IN_SLOT(cancel_tree_inline_edit),
    IN_SLOT(tree_delete_age),
    IN_SLOT(undo_tree_delete),
    IN_SLOT(document_not_loaded),
    IN_SLOT(open_path),
    IN_SLOT(save_document),
    IN_SLOT(save_document_as),
    IN_SLOT(open_new_project_dialog),
    IN_SLOT(close_active_tab_with_prompt),
    IN_SLOT(reopen_closed_tab),
    IN_SLOT(toggle_markdown_preview),
    IN_SLOT(open_palette),
    IN_SLOT(image_zoom),
    IN_SLOT(reset_image_pan),
    IN_SLOT_EMPTY(ai_panel_focused, "nothing in the window gives the chat panel a focus of its own beside its input box and "
              "history search: the message list leaves its keys to the editor"),
    IN_SLOT(ai_history_search_focused),
    IN_SLOT(blur_ai_history_search),
    IN_SLOT(submit_ai_input),
    IN_SLOT(paste_into_ai_input),
    IN_SLOT(insert_inline_snippet),
    IN_SLOT(drain_browser_events),
    IN_SLOT(close_tab_with_prompt),
    IN_SLOT(move_tab),
    IN_SLOT(activate_tab),
    IN_SLOT(close_other_tabs),
    IN_SLOT(close_tabs_to_right),
    IN_SLOT(close_all_tabs),
    IN_SLOT(close_active_tab),
    IN_SLOT(open_settings_tab),
    IN_SLOT(close_settings_tab),
    IN_SLOT(open_file_by_kind),
    IN_SLOT(menu_dropdown_open),
    IN_SLOT(press_menu_title),
    IN_SLOT(click_menu_dropdown),
    IN_SLOT(hover_menu_dropdown),
    IN_SLOT(close_menus),
    IN_SLOT(menu_custom_order_mode),
    IN_SLOT(end_menu_custom_order),
    IN_SLOT(drag_menu_title),
    IN_SLOT(drop_menu_title),
    IN_SLOT(popup_menu),
    IN_SLOT(close_popup_menu),
    IN_SLOT(set_popup_menu_hover),
    IN_SLOT(open_tab_menu),
    IN_SLOT(open_activity_bar_menu),
    IN_SLOT(tree_menu_open),
    IN_SLOT(click_tree_menu),
    IN_SLOT(hover_tree_menu),
    IN_SLOT(open_tree_menu_at),
    IN_SLOT(close_context_menus),
    IN_SLOT(tree_panel_rect),
    IN_SLOT(tree_row_pressed),
    IN_SLOT(tree_drag_motion),
    IN_SLOT(tree_drag_active),
    IN_SLOT(dragged_item_path),
    IN_SLOT(end_tree_drag),
    IN_SLOT(finish_tree_drag_move),
    IN_SLOT(tree_hover),
    IN_SLOT(tree_row_hovered),
    IN_SLOT(hovered_tree_path),
    IN_SLOT(click_tree_row),
    IN_SLOT(commit_tree_inline_edit),
    IN_SLOT(clone_dialog_open),
    IN_SLOT(click_clone_dialog),
    IN_SLOT(hover_clone_dialog),
    IN_SLOT(create_new_project),
    IN_SLOT(terminal_has_focus),
    IN_SLOT(set_terminal_input_mode),
    IN_SLOT(terminal_started),
    IN_SLOT(ensure_terminal_shell),
    IN_SLOT(scroll_terminal),
    IN_SLOT(click_ai_panel),
    IN_SLOT(click_ai_input),
    IN_SLOT(hover_ai_panel),
    IN_SLOT(load_image_attachment),
    IN_SLOT(click_ai_history_window),
    IN_SLOT(history_window_rect),
    IN_SLOT(move_history_window),
    IN_SLOT(end_history_window_move),
    IN_SLOT(scroll_history_window),
    IN_SLOT(hover_history_window),
    IN_SLOT(click_settings_page),
    IN_SLOT(click_eval_panel),
    IN_SLOT(hover_settings_page),
    IN_SLOT(end_settings_drags),
    IN_SLOT(scroll_page),
    IN_SLOT(click_browser_toolbar),
    IN_SLOT(click_new_tab_box),
};
// Members of nested groups count one by one: settings_form, eval_config, clone_dialog and palette
// bring three slots each, so a group needs a line for each of its functions, not one for the
// group.
static_assert(sizeof(InputHooks) == kInputSlots.size() * kSlotSize, "an input slot is missing from kInputSlots");

// No entry here carries a reason, so an empty slot in this table always shows as one the wiring
// has to fill.
constexpr std::array kLaterSlots{
    LATER(render_frame),
    LATER(confirm_workspace_trust),
    LATER(open_folder),
    LATER(autosave_check),
    LATER(confirm_close),
    LATER(custom_message),
    LATER(input_message),
    LATER(client_cursor),
    LATER(tick_pump),
    LATER(tick_extras),
    LATER(reply_busy),
    LATER(pending_work),
    LATER(blink_field_carets),
    LATER(hover_fade_step),
    LATER(hover_tooltip),
    LATER(tree_path_tooltip),
    LATER(input_sim_step),
    LATER(sandbox_poll),
    LATER(hand_off_conversations),
    LATER(archive_all_conversations),
    LATER(persist_ai_open_tabs),
    LATER(shrink_memory),
    LATER(shutdown_ai_panel),
    LATER(drop_language_results),
    LATER(document_trusted),
    LATER(shutdown_terminal),
    LATER(send_hook_key_to_terminal),
    LATER(spawn_update_check),
};
static_assert(sizeof(LaterHooks) == kLaterSlots.size() * kSlotSize, "a later slot is missing from kLaterSlots");

constexpr std::array kChatSlots{
    CHAT(execute_agent_reply),
    CHAT(apply_batch_edit),
    CHAT(confirm_partial_overwrite),
    CHAT(workspace_root),
    CHAT(refresh_file_tree),
    CHAT(workspace_tree),
    CHAT(request_pending_dir_loads),
    CHAT(pump_language_events),
    CHAT(pump_terminal),
    CHAT(pump_agent_commands),
    CHAT(pump_web_results),
};
// With 11 entries and, say, 32 bytes per std::function, the table must be 352 bytes; a twelfth
// slot makes it 384 and the build stops until it is listed. A member of another kind would upset
// the sum too, so these tables hold function slots only.
static_assert(sizeof(ChatWindowHooks) == kChatSlots.size() * kSlotSize, "a chat slot is missing from kChatSlots");

// Some names, such as hover_tooltip and tree_path_tooltip, are also in the later hooks, so a row
// is identified by table and name together.
constexpr std::array kRendererSlots{
    DRAW(prepare_editor_text),
    DRAW(title_bar),
    DRAW(activity_bar),
    DRAW(agent_sidebar),
    DRAW(reply_timeout_check),
    DRAW(status_bar),
    DRAW(account_menu),
    DRAW(ai_panel),
    DRAW(markdown_mode_button),
    DRAW(find_bar),
    DRAW(workbench),
    DRAW(settings_frame),
    DRAW(bottom_panel),
    DRAW(sandbox_eval_panel),
    DRAW(address_bar),
    DRAW(find_bar_open),
    DRAW(menu_dropdown_open),
    DRAW(menu_dropdown),
    DRAW(command_palette_open),
    DRAW(command_palette),
    DRAW(clone_dialog_open),
    DRAW(clone_dialog),
    DRAW(new_project_dialog),
    DRAW(account_menu_open),
    DRAW(context_menu_rect),
    DRAW(context_menu),
    DRAW(history_window_open),
    DRAW(history_window),
    DRAW(tree_path_tooltip),
    DRAW(hover_tooltip),
    DRAW(files_view_shown),
    DRAW(layout_browser_views),
    DRAW(place_ime_windows),
};
static_assert(sizeof(RendererHooks) == kRendererSlots.size() * kSlotSize,
              "a renderer slot is missing from kRendererSlots");

// The panel's services default to the panel's own behaviour when empty.
constexpr std::array kPanelSlots{
    PANEL_EMPTY(spawn_chat, "the panel starts its own request worker"),
    PANEL_EMPTY(push_assistant_message, "the panel appends its notices itself"),
    PANEL_EMPTY(activate_conversation, "the panel switches conversations itself"),
    PANEL_EMPTY(recall_playbook, "the panel asks its own memory"),
    PANEL_EMPTY(route_custom_answer, "the panel records typed answers itself"),
    PANEL_EMPTY(stop_reasoning_timer, "the panel stops the reasoning clock itself"),
    PANEL(request_started),
};
// Of the seven services only request_started has no reason, so it is the one the wiring must fill.
// The check covers the optional ones as well: a new service needs a line here even when it may
// stay empty.
static_assert(sizeof(PanelServices) == kPanelSlots.size() * kSlotSize, "a panel service is missing from kPanelSlots");

#undef IN_SLOT
#undef IN_SLOT_EMPTY
#undef LATER
#undef CHAT
#undef DRAW
#undef PANEL
#undef PANEL_EMPTY
#undef KELVRA_SLOT
#undef KELVRA_EMPTY_SLOT

// The table type is deduced from the list and from the table, and the two must agree, so pairing a
// list with the wrong table does not compile.
template <class Table, std::size_t N>
void add(std::vector<WiringSlot>& out, std::string_view table, const std::array<Entry<Table>, N>& list,
         const Table& t) {
  // The test's result is stored as a plain bool, so a row keeps its value when the hook changes
  // afterwards.
  for (const Entry<Table>& e : list) out.push_back({table, e.name, e.filled(t), e.empty_because});
}

}  // namespace

// A slot is missing when filled is false and empty_because is empty; a caller has to look at both.
// An unfilled spawn_chat is fine because it has a reason, an unfilled request_started is not. The
// texts are views of string literals, so the rows may outlive the state.
std::vector<WiringSlot> wiring_slots(const EditorState& s) {
  std::vector<WiringSlot> out;
  // The first four tables are fetched without the window's state, so these rows do not depend on
  // which window is asked about.
  add(out, "InputHooks", kInputSlots, input_hooks());
  add(out, "LaterHooks", kLaterSlots, later_hooks());
  add(out, "ChatWindowHooks", kChatSlots, chat_window_hooks());
  add(out, "RendererHooks", kRendererSlots, renderer_hooks());
  // The services are read from the given state, so this part can differ from one state to another.
  add(out, "PanelServices", kPanelSlots, s.ai.services);
  return out;
}

}  // namespace kelvra
