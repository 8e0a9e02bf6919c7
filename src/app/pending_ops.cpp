/*
 * Answers an AI input toolbar click with false after reporting it to later_slot_skipped.
 */
#include "app/pending_ops.h"

#include "app/window/later_hooks.h"

namespace kelvra {

bool click_ai_input_toolbar(platform::win::Hwnd, EditorState&, float, float) {
  later_slot_skipped("click_ai_input_toolbar");
  return false;
}

}  // namespace kelvra
