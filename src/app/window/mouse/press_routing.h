#pragma once
// The button messages: a left press routed once by region, the release that
// ends every drag, double clicks, the context menus of the right button and
// the middle button's pan and tab close.
#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;

void on_left_button_down(EditorState& s, platform::win::Hwnd hwnd, platform::win::LPARAM lparam);
void on_left_button_up(EditorState& s, platform::win::Hwnd hwnd, platform::win::LPARAM lparam);
void on_left_double_click(EditorState& s, platform::win::LPARAM lparam);
void on_right_button_down(EditorState& s, platform::win::LPARAM lparam);
void on_middle_button_down(EditorState& s, platform::win::Hwnd hwnd, platform::win::LPARAM lparam);
void on_middle_button_up(EditorState& s);

}  // namespace kelvra
