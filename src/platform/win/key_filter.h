#pragma once
// A pre-filter of a window's key presses: it sees every key press of the
// window before the input method and the window procedure do, and may take
// the key away. Only our own windows' keys pass through it; nothing is
// installed system-wide, so installing one cannot fail.
#include <cstdint>
#include <functional>

#include "platform/win/messages.h"

namespace kelvra::platform::win {

struct KeyPress {
  std::uint32_t vk = 0;    // virtual-key code
  bool composing = false;  // the window's input method shows a composition
};

// True takes the key: neither the input method nor the procedure sees it
// (its release still arrives as WM_KEYUP).
using KeyFilter = std::function<bool(Hwnd, const KeyPress&)>;

// Installs (or, with an empty filter, removes) the window's filter. Window thread.
void set_key_filter(Hwnd hwnd, KeyFilter filter);
bool has_key_filter(Hwnd hwnd);

// Runs the window's filter on a press; false when there is none. Used by the
// window backends.
bool filter_key_press(Hwnd hwnd, const KeyPress& press);

}  // namespace kelvra::platform::win
