#pragma once
// What the hand-over side of the shell provides to the window: copied-data
// requests, automation messages and the keyboard pre-filter. These stand in
// until it joins and refuse every request.
#include <cstdint>
#include <string>

#include "app/launch_args.h"
#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;

// What WM_COPYDATA's lParam points at (the sender owns it).
struct CopyDataRecord {
  std::uintptr_t data_word = 0;
  std::string bytes;
};

// The answer to a request that found the state borrowed: the sender tries again.
inline constexpr platform::win::LRESULT COPYDATA_STATE_BUSY = 2;

// 1 applied, 0 refused.
platform::win::LRESULT handle_copy_data(EditorState& state, platform::win::Hwnd hwnd, const CopyDataRecord& record);
platform::win::LRESULT handle_automation_message(EditorState& state, platform::win::Hwnd hwnd, platform::win::UINT msg,
                                                 platform::win::WPARAM wparam, platform::win::LPARAM lparam);

// Opens the request's folders (behind the trust question) and files and moves
// the caret to its line and column.
void apply_launch_args(EditorState& state, const LaunchArgs& request);

void install_keyboard_hook(platform::win::Hwnd hwnd);
void uninstall_keyboard_hook(platform::win::Hwnd hwnd);

}  // namespace kelvra
