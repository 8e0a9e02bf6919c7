#include "startup_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstring>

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

bool shows_drawn_pixels(unsigned long window) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(g_display, window, &a) || a.map_state != IsViewable) return false;
  XImage* image = XGetImage(g_display, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!image) return false;
  // One flat fill may be the toolkit's own background; a drawn frame has at
  // least two colours of its own.
  bool drawn = false;
  unsigned long first = 0;
  for (int y = 0; y < image->height && !drawn; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const unsigned long rgb = image->bits_per_pixel == 32
                                    ? reinterpret_cast<const std::uint32_t*>(image->data + y * image->bytes_per_line)[x] & 0xffffff
                                    : XGetPixel(image, x, y) & 0xffffff;
      if (rgb == 0 || rgb == 0xffffff || rgb == first) continue;
      if (first == 0) {
        first = rgb;
        continue;
      }
      drawn = true;
      break;
    }
  }
  XDestroyImage(image);
  return drawn;
}

}  // namespace startup_probe
