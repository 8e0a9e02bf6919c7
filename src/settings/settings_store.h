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
// settings.json.corrupt beside the settings file: the newest damaged file.
std::filesystem::path settings_backup_path(const std::filesystem::path& settings_path);

// Never fails. A missing file gives the defaults. A file that exists but
// cannot be read (or is not UTF-8) gives the defaults with a warning and is
// left alone, and saves refuse to replace it. A file the reader rejects is
// reported ("[M-13]"), set aside as settings.json.corrupt, and the defaults
// are used. Otherwise the keys of api_key.enc are merged into the profiles,
// and an old single `ai` block becomes the profile "legacy-ai".
AppSettings load_settings();

// Writes a copy of `settings`, except that `ui.last_workspace` is kept as the
// readable file on disk has it (only save_last_workspace changes it).
Result<void> save_settings(const AppSettings& settings);

// Loads the settings from disk, sets last_workspace and writes them back.
Result<void> save_last_workspace(const std::optional<std::filesystem::path>& folder);

// Writes settings.json atomically, then the key file; the key file is
// written only after the settings file is in place. Every failure is returned.
Result<void> save_settings_files(const AppSettings& settings, const std::filesystem::path& settings_path,
                                 const std::filesystem::path& key_path);

}  // namespace kelvra
