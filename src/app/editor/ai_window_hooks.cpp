/*
 * Fills the chat panel's hook table with the editor's own functions, so the panel calls slots
 * instead of those features directly. The table is one process-wide object, built on the first
 * chat_window_hooks call; callers get a mutable reference and can replace single slots. Most
 * defaults simply forward, while a few adapt a result or an error to the slot's type.
 */
#include "app/editor/ai_window_hooks.h"

#include <string>

#include <fmt/format.h>

#include "app/browser/browser_results.h"
#include "app/editor/agent_exec.h"
#include "app/editor/agent_host.h"
#include "app/editor/files.h"
#include "app/agent_tools/verify_window.h"
#include "app/editor/tree_view.h"
#include "app/editor/workspace_open.h"
#include "app/window/lsp_events.h"
#include "app/editor_state.h"
#include "app/terminal/terminal_window.h"
#include "app/window/later_hooks.h"

namespace kelvra {

namespace {

ChatWindowHooks default_hooks() {
  ChatWindowHooks h;
  h.execute_agent_reply = [](EditorState& s, std::size_t index) { execute_agent_reply(s, index); };
  h.apply_batch_edit = [](EditorState& s, const std::vector<FileBlock>& blocks)
      -> std::expected<std::vector<std::filesystem::path>, std::string> {
    auto done = apply_window_batch_edit(s, blocks);
    // The slot's error type is a plain string, so only the message survives and callers cannot
    // tell kinds of failure apart.
    if (!done) return std::unexpected(done.error().message);
    return std::move(done->paths);
  };
  // No dialog (headless) answers No: the file is kept.
  h.confirm_partial_overwrite = [](EditorState& s, const std::filesystem::path& file) {
    const std::string text = fmt::format(
        "生成中断时 `{}` 只收到了部分内容。\n是否用这部分内容替换现有文件？选择“否”将保留原文件。", file.string());
    return dialog_hooks().yes_no(s.window, "抢救文件块", text);
  };
  h.workspace_root = [](const EditorState& s) { return s.workspace.root; };
  h.refresh_file_tree = [](EditorState& s) { refresh_file_tree(s); };
  h.workspace_tree = [](const EditorState& s) { return workspace_context_tree(s); };
  h.request_pending_dir_loads = [](EditorState& s) { request_pending_dir_loads(s); };
  // Language-server events push their own damage (editor column and status bar).
  h.pump_language_events = [](EditorState& s) {
    drain_language_events(s);
    // Returning true would ask for a repaint on top of the damage already pushed.
    return false;
  };
  h.pump_terminal = [](EditorState& s) { return pump_terminal(s); };
  h.pump_agent_commands = [](EditorState& s) {
    // Both pumps must run on each call. Writing `runs || pump_verifications(s)` would skip
    // verifications whenever a command reported a change.
    const bool runs = pump_agent_commands(s);
    return pump_verifications(s) || runs;
  };
  h.pump_web_results = pump_browser_results;
  return h;
}
}  // namespace

ChatWindowHooks& chat_window_hooks() {
  static ChatWindowHooks hooks = default_hooks();
  return hooks;
}

// Assigns into the existing object, so references handed out earlier stay valid and see the
// defaults again.
void reset_chat_window_hooks() { chat_window_hooks() = default_hooks(); }

}  // namespace kelvra
