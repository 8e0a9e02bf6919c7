#pragma once
// The file, folder and save pickers (the desktop's own dialogs). The open
// and folder pickers start where either was last used, remembered in
// last_folder.txt in the per-user config folder.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/win/messages.h"

namespace kelvra {

std::optional<std::filesystem::path> pick_files_dialog(platform::win::Hwnd owner, const std::string& title);
std::optional<std::filesystem::path> pick_folder_dialog(platform::win::Hwnd owner, const std::string& title);
std::optional<std::filesystem::path> pick_save_path_dialog(platform::win::Hwnd owner, const std::string& title,
                                                           const std::string& default_name);

// The per-user config folder; none when it cannot be made.
std::optional<std::filesystem::path> last_folder_path();
std::optional<std::filesystem::path> read_last_folder();
void write_last_folder(const std::filesystem::path& folder);

}  // namespace kelvra
