#pragma once
// Operations one part of the window calls in a part that is still being
// built. Each stand-in answers as the idle feature would and says once, at
// debug level, what it skipped; the owner removes the stand-in when its own
// definition lands.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/render/ime_windows.h"

namespace kelvra {

struct EditorState;

// ---- browser ----
// The active browser tab's address box while its address is edited.
std::optional<BrowserAddressEdit> browser_address_edit(const EditorState& state);

// ---- new-tab page ----
// The new-tab page's input while it is active and shown.
std::optional<NewTabInput> new_tab_input(const EditorState& state);

// Opens a file into a tab (text, image preview or placeholder), or activates
// the tab that already shows it.
void open_file_by_kind(EditorState& state, const std::filesystem::path& path);
// Makes tab `index` the active one.
void activate_tab(EditorState& state, std::uint64_t index);
// Opens a path with the desktop's handler for it (a folder: the file
// manager); false when nothing could be started.
bool open_with_default_handler(const std::filesystem::path& target);

}  // namespace kelvra
