#pragma once
// Terminal keys past the input method. While a window's terminal has the
// keyboard and no input-method composition runs, Backspace, Delete and the
// arrow keys are taken from the window's key pre-filter, before the input
// method could swallow them, and posted to that window as WM_APP+21..23; its
// handler writes the terminal's byte sequence. Only the program's own windows
// are watched, each with its own flags, so closing one window leaves the
// others' routing as it was.
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/window/app_messages.h"
#include "platform/win/messages.h"

namespace kelvra {

// Called at window creation and at WM_DESTROY. Installing cannot fail.
void install_keyboard_hook(platform::win::Hwnd hwnd);
void uninstall_keyboard_hook(platform::win::Hwnd hwnd);

// The window's flags, set on its thread when they change.
void set_hook_terminal_focus(platform::win::Hwnd hwnd, bool terminal_has_keyboard);
void set_hook_composing(platform::win::Hwnd hwnd, bool composing);

// Input simulation announces the key presses it is about to inject: that many
// presses pass the filter untouched. What its script did not use up it
// clears when the script ends.
void note_injected_key_presses(std::uint32_t count);
void clear_injected_key_presses();
std::uint32_t pending_injected_key_presses();

// The bytes the terminal receives for a hook message: 0x7F, ESC [ 3 ~, or
// ESC [ A / B / D / C by direction; none for another message or a direction
// above 3.
std::optional<std::string_view> hook_key_terminal_bytes(platform::win::UINT msg, platform::win::WPARAM wparam);

}  // namespace kelvra
