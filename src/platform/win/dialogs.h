#pragma once
// Modal dialogs. Each runs a nested loop in which this thread's timers and
// posted messages keep being delivered.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/messages.h"

namespace kelvra::platform::win {

// MB_YESNO | MB_ICONQUESTION answers IDYES or IDNO; MB_OK with MB_ICONERROR or
// MB_ICONINFORMATION answers IDOK. 0 when no dialog can be shown.
int message_box(Hwnd owner, const std::string& text, const std::string& caption, UINT flags);

struct FileFilter {
  std::string name;                   // "图片"
  std::vector<std::string> patterns;  // "*.png"
};

std::optional<std::filesystem::path> pick_folder_dialog(Hwnd owner, const std::string& title,
                                                        const std::filesystem::path& start = {});
std::optional<std::filesystem::path> open_file_dialog(Hwnd owner, const std::string& title,
                                                      const std::vector<FileFilter>& filters = {},
                                                      const std::filesystem::path& start = {});
// Asks before overwriting an existing file.
std::optional<std::filesystem::path> save_file_dialog(Hwnd owner, const std::string& title,
                                                      const std::string& suggested_name,
                                                      const std::vector<FileFilter>& filters = {},
                                                      const std::filesystem::path& start = {});

}  // namespace kelvra::platform::win
