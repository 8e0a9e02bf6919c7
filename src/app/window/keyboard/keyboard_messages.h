#pragma once
// Key downs, characters, input-method messages and the relayed terminal keys.
#include <optional>

#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;

// The answer when the message is a keyboard or input-method one; none when
// it is not, so the caller can offer it elsewhere.
std::optional<platform::win::LRESULT> keyboard_message(EditorState& s, platform::win::Hwnd hwnd,
                                                       platform::win::UINT msg, platform::win::WPARAM wparam,
                                                       platform::win::LPARAM lparam);

}  // namespace kelvra
