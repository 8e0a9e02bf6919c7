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

// The program's own folders follow one rule: a folder is opened without
// following a link and used only when it is a directory of this user that
// nobody else may write in. A link stands for the folder only when this user
// made it, in a folder nobody else may write in, and it leads to a folder of
// this user with mode 0700 (a dotfile manager's); any other link, another
// user's folder or one others may write in is refused with the reason, and
// no mode is changed. Missing folders are created with mode 0700; the folder
// above them is the user's choice of place and is taken as it stands.

// `dir` by that rule, created (with missing parents) when `create`. The
// descriptor (close-on-exec) is the caller's; work inside goes by name
// relative to it.
Result<int> open_private_dir(const std::filesystem::path& dir, bool create);
// The folder `name` inside an open folder, by the same rule; `shown` names it
// in errors. `exactly_private` also asks for mode 0700.
Result<int> open_private_subdir(int parent_fd, const std::string& name, const std::filesystem::path& shown,
                                bool create, bool exactly_private);
// open_private_dir with create, the descriptor closed again.
Result<void> ensure_private_dir(const std::filesystem::path& dir);

// The temporary product folder, by that rule.
Result<int> open_product_temp_dir();
// The folder `name` inside it (logs, crashes), by that rule and with mode 0700.
Result<int> open_private_temp_dir(const std::string& name);

// The folder holding the running program (from /proc/self/exe); empty when
// it cannot be read.
std::filesystem::path program_dir();

}  // namespace kelvra::platform::os
