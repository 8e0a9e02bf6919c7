#include "xtest_input.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace xtest_input {
namespace {
Display* g_display = nullptr;
}

bool open() {
  if (!g_display) g_display = XOpenDisplay(nullptr);
  return g_display != nullptr;
}

void close() {
  if (g_display) XCloseDisplay(g_display);
  g_display = nullptr;
}

void key(unsigned long keysym, bool press) {
  XTestFakeKeyEvent(g_display, XKeysymToKeycode(g_display, keysym), press, CurrentTime);
  XFlush(g_display);
}

void motion(int x, int y) {
  XTestFakeMotionEvent(g_display, -1, x, y, CurrentTime);
  XFlush(g_display);
}

void button(unsigned b, bool press) {
  XTestFakeButtonEvent(g_display, b, press, CurrentTime);
  XFlush(g_display);
}

}  // namespace xtest_input
