/*
 * Finds a process's windows among the direct children of the root window, keeping those that are
 * viewable and carry the wanted _NET_WM_PID, then judges from a window's pixels whether a frame
 * was drawn. Nothing is cached: each step asks the server again, so a window may change or vanish
 * between two steps. Xlib's default error handler ends the process, so the failure values returned
 * here are reached after an X error only if the caller installed a handler that returns.
 */
#include "support/x_windows.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstdint>

namespace bench_x {

long window_pid(Display* display, Window w) {
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  // Xlib delivers format-32 items as an array of long even where long has 64 bits, hence the cast
  // below. A missing property also answers Success, with count 0, and leaves pid at -1.
  if (XGetWindowProperty(display, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data && format == 32 && count == 1)
    pid = *reinterpret_cast<long*>(data);
  if (data) XFree(data);
  return pid;
}

namespace {

long area_if_viewable(Display* display, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(display, w, &a) || a.map_state != IsViewable) return -1;
  return static_cast<long>(a.width) * a.height;
}

}  // namespace

std::vector<Window> viewable_windows_of(Display* display, long pid) {
  std::vector<Window> out;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return out;
  for (unsigned i = 0; i < count; ++i)
    if (area_if_viewable(display, children[i]) >= 0 && window_pid(display, children[i]) == pid)
      out.push_back(children[i]);
  if (children) XFree(children);
  return out;
}

Window largest_viewable_window(Display* display, long pid) {
  Window best = 0;
  // Starting at 0 with a strict comparison passes over windows that have gone since the listing
  // (-1); of equally large ones the first listed wins.
  long best_area = 0;
  for (Window w : viewable_windows_of(display, pid))
    if (const long area = area_if_viewable(display, w); area > best_area) {
      best = w;
      best_area = area;
    }
  return best;
}

bool shows_drawn_pixels(Display* display, Window window) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(display, window, &a) || a.map_state != IsViewable) return false;
  XImage* image = XGetImage(display, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!image) return false;
  bool drawn = false;
  // 0 can stand for "no colour yet" because black is skipped before it is stored. Pixels 0,
  // 0x202020, 0x202020, 0xff0000: the second sets first, the third equals it, the fourth sets
  // drawn.
  unsigned long first = 0;
  for (int y = 0; y < image->height && !drawn; ++y) {
    for (int x = 0; x < image->width; ++x) {
      // The mask drops the top byte of a 32-bit pixel, which is no part of the colour.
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

}  // namespace bench_x
