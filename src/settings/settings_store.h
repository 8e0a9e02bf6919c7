#pragma once
// settings.json and api_key.enc on disk, in the user's configuration folder
// ($XDG_CONFIG_HOME/Kelvra, mode 0700). Nothing is cached: every call finds
// the paths, reads and writes again. Problems of loading are reported on the
// standard error stream, never in the window.
#include <filesystem>
#include <optional>

#include "base/error.h"
#include "settings/settings.h"

namespace kelvra {

// Both make the configuration folder first. config_file_path warns on the
// standard error stream when that fails; api_key_file_path stays silent.
std::filesystem::path config_file_path();
std::filesystem::path api_key_file_path();
// settings.json.corrupt beside the settings file: the first name a damaged
// file is set aside under.
std::filesystem::path settings_backup_path(const std::filesystem::path& settings_path);

// Never fails. A missing file gives the defaults. A file that cannot be read,
// is not UTF-8 or that the reader rejects is reported ("[M-13]", on standard
// error and in the log), set aside as settings.json.corrupt (or
// settings.json.corrupt.1, .2, ... when that is taken), and the defaults are
// used; an unreadable file that cannot be moved stays, and saves refuse to
// replace it. Otherwise the keys of api_key.enc are merged into the profiles,
// and an old single `ai` block becomes the profile "legacy-ai".
AppSettings load_settings();

// Writes a copy of `settings`, except that `ui.last_workspace` is kept as the
// readable file on disk has it (only save_last_workspace changes it). A file
// on disk that cannot be read is set aside first, as loading does.
Result<void> save_settings(const AppSettings& settings);

// Loads the settings from disk, sets last_workspace and writes them back.
Result<void> save_last_workspace(const std::optional<std::filesystem::path>& folder);

// Writes settings.json atomically, then the key file; the key file is
// written only after the settings file is in place. Every failure is returned.
// Temporary files that killed saves left in the folder are removed. A key
// whose profile the replaced settings file had and `settings` has not is
// dropped; other key entries without a profile are kept (api_key_file.h).
Result<void> save_settings_files(const AppSettings& settings, const std::filesystem::path& settings_path,
                                 const std::filesystem::path& key_path);

}  // namespace kelvra
