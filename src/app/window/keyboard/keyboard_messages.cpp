#include "app/window/keyboard/keyboard_messages.h"

namespace kelvra {

std::optional<platform::win::LRESULT> keyboard_message(EditorState&, platform::win::Hwnd, platform::win::UINT,
                                                       platform::win::WPARAM, platform::win::LPARAM) {
  return std::nullopt;
}

}  // namespace kelvra
