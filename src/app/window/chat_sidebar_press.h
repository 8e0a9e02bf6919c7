#pragma once
// Presses in the sidebar's conversation list: a new conversation, closing
// or switching an open one, a stored conversation or another workspace.
#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;

// True when the press fell in the drawn sidebar (every such press is taken).
bool click_ai_panel(platform::win::Hwnd window, EditorState& state, float x, float y);

}  // namespace kelvra
