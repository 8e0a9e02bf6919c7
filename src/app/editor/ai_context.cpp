/*
 * Turns the window's state into the plain input that build_ai_context works from.
 * window_ai_context is the entry: with attachments present it has editor_context_input gather the
 * documents, diagnostics, selection and workspace tree, then passes that on with the attachment
 * list. The state is only read here.
 */
#include "app/editor/ai_context.h"

#include "app/editor/ai_window_hooks.h"
#include "app/editor/lsp.h"
#include "app/editor/text_nav.h"
#include "app/editor_state.h"

namespace kelvra {

namespace {

ContextDocument context_document(const DocumentState& d) {
  ContextDocument c;
  if (d.path) c.path = d.path->string();
  c.text = piece_table_text(d.buffer);
  c.language = static_cast<std::uint8_t>(d.language);
  return c;
}

// The active document's problems as the server sent them: lines and
// characters from 0 (the editor keeps them from 1 for its underlines).
std::vector<ContextDiagnostic> document_diagnostics(const EditorState& s) {
  std::vector<ContextDiagnostic> out;
  if (!s.document.path) return out;
  const auto it = s.lsp_editor.problems_by_path.find(path_problem_key(*s.document.path));
  if (it == s.lsp_editor.problems_by_path.end()) return out;
  for (const ProblemEntry& p : it->second)
    out.push_back({p.message, static_cast<std::uint32_t>(p.start_line - 1),
                   static_cast<std::uint32_t>(p.start_character - 1), p.severity});
  return out;
}

}  // namespace

EditorContextInput editor_context_input(const EditorState& s) {
  EditorContextInput in;
  // The bounds check must come first: with no tabs open, active_tab indexes nothing.
  const bool document_active = s.active_tab < s.tabs.size() && s.tabs[s.active_tab].kind == TabKind::Document;
  if (document_active) {
    const DocumentState& d = s.document;
    in.active = context_document(d);
    in.diagnostics = document_diagnostics(s);
    if (selection_counts(d.selection)) {
      // Anchor and caret keep their direction, so the anchor's offset may be the larger one.
      // Clamping comes first because a stored position may lie outside the text.
      in.selection_anchor = position_offset(d.buffer, clamp_position(d.buffer, d.selection.anchor));
      in.selection_caret = position_offset(d.buffer, clamp_position(d.buffer, d.selection.head));
    }
  }
  for (std::size_t i = 0; i < s.tabs.size(); ++i) {
    if (s.tabs[i].kind != TabKind::Document) continue;
    // The active tab's text lives in the window's document, the others in their tab.
    in.document_tabs.push_back({i, context_document(i == s.active_tab ? s.document : s.tabs[i].document)});
  }
  const ChatWindowHooks& hooks = chat_window_hooks();
  in.tree = hooks.workspace_tree(s);
  return in;
}

std::string window_ai_context(const EditorState& s) {
  // Returning here spares a request without attachments the copying of each open document's text.
  if (s.ai.context_items.empty()) return {};
  return build_ai_context(editor_context_input(s), s.ai.context_items);
}

}  // namespace kelvra
