#include "app/pending_ops.h"

#include "app/window/later_hooks.h"

namespace kelvra {

void open_path(EditorState&, const std::filesystem::path&) { later_slot_skipped("open_path"); }

bool click_ai_message_actions(platform::win::Hwnd, EditorState&, float, float, float, float, float) {
  later_slot_skipped("click_ai_message_actions");
  return false;
}

bool click_ai_input_toolbar(platform::win::Hwnd, EditorState&, float, float) {
  later_slot_skipped("click_ai_input_toolbar");
  return false;
}

}  // namespace kelvra
