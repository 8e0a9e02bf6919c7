#pragma once
// The editor's part of a chat request: the documents, selection,
// diagnostics and workspace files the conversation's attachments ask for.
#include <string>

#include "ai_panel/editor_context.h"

namespace kelvra {

struct EditorState;

// What the context builder reads, taken from the window's state.
EditorContextInput editor_context_input(const EditorState& state);

// The context text of the active conversation's attachments.
std::string window_ai_context(const EditorState& state);

}  // namespace kelvra
