#pragma once
// The window's side of the workspace's posted messages: root listing
// batches (WM_APP+7), a folder's children (WM_APP+12), a finished clone
// (WM_APP+5), and the open-folder, open-file and save-as dialogs that
// commands post to run outside their own handler (WM_APP+9, +10, +11).
#include <optional>

#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;

// Handles one of the messages above: its result, or none for any other
// message. `state` is null when the window has no state; the record is then
// only freed.
std::optional<platform::win::LRESULT> workspace_message(EditorState* state, platform::win::Hwnd hwnd,
                                                        platform::win::UINT msg, platform::win::WPARAM wparam,
                                                        platform::win::LPARAM lparam);


}  // namespace kelvra
