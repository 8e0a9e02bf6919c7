#pragma once
// The context text of a request: the parts of the editor the user attached
// to the conversation, each in a fixed form, long documents cut in the middle.
// The window fills EditorContextInput from its state; nothing here reads it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_panel/ai_panel.h"

namespace kelvra {

struct ContextDocument {
  std::optional<std::string> path;
  std::string text;
  std::uint8_t language = 12;  // LanguageId: 12 is plain text
};

struct ContextTab {
  std::size_t position = 0;  // among all tabs, from 0
  ContextDocument document;  // live for the active tab, saved for the others
};

struct ContextDiagnostic {
  std::string message;
  std::uint32_t line = 0;
  std::uint32_t character = 0;
  std::uint8_t severity = 1;
};

struct ContextTreeNode {
  std::string relative_path;
  bool is_folder = false;
};

struct EditorContextInput {
  std::optional<ContextDocument> active;
  // Selection ends as byte offsets into the active text.
  std::optional<std::size_t> selection_anchor;
  std::optional<std::size_t> selection_caret;
  std::vector<ContextTab> document_tabs;  // document tabs only, in tab order
  // The active document's diagnostics, in the store's order.
  std::vector<ContextDiagnostic> diagnostics;
  // The workspace tree's nodes in stored order; none when no tree is loaded.
  std::optional<std::vector<ContextTreeNode>> tree;
};

std::string_view language_name(std::uint8_t language_id);

// The text unchanged within `limit` bytes; otherwise head and tail around
// "\n...（已省略 {n - limit} 字符）...\n", both cut on character boundaries.
std::string truncate_middle(std::string_view text, std::size_t limit);

// One piece per item, in order, joined with "\n".
std::string build_ai_context(const EditorContextInput& editor, const std::vector<ContextItem>& items);

}  // namespace kelvra
