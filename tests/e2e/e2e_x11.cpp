/*
 * Works over one X connection kept in g_display. A successful open must come before the other
 * window calls, which use that pointer unchecked. windows_of turns a process id into window ids,
 * and the focus, mapping, redraw and pixel functions take those ids. Functions that only send
 * requests end in XSync, so the server has handled them before the caller goes on. write_png needs
 * no connection.
 */
#include "e2e_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

namespace e2e_x11 {
namespace {
Display* g_display = nullptr;

int ignore_errors(Display*, XErrorEvent*) { return 0; }  // windows may vanish while we look

std::optional<long> window_pid(Window w) {
  const Atom prop = XInternAtom(g_display, "_NET_WM_PID", False);
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(g_display, w, prop, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) != Success)
    return std::nullopt;
  std::optional<long> pid;
  // Xlib returns format-32 items as unsigned long, even where that is 64 bits wide, hence this
  // cast.
  if (data && n == 1 && format == 32) pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return pid;
}

std::string window_title(Window w) {
  const Atom name = XInternAtom(g_display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(g_display, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  // The length counts 32-bit units, so 1024 reads at most 4096 bytes of title; a missing property
  // gives an empty string.
  if (XGetWindowProperty(g_display, w, name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success &&
      data) {
    out.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
  }
  return out;
}
}  // namespace

std::optional<std::string> open(bool own_error_handler) {
  // An existing connection counts as success, and the error handler stays as it was whatever the
  // argument.
  if (g_display) return std::nullopt;
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return "DISPLAY is not set: the walks need an X server (run them under xvfb-run)";
  g_display = XOpenDisplay(nullptr);
  if (!g_display) return std::string("cannot connect to the X server at DISPLAY=") + name;
  if (own_error_handler) XSetErrorHandler(ignore_errors);
  return std::nullopt;
}

void close() {
  if (g_display) XCloseDisplay(g_display);
  // Cleared so that a second close does nothing and open can connect afresh.
  g_display = nullptr;
}

std::vector<TopWindow> windows_of(long pid) {
  std::vector<TopWindow> out;
  XSync(g_display, False);
  Window root = DefaultRootWindow(g_display), parent = 0, *children = nullptr;
  unsigned int n = 0;
  // Only direct children of the root are listed, bottom of the stack first, and the result keeps
  // that order.
  if (!XQueryTree(g_display, root, &root, &parent, &children, &n)) return out;
  for (unsigned int i = 0; i < n; ++i) {
    const Window w = children[i];
    XWindowAttributes a;
    if (!XGetWindowAttributes(g_display, w, &a) || a.map_state != IsViewable || a.override_redirect) continue;
    // A window without a readable pid yields an empty optional, which equals no number, so it is
    // skipped.
    if (window_pid(w) != pid) continue;
    TopWindow t;
    t.id = w;
    t.x = a.x;
    t.y = a.y;
    t.width = a.width;
    t.height = a.height;
    Window owner = 0;
    t.transient = XGetTransientForHint(g_display, w, &owner) && owner != 0;
    t.title = window_title(w);
    out.push_back(std::move(t));
  }
  if (children) XFree(children);
  return out;
}

void focus(unsigned long id) {
  XRaiseWindow(g_display, id);
  XSetInputFocus(g_display, id, RevertToParent, CurrentTime);
  XSync(g_display, False);
}

void iconify(unsigned long id) {
  XUnmapWindow(g_display, id);
  XSync(g_display, False);
}

void deiconify(unsigned long id) {
  XMapRaised(g_display, id);
  XSync(g_display, False);
}

void expose(unsigned long id) {
  // Zero width and height reach to the window's far edges; True requests the Expose events.
  XClearArea(g_display, id, 0, 0, 0, 0, True);
  XSync(g_display, False);
}

std::optional<Image> grab(unsigned long id) {
  XWindowAttributes a;
  // XGetImage fails with BadMatch on an unmapped window, so that case returns early.
  if (!XGetWindowAttributes(g_display, id, &a) || a.map_state != IsViewable) return std::nullopt;
  XImage* x = XGetImage(g_display, id, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!x) return std::nullopt;
  Image img;
  img.width = a.width;
  img.height = a.height;
  img.pixels.resize(static_cast<std::size_t>(a.width) * a.height);
  // Pixels are stored row by row: in a 100-wide window, (5, 2) lands at index 205. The mask drops
  // bits above the colour, so 0xff102030 becomes 0x102030.
  for (int y = 0; y < a.height; ++y)
    for (int xx = 0; xx < a.width; ++xx) img.pixels[static_cast<std::size_t>(y) * a.width + xx] = XGetPixel(x, xx, y) & 0xffffff;
  XDestroyImage(x);
  return img;
}

bool write_png(const Image& image, const std::filesystem::path& file) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < image.height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < image.width; ++x) row[x] = image.at(x, y);
  }
  // The pixels were written behind cairo's back, so it must be told before it reads them.
  cairo_surface_mark_dirty(s);
  const bool ok = cairo_surface_write_to_png(s, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

}  // namespace e2e_x11
