#include "app/pending_ops.h"

#include "app/window/later_hooks.h"

namespace kelvra {

Result<ImagePreview> decode_image_preview(const std::filesystem::path&, std::span<const std::uint8_t>) {
  later_slot_skipped("decode_image_preview");
  return fail("没有可用的图片解码器");
}

bool save_document(EditorState&) {
  later_slot_skipped("save_document");
  return false;
}

void open_new_project_dialog(EditorState&) { later_slot_skipped("open_new_project_dialog"); }
void stash_workspace_conversations(EditorState&) { later_slot_skipped("stash_workspace_conversations"); }
void reset_ai_panel_for_no_workspace(EditorState&) { later_slot_skipped("reset_ai_panel_for_no_workspace"); }
void clear_workspace_root(EditorState&) { later_slot_skipped("clear_workspace_root"); }

bool ensure_terminal_shell(EditorState&) {
  later_slot_skipped("ensure_terminal_shell");
  return false;
}

void prune_browser_instances(EditorState&) { later_slot_skipped("prune_browser_instances"); }
void run_workspace_secret_scan(EditorState&) { later_slot_skipped("run_workspace_secret_scan"); }
void send_diagnostics_fix_request(EditorState&) { later_slot_skipped("send_diagnostics_fix_request"); }
void note_missing_file_in_chat(EditorState&, std::string_view) { later_slot_skipped("note_missing_file_in_chat"); }
void reveal_in_file_manager(EditorState&, const std::filesystem::path&) { later_slot_skipped("reveal_in_file_manager"); }
void refill_settings_form(EditorState&) { later_slot_skipped("refill_settings_form"); }

}  // namespace kelvra
