#pragma once
// The window procedure of every main window: the input prelude (note the
// input time, wake a frozen window), then one table from message number to
// handler; what has no handler goes to the window system's default.
#include "platform/win/messages.h"

namespace kelvra {

platform::win::LRESULT handle_window_message(platform::win::Hwnd hwnd, platform::win::UINT msg,
                                             platform::win::WPARAM wparam, platform::win::LPARAM lparam);

// Called after every message the procedure handled. The test programs check
// the window's rules there; the program leaves it empty.
using AfterMessageCheck = void (*)(platform::win::Hwnd hwnd, platform::win::UINT msg);
void set_after_message_check(AfterMessageCheck check);

// Mouse moves, presses and wheels, key downs, characters and compositions.
// Double clicks, button-ups other than the left one, key-ups, timers and
// custom messages are not.
constexpr bool is_input_message(platform::win::UINT msg) {
  const platform::win::UINT m = msg - 0x200;
  if (m <= 14) return (0x4497u >> m) & 1u;
  const platform::win::UINT k = msg - 0x100;
  return k <= 15 && ((0x8005u >> k) & 1u);
}

}  // namespace kelvra
