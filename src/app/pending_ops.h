#pragma once
// Operations one part of the window calls in a part that is still being
// built. Each stand-in answers as the idle feature would and says once, at
// debug level, what it skipped; the owner removes the stand-in when its own
// definition lands.
#include <filesystem>

#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;

// Opens a file link of the chat in the editor (read on a worker).
void open_path(EditorState& state, const std::filesystem::path& path);
// The chat's code-block save actions and the input toolbar; true when taken.
bool click_ai_message_actions(platform::win::Hwnd window, EditorState& state, float x, float y, float left, float top,
                              float width);
bool click_ai_input_toolbar(platform::win::Hwnd window, EditorState& state, float x, float y);

}  // namespace kelvra
