#pragma once
// What the start-up bench sees of a window through the X server, kept apart
// from the bench because Xlib's macros clash with everything else.
namespace startup_probe {

bool open();  // connects to $DISPLAY
void close();
// The largest viewable top-level window whose _NET_WM_PID is `pid`; 0 when none.
unsigned long find_viewable_window(int pid);
// Whether the window shows at least two colours other than the black and
// white an undrawn window shows on a bare X server.
bool shows_drawn_pixels(unsigned long window);

}  // namespace startup_probe
