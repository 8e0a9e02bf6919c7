/*
 * Plays keyboard and mouse input into the X server through the XTEST extension, as if it came from
 * real devices. All functions share one connection: open must have succeeded before any input
 * call, since those use it unchecked. tap builds on ensure_keysym, which binds a symbol to an
 * unused key when the keyboard has none for it.
 */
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
  // Screen -1 means the screen the pointer is currently on.
  XTestFakeMotionEvent(g_display, -1, x, y, CurrentTime);
  XFlush(g_display);
}

void button(unsigned b, bool press) {
  XTestFakeButtonEvent(g_display, b, press, CurrentTime);
  XFlush(g_display);
}

bool ensure_keysym(unsigned long keysym) {
  if (XKeysymToKeycode(g_display, keysym) != 0) return true;
  int min = 0, max = 0;
  XDisplayKeycodes(g_display, &min, &max);
  int per = 0;
  KeySym* map = XGetKeyboardMapping(g_display, static_cast<KeyCode>(min), max - min + 1, &per);
  int spare = 0;
  // Searches from the highest keycode down for one whose entries are all NoSymbol. Each keycode
  // owns per entries, so with min 8 and per 7, keycode 10 starts at index 14.
  for (int kc = max; kc >= min && !spare; --kc) {
    bool empty = true;
    for (int i = 0; i < per; ++i) empty = empty && map[(kc - min) * per + i] == NoSymbol;
    if (empty) spare = kc;
  }
  XFree(map);
  // With no unused keycode left, nothing is remapped and the caller gets false.
  if (!spare) return false;
  KeySym sym = keysym;
  XChangeKeyboardMapping(g_display, spare, 1, &sym, 1);
  XSync(g_display, False);
  return true;
}

bool tap(unsigned long keysym) {
  if (!ensure_keysym(keysym)) return false;
  const KeyCode code = XKeysymToKeycode(g_display, keysym);
  int per = 0;
  KeySym* map = XGetKeyboardMapping(g_display, code, 1, &per);
  // Shift is needed when the symbol is on the key's second level only: for 'A' on a key mapped {a,
  // A} this is true, for 'a' false.
  const bool shifted = map && per > 1 && map[0] != keysym && map[1] == keysym;
  if (map) XFree(map);
  const KeyCode shift = XKeysymToKeycode(g_display, kShiftL);
  // Shift goes down before the key and up after it, so it covers the whole press and does not stay
  // held.
  if (shifted) XTestFakeKeyEvent(g_display, shift, True, CurrentTime);
  XTestFakeKeyEvent(g_display, code, True, CurrentTime);
  XTestFakeKeyEvent(g_display, code, False, CurrentTime);
  if (shifted) XTestFakeKeyEvent(g_display, shift, False, CurrentTime);
  XFlush(g_display);
  return true;
}

}  // namespace xtest_input
