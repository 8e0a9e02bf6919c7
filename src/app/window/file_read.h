#pragma once
// WM_APP+14: a background read of a file link finished.
#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;

// Frees the record in every outcome; `state` is null when the window has no
// state any more.
platform::win::LRESULT finish_open_ai_file_link(EditorState* state, platform::win::Hwnd window,
                                                platform::win::LPARAM record);

}  // namespace kelvra
