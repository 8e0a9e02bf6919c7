#pragma once
// The region handlers of a left-button press: each says whether it took the
// press. Coordinates are DIPs of the client area.
#include <cstdint>

#include "app/window_layout.h"
#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;

bool click_editor_text(EditorState& s, platform::win::Hwnd hwnd, float x, float y);
bool click_tab_bar(EditorState& s, platform::win::Hwnd hwnd, float x, float y);
bool click_find_bar(EditorState& s, float x, float y);

// The tab menu (3) and the activity-bar menu (4).
bool click_tab_context_menu(EditorState& s, platform::win::Hwnd hwnd, float x, float y);
bool click_activity_context_menu(EditorState& s, float x, float y);
bool click_activity_bar(EditorState& s, float x, float y);

// The find bar's rectangle, none while it is hidden or has no room.
struct FindBarGeometry {
  float x = 0, y = 0, width = 0, height = 0;
};
bool find_bar_geometry(const EditorState& s, FindBarGeometry& out);

}  // namespace kelvra
