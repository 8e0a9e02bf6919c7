#pragma once
// Presses, pointer moves, the wheel and typing on the settings tab's page.
#include <cstdint>

#include "app/window_layout.h"
#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;

// A press while the settings tab is active; false outside the page (the
// rectangle the last frame drew it in, else `page`) or on another tab.
bool click_settings_page(EditorState& state, platform::win::Hwnd window, float x, float y, LayoutRect page);
// Hover of cards, card buttons, memory actions and the form; slider drags.
// True when something changed.
bool hover_settings_page(EditorState& state, float x, float y, bool left_down);
void end_settings_drags(EditorState& state);
// Adds `delta` DIPs to the page's scroll offset within [0, max]; true when on the settings tab.
bool scroll_settings_page(EditorState& state, float delta);

// The form's text field while the settings tab shows it with a focus.
bool settings_form_focused(const EditorState& state);
void settings_form_char(EditorState& state, char32_t c);
bool settings_form_key_down(EditorState& state, std::uint32_t vk, bool ctrl, bool shift);

}  // namespace kelvra
