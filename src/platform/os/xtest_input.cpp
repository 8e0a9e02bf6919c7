/*
 * Turns key, button and motion events into XTest requests on one display connection. Ordinary keys
 * use the keycode the keyboard map already gives them, while typed characters, and keysyms no key
 * carries, borrow keycodes that were empty at construction. Each accepted press or release updates
 * the sets of held keycodes and buttons. The destructor depends on those sets: it releases what is
 * held first, then unbinds the borrowed keycodes, then closes the display.
 */
#include "platform/os/xtest_input.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace kelvra::platform::os {

std::uint32_t keysym_for_code_point(char32_t cp) {
  switch (cp) {
    case U'\n':
    case U'\r': return XK_Return;
    case U'\t': return XK_Tab;
    case U'\b': return XK_BackSpace;
    case 0x1B: return XK_Escape;
    default: break;
  }
  if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<std::uint32_t>(cp);
  // U+4E2D becomes 0x01004E2D. Control codes without a case above, such as 0x7F, end up here too.
  return 0x01000000u | static_cast<std::uint32_t>(cp);
}

std::optional<std::uint32_t> keysym_for_virtual_key(std::uint16_t vk) {
  // Letters give the lowercase keysym: 0x43 is XK_a + 2, XK_c. A capital needs a separate Shift
  // press among the events.
  if (vk >= 0x41 && vk <= 0x5A) return XK_a + (vk - 0x41);
  if (vk >= 0x30 && vk <= 0x39) return XK_0 + (vk - 0x30);
  if (vk >= 0x70 && vk <= 0x7B) return XK_F1 + (vk - 0x70);
  switch (vk) {
    case 0x08: return XK_BackSpace;
    case 0x09: return XK_Tab;
    case 0x0D: return XK_Return;
    case 0x10: return XK_Shift_L;
    case 0x11: return XK_Control_L;
    case 0x12: return XK_Alt_L;
    case 0x1B: return XK_Escape;
    case 0x20: return XK_space;
    case 0x21: return XK_Prior;
    case 0x22: return XK_Next;
    case 0x23: return XK_End;
    case 0x24: return XK_Home;
    case 0x25: return XK_Left;
    case 0x26: return XK_Up;
    case 0x27: return XK_Right;
    case 0x28: return XK_Down;
    case 0x2D: return XK_Insert;
    case 0x2E: return XK_Delete;
    case 0x5B: return XK_Super_L;
    default: return std::nullopt;
  }
}

namespace {

class XTestInjector final : public InputInjector {
 public:
  explicit XTestInjector(Display* d) : display_(d) {
    int min = 0, max = 0;
    XDisplayKeycodes(d, &min, &max);
    int per = 0;
    // The array holds `per` keysyms for each keycode, starting at `min`, so level i of keycode kc
    // sits at (kc - min) * per + i.
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
    if (map) {
      for (int kc = max; kc >= min; --kc) {
        bool empty = true;
        for (int i = 0; i < per; ++i) empty = empty && map[(kc - min) * per + i] == NoSymbol;
        // One symbol on any level disqualifies a keycode, so borrowing never takes over a key in
        // use. The list is a snapshot from construction, highest keycode first.
        if (empty) spare_.push_back(static_cast<KeyCode>(kc));
      }
      XFree(map);
    }
  }
  ~XTestInjector() override {
    // Comes before the unbinding, because a held key may itself be a borrowed keycode.
    release_held();
    // Give the borrowed keycodes back empty.
    for (const auto& [kc, sym] : bound_) {
      KeySym none[2] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(display_, kc, 2, none, 1);
    }
    XSync(display_, False);
    XCloseDisplay(display_);
  }

  std::size_t send(std::span<const SynthEvent> events) override {
    std::size_t sent = 0;
    for (const SynthEvent& e : events) {
      // Stops at the first event that fails, so the count returned is also the index of the event
      // that was not sent.
      if (!send_one(e)) break;
      ++sent;
    }
    XSync(display_, False);
    return sent;
  }

