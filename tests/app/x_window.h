#pragma once
// What the X server knows of our windows, read with Xlib in a file of its
// own (Xlib's macros clash with everything else).
#include <optional>
#include <string>
#include <vector>

namespace x_window {

struct Found {
  unsigned long id = 0;
  bool viewable = false;
  std::string res_class;       // the class half of WM_CLASS
  std::vector<int> icon_sizes;  // the widths in _NET_WM_ICON, in order
};

// The first top-level window titled `title` that belongs to this process.
std::optional<Found> find_own_window(const std::string& title);
// Asks the window to close the way a window manager does (WM_DELETE_WINDOW).
bool request_close(unsigned long id);
// Gives the window the keyboard focus as a desktop does, without raising it.
bool give_focus(unsigned long id);

}  // namespace x_window
