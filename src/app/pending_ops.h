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
// Secret scan of the workspace, its report appended to the active conversation.
void run_workspace_secret_scan(EditorState& state);
// Sends the AI input with the current file and its diagnostics as context.
void send_diagnostics_fix_request(EditorState& state);
// A file link that names no file: the chat panel says so in the active conversation.
void note_missing_file_in_chat(EditorState& state, std::string_view typed);

// ---- sandbox evaluation ----
// The model the next evaluation runs with (a model card's evaluate button).
void set_sandbox_eval_model(EditorState& state, const std::string& model_id, const std::string& model_label);
void reset_sandbox_eval(EditorState& state);

// The chat's code-block save actions and the input toolbar; true when taken.
bool click_ai_message_actions(platform::win::Hwnd window, EditorState& state, float x, float y, float left, float top,
                              float width);
bool click_ai_input_toolbar(platform::win::Hwnd window, EditorState& state, float x, float y);

}  // namespace kelvra
