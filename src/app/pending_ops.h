#pragma once
// Operations one part of the window calls in a part that is still being
// built. Each stand-in answers as the idle feature would and says once, at
// debug level, what it skipped; the owner removes the stand-in when its own
// definition lands.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvra {

struct EditorState;

// Shows the file selected in the desktop's file manager (the parent folder
// when it cannot select). Owner: shell opening (platform/os/shell_open.h).
Result<void> reveal_in_file_manager(const std::filesystem::path& path);

// The file path named on a code fence line ("```rust:src/main.rs"), if any.
// Owner: the chat panel's text helpers.
std::optional<std::string> fence_file_path(std::string_view line);

}  // namespace kelvra
