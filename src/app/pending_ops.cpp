#include "app/pending_ops.h"

#include "app/window/later_hooks.h"

namespace kelvra {

std::optional<BrowserAddressEdit> browser_address_edit(const EditorState&) {
  later_slot_skipped("browser_address_edit");
  return std::nullopt;
}

std::optional<NewTabInput> new_tab_input(const EditorState&) {
  later_slot_skipped("new_tab_input");
  return std::nullopt;
}


void prune_browser_instances(EditorState&) { later_slot_skipped("prune_browser_instances"); }
void run_workspace_secret_scan(EditorState&) { later_slot_skipped("run_workspace_secret_scan"); }
void send_diagnostics_fix_request(EditorState&) { later_slot_skipped("send_diagnostics_fix_request"); }
void note_missing_file_in_chat(EditorState&, std::string_view) { later_slot_skipped("note_missing_file_in_chat"); }
void refill_settings_form(EditorState&) { later_slot_skipped("refill_settings_form"); }

bool click_ai_message_actions(platform::win::Hwnd, EditorState&, float, float, float, float, float) {
  later_slot_skipped("click_ai_message_actions");
  return false;
}

bool click_ai_input_toolbar(platform::win::Hwnd, EditorState&, float, float) {
  later_slot_skipped("click_ai_input_toolbar");
  return false;
}

}  // namespace kelvra
