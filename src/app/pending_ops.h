#pragma once
// Operations one part of the window calls in a part that is still being
// built. Each stand-in answers as the idle feature would and says once, at
// debug level, what it skipped; the owner removes the stand-in when its own
// definition lands.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/render/ime_windows.h"
#include "platform/gfx/render_target.h"

#include "platform/win/messages.h"

namespace kelvra {

namespace platform::gfx {
class RenderTarget;
}

struct EditorState;

// ---- browser ----
// The active browser tab's address box while its address is edited.
std::optional<BrowserAddressEdit> browser_address_edit(const EditorState& state);

// ---- new-tab page ----
// The new-tab page's input while it is active and shown.
std::optional<NewTabInput> new_tab_input(const EditorState& state);


// Closes every built-in browser instance no Browser tab names any more.
void prune_browser_instances(EditorState& state);

// The AI input's toolbar; true when taken.
bool click_ai_input_toolbar(platform::win::Hwnd window, EditorState& state, float x, float y);

}  // namespace kelvra
