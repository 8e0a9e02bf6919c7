#pragma once
// Mouse moves, presses, wheels and dropped files.
#include <optional>

#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;

// The answer when the message is a mouse or drop one; none when it is not.
std::optional<platform::win::LRESULT> mouse_message(EditorState& s, platform::win::Hwnd hwnd, platform::win::UINT msg,
                                                    platform::win::WPARAM wparam, platform::win::LPARAM lparam);

}  // namespace kelvra
