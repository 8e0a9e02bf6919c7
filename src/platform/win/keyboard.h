#pragma once
// Translation of the window system's keys (X keysyms and hardware keycodes)
// into virtual-key codes with the designed numbers.
#include <cstdint>
#include <span>

namespace kelvra::platform::win {

// `keysym`: the key's symbol for the current state; `keycode`: the hardware
// keycode (evdev numbering + 8); `keysyms_of_key`: every symbol the keycode
// carries in the keymap (all groups and levels). Letters and digits are found
// by the key, not by the layout's symbol, so Ctrl+letter works on any layout.
// 0 when the key has no code.
std::uint32_t virtual_key_from_keysym(std::uint32_t keysym, std::uint16_t keycode,
                                      std::span<const std::uint32_t> keysyms_of_key);

// True for keys Windows reports with the extended-key bit (bit 24 of lParam).
bool is_extended_key(std::uint32_t keysym);

}  // namespace kelvra::platform::win
