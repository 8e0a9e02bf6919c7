#pragma once
// The window's own messages in the WM_APP range. Those that carry a heap
// record pass it to the receiving handler, which frees it; a sender whose post
// fails frees it itself.
#include "platform/win/messages.h"

namespace kelvra {

using platform::win::UINT;
using platform::win::WM_APP;

inline constexpr UINT WM_APP_NEW_WINDOW = WM_APP + 2;
inline constexpr UINT WM_APP_EDITOR_EVENT = WM_APP + 3;     // one lsp::LspEvent in lParam
inline constexpr UINT WM_APP_GIT_CLONE_DONE = WM_APP + 5;   // clone result in wParam
inline constexpr UINT WM_APP_FOLDER_LISTING = WM_APP + 7;   // a listing batch
inline constexpr UINT WM_APP_UPDATE_RESULT = WM_APP + 8;    // update-check result
inline constexpr UINT WM_APP_OPEN_FOLDER_DIALOG = WM_APP + 9;
inline constexpr UINT WM_APP_OPEN_FILE_DIALOG = WM_APP + 10;
inline constexpr UINT WM_APP_SAVE_AS_DIALOG = WM_APP + 11;
inline constexpr UINT WM_APP_TREE_LISTING = WM_APP + 12;    // children of one folder
inline constexpr UINT WM_APP_BROWSER_EVENTS = WM_APP + 13;
inline constexpr UINT WM_APP_FILE_READ_DONE = WM_APP + 14;  // a background file read
inline constexpr UINT WM_APP_SELF_SCREENSHOT = WM_APP + 15;
inline constexpr UINT WM_APP_SCRIPTED_CLICK = WM_APP + 16;
inline constexpr UINT WM_APP_SCRIPTED_MESSAGE = WM_APP + 17;
inline constexpr UINT WM_APP_SCRIPTED_MODEL_CONFIG = WM_APP + 18;
inline constexpr UINT WM_APP_SECRET_SCAN_DONE = WM_APP + 19;  // the report text in lParam
inline constexpr UINT WM_APP_TERMINAL_BACKSPACE = WM_APP + 21;
inline constexpr UINT WM_APP_TERMINAL_DELETE = WM_APP + 22;
inline constexpr UINT WM_APP_TERMINAL_ARROW = WM_APP + 23;  // direction in wParam: 0 up, 1 down, 2 left, 3 right
inline constexpr UINT WM_APP_ATTACH_IMAGE_DIALOG = WM_APP + 20;
// A worker's channel has something for the tick to take (no record).
inline constexpr UINT WM_APP_WORK_ARRIVED = WM_APP + 28;

}  // namespace kelvra
