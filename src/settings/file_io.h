#pragma once
// Whole-file reads and writes of the settings store. A file is replaced
// whole: the new bytes go to a temporary file in the same folder, are flushed
// to the disk and renamed over the target, so the target is always either
// the old file or the complete new one.
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvra {

// The temporary name for a save of `target`: its extension replaced by
// ".tmp.<pid>.<nanoseconds since 1970>", e.g. "settings..tmp.4242.1700000000123456789".
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// On any failure the temporary file is removed and the target is unchanged.
// `mode` applies to a newly made file (the umask still narrows it).
Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes, unsigned mode);

// Renames `from` to `to` unless `to` exists (error EEXIST then).
Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the temporary files that saves of these targets left in their
// folders when their process was killed (the process named in the file name
// is gone). A save in progress, of this process or another, keeps its file.
void remove_stale_temp_files(std::initializer_list<std::filesystem::path> targets);

// The whole file; none when it does not exist; an error when it exists but
// cannot be read.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

}  // namespace kelvra
