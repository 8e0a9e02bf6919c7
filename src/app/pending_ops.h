#pragma once
// Operations one part of the window calls in a part that is still being
// built. Each stand-in answers as the idle feature would and says once, at
// debug level, what it skipped; the owner removes the stand-in when its own
// definition lands.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace kelvra {

struct EditorState;

// Opens a file into a tab (text, image preview or placeholder), or activates
// the tab that already shows it.
void open_file_by_kind(EditorState& state, const std::filesystem::path& path);
// Makes tab `index` the active one.
void activate_tab(EditorState& state, std::uint64_t index);
// Opens a path with the desktop's handler for it (a folder: the file
// manager); false when nothing could be started.
bool open_with_default_handler(const std::filesystem::path& target);

}  // namespace kelvra
