#pragma once
// The benches' look at a program's top-level windows through the X server.
// Included only by the X-side files of a bench: Xlib's macros clash with
// everything else.
#include <X11/Xlib.h>

#include <vector>

namespace bench_x {

// The _NET_WM_PID of a window; -1 when it has none.
long window_pid(Display* display, Window w);
// The viewable top-level windows whose _NET_WM_PID is `pid`, in stacking order.
std::vector<Window> viewable_windows_of(Display* display, long pid);
// The largest of them; 0 when there is none.
Window largest_viewable_window(Display* display, long pid);
// Whether a viewable window shows a drawn frame: one flat fill may be the
// toolkit's own background, a drawn frame has at least two colours of its own.
bool shows_drawn_pixels(Display* display, Window window);

}  // namespace bench_x
