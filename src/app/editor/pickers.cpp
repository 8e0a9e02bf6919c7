/*
 * Wraps the desktop's dialogs so that a choice in the open or folder picker sets where the next
 * one of either kind starts. Both read the remembered folder before the dialog and write it only
 * after a choice, so a cancel leaves it as it was. The save picker neither reads nor updates it.
 */
#include "app/editor/pickers.h"

#include "app/config_files.h"
#include "base/text.h"
#include "platform/os/atomic_file.h"
#include "platform/win/dialogs.h"

namespace kelvra {

namespace fs = std::filesystem;
namespace win = platform::win;

std::optional<fs::path> last_folder_path() {
  auto dir = user_config_dir();
  if (!dir) return std::nullopt;
  return *dir;
}

std::optional<fs::path> read_last_folder() {
  const auto dir = last_folder_path();
  if (!dir) return std::nullopt;
  auto text = read_config_file(*dir / "last_folder.txt");
  // The order matters: a failed read and a read without text are ruled out before the double
  // dereference.
  if (!text || !*text || !utf8_valid(**text)) return std::nullopt;
  const std::string_view t = trim_white_space(**text);
  if (t.empty()) return std::nullopt;
  return fs::path(std::string(t));
}

void write_last_folder(const fs::path& folder) {
  const auto dir = last_folder_path();
  if (!dir) return;
  (void)platform::os::write_file_atomically(*dir / "last_folder.txt", folder.native());
}

std::optional<fs::path> pick_files_dialog(win::Hwnd owner, const std::string& title) {
  auto chosen = win::open_file_dialog(owner, title, {}, read_last_folder().value_or(fs::path()));
  // Choosing "/a/b/c.txt" remembers "/a/b"; a path with no parent leaves the remembered folder
  // alone.
  if (chosen && chosen->has_parent_path()) write_last_folder(chosen->parent_path());
  return chosen;
}

std::optional<fs::path> pick_folder_dialog(win::Hwnd owner, const std::string& title) {
  auto chosen = win::pick_folder_dialog(owner, title, read_last_folder().value_or(fs::path()));
  if (chosen) write_last_folder(*chosen);
  return chosen;
}

std::optional<fs::path> pick_save_path_dialog(win::Hwnd owner, const std::string& title,
                                              const std::string& default_name) {
  return win::save_file_dialog(owner, title, default_name);
}

}  // namespace kelvra
