#pragma once
// The benches' look at a program's top-level windows through the X server.
// Included only by the X-side files of a bench: Xlib's macros clash with
// everything else.
#include <X11/Xlib.h>

#include <vector>

namespace bench_x {

// The viewable top-level windows whose _NET_WM_PID is `pid`, in stacking order.
std::vector<Window> viewable_windows_of(Display* display, long pid);
// The largest of them; 0 when there is none.
Window largest_viewable_window(Display* display, long pid);

}  // namespace bench_x
