#pragma once
// Operations one part of the window calls in a part that is still being
// built. Each stand-in answers as the idle feature would and says once, at
// debug level, what it skipped; the owner removes the stand-in when its own
// definition lands.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "app/editor/document.h"
#include "base/error.h"

namespace kelvra {

struct EditorState;

// Decodes an image file's bytes (format from the extension, else from the
// content) into RGBA pixels with its format label.
Result<ImagePreview> decode_image_preview(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Writes the active document to its path; true when it was written.
bool save_document(EditorState& state);
void open_new_project_dialog(EditorState& state);
// Keeps the AI conversations of the workspace being closed.
void stash_workspace_conversations(EditorState& state);
// The chat panel without a workspace: one new conversation "新对话", the
// memory scope reset to no workspace.
void reset_ai_panel_for_no_workspace(EditorState& state);
// The window forgets its workspace folder.
void clear_workspace_root(EditorState& state);
// Starts the shell when it is not running; true when it runs.
bool ensure_terminal_shell(EditorState& state);
// Closes every built-in browser instance no Browser tab names any more.
void prune_browser_instances(EditorState& state);
// Secret scan of the workspace, its report appended to the active conversation.
void run_workspace_secret_scan(EditorState& state);
// Sends the AI input with the current file and its diagnostics as context.
void send_diagnostics_fix_request(EditorState& state);
// A file link that names no file: the chat panel says so in the active conversation.
void note_missing_file_in_chat(EditorState& state, std::string_view typed);
// Shows the file selected in the desktop's file manager; the outcome in the status line.
void reveal_in_file_manager(EditorState& state, const std::filesystem::path& path);
// Fills the settings form from the selected AI model profile.
void refill_settings_form(EditorState& state);

}  // namespace kelvra