  void release_held() override {
    for (KeyCode kc : keys_down_) XTestFakeKeyEvent(display_, kc, False, CurrentTime);
    for (unsigned b : buttons_down_) XTestFakeButtonEvent(display_, b, False, CurrentTime);
    keys_down_.clear();
    buttons_down_.clear();
    XSync(display_, False);
  }

 private:
  bool send_one(const SynthEvent& e) {
    switch (e.kind) {
      // Screen -1 means the one the pointer is on. CurrentTime is 0 and stands in the delay
      // argument here, so events go out without delay.
      case SynthKind::Motion: return XTestFakeMotionEvent(display_, -1, e.x, e.y, CurrentTime) != 0;
      case SynthKind::ButtonDown:
      case SynthKind::ButtonUp: {
        const bool press = e.kind == SynthKind::ButtonDown;
        if (XTestFakeButtonEvent(display_, e.code, press ? True : False, CurrentTime) == 0) return false;
        if (press)
          buttons_down_.insert(e.code);
        else
          buttons_down_.erase(e.code);
        return true;
      }
      case SynthKind::KeyDown:
      case SynthKind::KeyUp: {
        const bool press = e.kind == SynthKind::KeyDown;
        // A typed character's release only looks up the binding its press made; it never binds a
        // new keycode. A keycode of 0 means none could be had, and the event fails.
        const KeyCode kc = e.text ? spare_for(e.code, press) : keycode_for(e.code);
        if (kc == 0) return false;
        if (XTestFakeKeyEvent(display_, kc, press ? True : False, CurrentTime) == 0) return false;
        if (press)
          keys_down_.insert(kc);
        else
          keys_down_.erase(kc);
        // Each typed character reaches the server before its keycode may be
        // bound to another one.
        if (e.text) XSync(display_, False);
        return true;
      }
    }
    return false;
  }

  KeyCode keycode_for(std::uint32_t keysym) {
    const KeyCode kc = XKeysymToKeycode(display_, keysym);
    return kc != 0 ? kc : spare_for(keysym, true);
  }

  // A spare keycode that carries `keysym` on its first two levels. Spares
  // are taken in turn, so a client still translating an earlier character
  // is unlikely to see its keycode rebound already.
  KeyCode spare_for(std::uint32_t keysym, bool press) {
    for (const auto& [kc, sym] : bound_)
      if (sym == keysym) return kc;
    if (!press || spare_.empty()) return 0;
    // Rotates through the spares: with three of them the indexes run 0, 1, 2, 0. The counter
    // advances even when the chosen keycode is then turned down.
    const KeyCode kc = spare_[next_spare_++ % spare_.size()];
    // Rebinding a keycode that is still down would change the symbol under a pressed key, so the
    // request fails instead.
    if (keys_down_.contains(kc)) return 0;
    KeySym syms[2] = {keysym, keysym};
    XChangeKeyboardMapping(display_, kc, 2, syms, 1);
    XSync(display_, False);
    // Overwrites the keysym this keycode carried before, so that keysym needs a new binding the
    // next time it is typed.
    bound_[kc] = keysym;
    return kc;
  }

  Display* display_;
  std::vector<KeyCode> spare_;
  std::size_t next_spare_ = 0;
  // Keycode to the keysym it carries now. Entries stay after the key is released, so a repeated
  // character reuses its keycode without a mapping change.
  std::map<KeyCode, std::uint32_t> bound_;
  std::set<KeyCode> keys_down_;
  std::set<unsigned> buttons_down_;
};

}  // namespace

Result<std::unique_ptr<InputInjector>> open_xtest_injector() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return fail("无法打开显示");
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) {
    // No injector owns the connection yet, so it has to be closed here; after construction the
    // destructor does it.
    XCloseDisplay(d);
    return fail("XTest 扩展不可用");
  }
  return std::unique_ptr<InputInjector>(std::make_unique<XTestInjector>(d));
}

}  // namespace kelvra::platform::os
