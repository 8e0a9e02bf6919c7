#pragma once
// What the chat panel's window side calls in features that join later: the
// agent's executor and batch edit, the workspace (root, file tree), and the
// tick pump's stages for language servers, the terminal, agent commands and
// web results. Each is a slot the owning feature fills; an empty feature
// answers as an idle one would.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_blocks.h"
#include "ai_panel/editor_context.h"

namespace kelvra {

struct EditorState;

struct ChatWindowHooks {
  // Runs the markers of conversation `index`'s finished reply.
  std::function<void(EditorState&, std::size_t index)> execute_agent_reply;
  // Applies file blocks as one batch: the written paths, or the error text.
  std::function<std::expected<std::vector<std::filesystem::path>, std::string>(EditorState&,
                                                                                const std::vector<FileBlock>&)>
      apply_batch_edit;
  // Asked before a partial file block replaces an existing file; true for Yes.
  std::function<bool(EditorState&, const std::filesystem::path& file)> confirm_partial_overwrite;
  // The open workspace folder.
  std::function<std::optional<std::filesystem::path>(const EditorState&)> workspace_root;
  std::function<void(EditorState&)> refresh_file_tree;
  // The workspace tree's nodes for a request's context; none while no tree is loaded.
  std::function<std::optional<std::vector<ContextTreeNode>>(const EditorState&)> workspace_tree;
  std::function<void(EditorState&)> request_pending_dir_loads;

  // The pump's later stages, in pump order; each returns true when it
  // changed something that needs a repaint.
  std::function<bool(EditorState&)> pump_language_events;
  std::function<bool(EditorState&)> pump_terminal;
  std::function<bool(EditorState&)> pump_agent_commands;
  std::function<bool(EditorState&)> pump_web_results;
};

// The process's slots; window thread only.
ChatWindowHooks& chat_window_hooks();
// Every slot back to its default (tests).
void reset_chat_window_hooks();

}  // namespace kelvra
