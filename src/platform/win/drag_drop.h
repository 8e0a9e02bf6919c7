#pragma once
// Drag and drop of files. Files dropped onto a window arrive as WM_DROPFILES
// whose wParam is a drop handle: the receiver reads it and frees it with
// drag_finish. A drag of files out of the window is started with
// start_drag_out and offers them as a uri-list and as plain text.
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/win/messages.h"

namespace kelvra::platform::win {

struct DropFiles {
  std::vector<std::filesystem::path> paths;
  Point point;  // client pixels
};

std::uint32_t drag_query_file_count(WPARAM hdrop);
std::optional<std::filesystem::path> drag_query_file(WPARAM hdrop, std::uint32_t index);
Point drag_query_point(WPARAM hdrop);
void drag_finish(WPARAM hdrop);

// Makes the WM_DROPFILES handle of a drop (freed by drag_finish).
WPARAM make_drop_handle(DropFiles files);

enum class DropEffect : std::uint8_t { None = 0, Copy = 1, Link = 4 };
enum class DragResult : std::uint8_t { Dropped, Cancelled, Failed };

// Runs the drag (a nested loop) until the user drops or cancels; the button
// must be down. Copy and link are offered; moving never is.
DragResult start_drag_out(Hwnd hwnd, const std::vector<std::filesystem::path>& paths);

}  // namespace kelvra::platform::win
