#pragma once
// Small files of the per-user config folder (trusted folders, recent
// projects, the last picked folder): where they live, and how a damaged one
// is put aside before it is rewritten.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvra {

// The per-user config folder, created private (0700, ours) on use. There is
// no fallback: when it cannot be made, the error says why.
Result<std::filesystem::path> user_config_dir();

// Contents of `file`: none when it does not exist; an error when it exists
// but cannot be read.
Result<std::optional<std::string>> read_config_file(const std::filesystem::path& file);

// Moves `file` to "<file>.corrupt" (replacing an older one) and says so on
// standard error, so that a rewrite never destroys what could not be read.
void set_aside_corrupt_file(const std::filesystem::path& file, std::string_view why);

}  // namespace kelvra
