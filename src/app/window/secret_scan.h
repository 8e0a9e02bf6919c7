#pragma once
// The workspace secret scan command: the credential scan runs on a worker so
// a large workspace does not freeze the window; its Markdown report comes back
// as WM_APP_SECRET_SCAN_DONE and lands in the active conversation.
#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;

// Starts the scan of the open workspace (none: the report says so). A press
// while a scan runs only says that one is running.
void run_workspace_secret_scan(EditorState& state);

// WM_APP_SECRET_SCAN_DONE: frees the report in every outcome; `state` is
// null when the window has no state any more.
platform::win::LRESULT finish_workspace_secret_scan(EditorState* state, platform::win::Hwnd window,
                                                    platform::win::LPARAM report);

}  // namespace kelvra
