#pragma once
// What the region handlers hand presses to: saving a chat code block as a
// workspace file, the bottom panel and the terminal tab, the tab strip's "+"
// button, and revealing a file in the file manager.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/window_layout.h"
#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;

// The save badges the chat drawing put on code blocks: the block is saved
// as a workspace file named on its fence line, else "ai_generated.{ext}".
bool click_ai_message_actions(EditorState& s, platform::win::Hwnd hwnd, float x, float y);

// "rs", "py", "js", "java", "c", "php", "html", "css" or "txt" by the first
// keyword group the text holds.
std::string_view code_block_extension(std::string_view text);

// Saves `text` inside the workspace under `name` (relative to its root),
// asking before an existing different file is replaced. Status texts report
// the outcome; true when the file was written.
bool save_code_block(EditorState& s, platform::win::Hwnd hwnd, std::string_view name, std::string_view text);

// Yes/No questions of these actions (a message box; tests answer themselves).
using YesNoQuestion = std::function<bool(platform::win::Hwnd, const std::string& caption, const std::string& text)>;
YesNoQuestion& content_action_question();

// The bottom panel's tab row, close button and body; with `agent_terminal`
// the terminal tab of the right column (its close button closes the tab).
bool click_bottom_panel(EditorState& s, platform::win::Hwnd hwnd, float x, float y, LayoutRect panel,
                        bool agent_terminal);

// Appends a new-tab page and makes it active.
void open_new_tab_page(EditorState& s);

// Shows the file in the file manager; the status says how it went.
void reveal_in_file_manager_status(EditorState& s, const std::filesystem::path& path);

}  // namespace kelvra
