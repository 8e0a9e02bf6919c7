#pragma once
// Where a session end keeps the texts it cannot save, most wanted first: the
// data folder's recovery folder, the cache folder's, one under the runtime
// folder, and last a fresh folder (mkdtemp) in the temporary folder. Each is
// a folder of the program's own (no link followed, this user's, nobody else
// may write in it), reached by descriptor; the next start looks in all.
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace kelvra {

// The named places, in order: $XDG_DATA_HOME/Kelvra/recovery,
// $XDG_CACHE_HOME/Kelvra/recovery and, with a runtime folder,
// $XDG_RUNTIME_DIR/Kelvra/recovery.
std::vector<std::filesystem::path> named_recovery_places();

// A named place opened by the rule of the program's own folders (created
// when `create`); a looser mode than 0700 is narrowed, the folder being ours.
Result<int> open_recovery_place(const std::filesystem::path& dir, bool create);

// A new folder of mode 0700 in the temporary folder; its path is set.
Result<int> make_temp_recovery_place(std::filesystem::path& dir);

// The temporary places an earlier session made and left, ours with mode 0700.
std::vector<std::filesystem::path> temp_recovery_places();
// Opens one of them (never creates it).
Result<int> open_temp_recovery_place(const std::filesystem::path& dir);

// The path shown to the user: the home folder as "~".
std::string shown_folder(const std::filesystem::path& dir);

}  // namespace kelvra
