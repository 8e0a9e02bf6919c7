#include "app/pending_ops.h"

#include "app/window/later_hooks.h"

namespace kelvra {


void run_workspace_secret_scan(EditorState&) { later_slot_skipped("run_workspace_secret_scan"); }
void send_diagnostics_fix_request(EditorState&) { later_slot_skipped("send_diagnostics_fix_request"); }
void note_missing_file_in_chat(EditorState&, std::string_view) { later_slot_skipped("note_missing_file_in_chat"); }
void set_sandbox_eval_model(EditorState&, const std::string&, const std::string&) {
  later_slot_skipped("set_sandbox_eval_model");
}
void reset_sandbox_eval(EditorState&) { later_slot_skipped("reset_sandbox_eval"); }

bool click_ai_input_toolbar(platform::win::Hwnd, EditorState&, float, float) {
  later_slot_skipped("click_ai_input_toolbar");
  return false;
}

bool click_ai_message_actions(platform::win::Hwnd, EditorState&, float, float, float, float, float) {
  later_slot_skipped("click_ai_message_actions");
  return false;
}

}  // namespace kelvra
