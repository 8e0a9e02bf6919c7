#pragma once
// Per-user folders. The design's folders map to the XDG base directories:
//   roaming application data -> $XDG_CONFIG_HOME (~/.config), product folder "Kelvra"
//   local application data   -> $XDG_DATA_HOME (~/.local/share)
//   temporary product folder -> $XDG_CACHE_HOME/Kelvra (~/.cache/Kelvra)
//   user profile             -> $HOME
// A relative XDG value is ignored, as the XDG rules say.
#include <filesystem>
#include <string>

#include "base/error.h"

namespace kelvra::platform::os {

inline constexpr const char* kProductFolder = "Kelvra";

std::filesystem::path home_dir();
// The user's login name from the password database, else $USER; "" when neither says.
std::string login_name();
std::filesystem::path config_root();
std::filesystem::path data_root();
std::filesystem::path cache_root();

// $XDG_CONFIG_HOME/Kelvra: settings, keys, memory store, models.
std::filesystem::path product_config_dir();
// $XDG_CACHE_HOME/Kelvra: logs, crashes, screenshots, automation files, downloads, sandbox runs.
std::filesystem::path product_temp_dir();

// Creates the folder and its missing parents with mode 0700 and checks that
// the folder itself is a directory owned by this user (a folder someone else
// planted is refused). An existing folder of ours keeps its parents' modes.
// A symbolic link is accepted when it leads to a directory owned by this
// user with mode 0700.
Result<void> ensure_private_dir(const std::filesystem::path& dir);

// The temporary product folder opened for work by name relative to it
// (created when missing). Used only when it is this user's and nobody else
// may write in it, so no entry inside was put there by another user; a link
// in its place counts only when the link itself is ours. The descriptor
// (close-on-exec) is the caller's; the error names the folder and the reason.
Result<int> open_product_temp_dir();
// The folder `name` inside it (logs, crashes), created with mode 0700 when
// missing and used only when it is this user's with mode 0700.
Result<int> open_private_temp_dir(const std::string& name);

// The folder holding the running program (from /proc/self/exe); empty when
// it cannot be read.
std::filesystem::path program_dir();

}  // namespace kelvra::platform::os
