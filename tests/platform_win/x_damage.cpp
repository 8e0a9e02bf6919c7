/*
 * Collects the areas that the X server reports as drawn on one of this process's windows. watch
 * opens its own connection and creates a damage object, take drains the queued events into
 * rectangles, and close releases both. They share one set of globals, so a new watch ends the
 * previous one.
 */
#include "x_damage.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <string>

#include "../app/x_window.h"

namespace x_damage {
namespace {
Display* g_display = nullptr;
Damage g_damage = 0;
int g_event_base = 0;

}  // namespace

bool watch(const char* title) {
  close();
  g_display = XOpenDisplay(nullptr);
  int error_base = 0;
  if (!g_display || !XDamageQueryExtension(g_display, &g_event_base, &error_base)) return false;
  const auto own = x_window::find_own_window(title);
  if (!own) return false;
  const Window found = own->id;
  g_damage = XDamageCreate(g_display, found, XDamageReportRawRectangles);
  // Discards damage already queued, so the caller's first take starts from here.
  take();
  return g_damage != 0;
}

std::vector<Rect> take() {
  std::vector<Rect> out;
  if (!g_display) return out;
  // The round trip brings in events the server has already sent, which XPending then counts.
  XSync(g_display, False);
  while (XPending(g_display) > 0) {
    XEvent ev;
    XNextEvent(g_display, &ev);
    // Extension event numbers are assigned by the server, hence the offset from the queried base.
    if (ev.type != g_event_base + XDamageNotify) continue;
    const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(ev);
    out.push_back({d.area.x, d.area.y, d.area.width, d.area.height});
  }
  return out;
}

void close() {
  if (!g_display) return;
  if (g_damage) XDamageDestroy(g_display, g_damage);
  g_damage = 0;
  XCloseDisplay(g_display);
  g_display = nullptr;
}

}  // namespace x_damage
