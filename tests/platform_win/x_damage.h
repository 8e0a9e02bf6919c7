#pragma once
// What the X server reports as drawn on one of our windows (X DAMAGE), kept
// apart from the tests because Xlib's macros clash with everything else.
#include <vector>

namespace x_damage {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Starts watching this process's top-level window titled `title`; false when
// there is none or the server lacks DAMAGE.
bool watch(const char* title);
// The rectangles drawn since the last call, in window pixels.
std::vector<Rect> take();
void close();

}  // namespace x_damage
