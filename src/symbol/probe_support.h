#pragma once
// What the agent's probes and file reads share, below the application: the
// character limit of texts handed to the model and the guard that keeps
// model-given paths inside the workspace.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvra {

// The notice appended to a cut text (11 characters).
inline constexpr std::string_view kTruncatedNotice = "\n…（输出过长已截断）";

// At most `max_chars` characters of `text` (never part of one), followed by
// the notice when anything was cut.
std::string truncate_output(std::string_view text, std::size_t max_chars);

// The canonical path of `path_text` below the workspace root: every link is
// followed before the check, so a link pointing out of the workspace is
// refused. "" and "." give the root itself. Errors carry the designed texts.
Result<std::filesystem::path> resolve_workspace_path(const std::optional<std::filesystem::path>& workspace_root,
                                                     std::string_view path_text);

}  // namespace kelvra
