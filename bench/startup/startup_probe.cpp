#include "startup_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "support/x_windows.h"

namespace startup_probe {
namespace {

Display* g_display = nullptr;

// A window may go away between listing and asking; that is not an error here.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

bool open() {
  if (g_display) return true;
  g_display = XOpenDisplay(nullptr);
  if (!g_display) return false;
  XSetErrorHandler(ignore_errors);
  return true;
}

void close() {
  if (g_display) XCloseDisplay(g_display);
  g_display = nullptr;
}

unsigned long find_viewable_window(int pid) { return bench_x::largest_viewable_window(g_display, pid); }

bool shows_drawn_pixels(unsigned long window) { return bench_x::shows_drawn_pixels(g_display, window); }

}  // namespace startup_probe
