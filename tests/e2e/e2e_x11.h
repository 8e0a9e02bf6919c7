#pragma once
// The X side of the walks: finding a process's windows, giving one the input
// focus and reading its pixels. Kept apart because Xlib's macros clash with
// everything else.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace e2e_x11 {

// Connects to $DISPLAY; the reason when that fails. Errors about windows that
// vanish while we look are ignored: by our own handler, or, in a process whose
// toolkit has its display open already, by the toolkit's (which ignores
// errors on connections it did not open), kept when `own_error_handler` is false.
std::optional<std::string> open(bool own_error_handler = true);
void close();

struct TopWindow {
  unsigned long id = 0;
  int x = 0, y = 0, width = 0, height = 0;  // on the screen
  bool transient = false;                   // a dialog of another window
  std::string title;
};

// The mapped top-level windows whose _NET_WM_PID is `pid` (pop-up menus and
// tooltips, which bypass the window manager, left out).
std::vector<TopWindow> windows_of(long pid);
// Raises the window and gives it the input focus; there is no window manager to do that.
void focus(unsigned long id);
// What a window manager does when the user minimizes and restores: the
// window is unmapped by someone else (the toolkit takes it as iconified),
// then mapped again.
void iconify(unsigned long id);
void deiconify(unsigned long id);
// Asks the window to draw all of itself again, as when something that
// covered it goes away.
void expose(unsigned long id);

// A window's pixels, 0xRRGGBB each.
struct Image {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};
std::optional<Image> grab(unsigned long id);
bool write_png(const Image& image, const std::filesystem::path& file);

}  // namespace e2e_x11
