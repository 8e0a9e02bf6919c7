#pragma once
// Dragging files out of the window into other programs, and lending the
// state back to the window while a nested loop runs.
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/win/drag_drop.h"

namespace kelvra {

struct EditorState;

// Runs `fn` with the window's state free for the messages a nested loop
// dispatches (paints, timers), then takes it back.
void with_state_lent(EditorState& s, const std::function<void()>& fn);

// Runs the system drag of the paths (copy or link, never move) and returns
// when it ends; the drop's effect changes nothing here.
platform::win::DragResult start_drag_out(EditorState& s, std::vector<std::filesystem::path> paths);

}  // namespace kelvra
