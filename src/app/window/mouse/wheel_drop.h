#pragma once
// The wheels, scrolling and zooming by region, and files dropped from other
// programs.
#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;

void on_mouse_wheel(EditorState& s, platform::win::Hwnd hwnd, platform::win::WPARAM wparam,
                    platform::win::LPARAM lparam);
void on_mouse_hwheel(EditorState& s, platform::win::Hwnd hwnd, platform::win::WPARAM wparam,
                     platform::win::LPARAM lparam);
void on_drop_files(EditorState& s, platform::win::Hwnd hwnd, platform::win::WPARAM hdrop);

}  // namespace kelvra
