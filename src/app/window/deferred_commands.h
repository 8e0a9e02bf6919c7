#pragma once
// Work deferred to a message of its own so that it runs after the handler
// that asked for it has given the state back: the open-folder, open-file and
// save-as dialogs, the browser's queued events, and the terminal keys the
// key pre-filter relays.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/state_cell.h"
#include "platform/win/messages.h"

namespace kelvra {

// wParam of WM_APP_SAVE_AS_DIALOG for a document that was never saved: the
// picker says "保存文件" instead of "另存为".
inline constexpr platform::win::WPARAM kSaveUntitled = 1;

// The pickers the handlers show (tests replace them).
struct DeferredDialogs {
  std::function<std::optional<std::filesystem::path>(platform::win::Hwnd, const std::string& title)> pick_folder;
  std::function<std::optional<std::filesystem::path>(platform::win::Hwnd, const std::string& title)> pick_file;
  std::function<std::optional<std::filesystem::path>(platform::win::Hwnd, const std::string& title,
                                                     const std::string& suggested_name)>
      pick_save_path;
};
DeferredDialogs& deferred_dialogs();
void reset_deferred_dialogs();

// WM_APP_OPEN_FOLDER_DIALOG, WM_APP_OPEN_FILE_DIALOG, WM_APP_SAVE_AS_DIALOG,
// WM_APP_BROWSER_EVENTS and WM_APP_TERMINAL_*. Always 0.
platform::win::LRESULT on_deferred_command(const WindowMessage& m);

}  // namespace kelvra
