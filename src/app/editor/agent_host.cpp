/*
 * Connects the agent's edit routines to an editor window: queries read the text held in its tabs,
 * and callbacks carry each finished change into documents, chat and undo records. The active tab's
 * document lives in the window state instead of its tab record, so lookups over the tabs go
 * through document_of. A host lasts for one edit run and carries two things between callbacks: the
 * text before the latest recorded change and the text last written to each file. For that reason
 * record_file_change has to run before show_written_text for the same file.
 */
#include "app/editor/agent_host.h"

#include <utility>

#include "ai_panel/hot_log.h"
#include "ai_panel/panel_input.h"
#include "app/editor/ai_window_hooks.h"
#include "app/editor/editing.h"
#include "app/editor/files.h"
#include "app/editor/lsp.h"
#include "app/editor/saving.h"
#include "app/editor/tabs.h"
#include "app/editor/tree_ops.h"
#include "app/editor/tree_view.h"
#include "app/editor_state.h"
#include "base/clock.h"
#include "core/lexer/language.h"

namespace kelvra {

namespace fs = std::filesystem;

namespace {

std::string whole_text(const DocumentState& d) {
  return piece_table_bytes_range(d.buffer, 0, piece_table_text_length(d.buffer));
}

bool is_document_tab(const TabRecord& t) { return t.kind == TabKind::Document; }

// The live document of tab `i` (the window's own for the active tab).
DocumentState& document_of(EditorState& s, std::size_t i) {
  return i == s.active_tab ? s.document : s.tabs[i].document;
}
const DocumentState& document_of(const EditorState& s, std::size_t i) {
  return i == s.active_tab ? s.document : s.tabs[i].document;
}

// A document that shows something other than the file's text (an image,
// a placeholder) is replaced rather than edited.
bool shows_text(const DocumentState& d) { return !d.image_preview && !d.text_not_loaded; }

DocumentState text_document(const fs::path& file, std::string text) {
  DocumentState d = new_document_state();
  d.path = file;
  d.language = language_from_path(file.string());
  d.buffer = piece_table_from_text(std::move(text));
  return d;
}

}  // namespace

void replace_document_text(DocumentState& d, const std::string& text) {
  // Text and caret are taken before the buffer is emptied, because the undo record further down is
  // built from them.
  std::string old = whole_text(d);
  const TextPosition caret_before = d.caret;
  const std::uint64_t length = piece_table_text_length(d.buffer);
  // An empty document skips the delete and an empty new text skips the insert, yet the replace
  // record is pushed in both cases.
  if (length > 0) piece_table_delete(d.buffer, 0, length);
  if (!text.empty()) piece_table_insert(d.buffer, 0, text);
  d.caret = {0, 0};
  d.selection = {};
  history_push_edit(d.history, EditRecord{EditRecord::Replace{std::move(old), text, 0, steady_now(), caret_before,
                                                              TextPosition{0, 0}}});
  // The next typed character starts an edit of its own.
  if (!d.history.group_open) d.history.last_kind = EditKind::None;
  // The counter moves on and the saved mark follows it, so a document at edit 7 ends with both at
  // 8 and counts as saved. Undoing afterwards starts from that saved point.
  ++d.edit_count;
  d.saved_edit_count = d.edit_count;
  d.modified = false;
  d.file_deleted = false;
  d.autosave_paused = false;
  record_disk_baseline(d);
}

void post_pending_confirmation(EditorState& s, std::string text) {
  ChatMessage m = make_message(MessageRole::PendingConfirmation, std::move(text));
  m.reasoning_collapsed = true;
  s.ai.messages->push_back(std::move(m));
  s.ai.follow_bottom = true;
  save_hot_log(s.ai);
  set_full_repaint(s.dirty_rects);
}

std::optional<fs::path> EditorAgentHost::workspace_root() const { return chat_window_hooks().workspace_root(s_); }

void EditorAgentHost::record_file_change(std::string_view path, std::string_view before, std::string_view after) {
  kelvra::record_file_change(s_.ai, std::string(path), before, after);
  // Kept for show_written_text, which uses it as the starting text of a tab that did not hold the
  // file's text yet.
  last_before_.assign(before);
}

void EditorAgentHost::reload_open_document(const fs::path& file, const std::string& text) {
  // The loop does not stop at the first match, so each text tab on the file gets the new text and
  // its own undo record. Tabs without a path, or showing an image or placeholder, are passed over.
  for (std::size_t i = 0; i < s_.tabs.size(); ++i) {
    if (!is_document_tab(s_.tabs[i])) continue;
    DocumentState& d = document_of(s_, i);
    if (!d.path || !same_file(*d.path, file) || !shows_text(d)) continue;
    replace_document_text(d, text);
    lsp_notify_document_change(s_, d);
  }
  if (s_.active_tab < s_.tabs.size() && is_document_tab(s_.tabs[s_.active_tab])) set_caret(s_, s_.document.caret);
  set_full_repaint(s_.dirty_rects);
}

void EditorAgentHost::set_status_message(std::string text) {
  s_.status_text = std::move(text);
  push_repaint_request(s_.repaint_requests, {RepaintKind::StatusBar});
}

std::size_t EditorAgentHost::active_tab() const { return static_cast<std::size_t>(s_.active_tab); }
std::size_t EditorAgentHost::tab_count() const { return s_.tabs.size(); }
void EditorAgentHost::activate_tab(std::size_t index) { kelvra::activate_tab(s_, index); }

std::optional<std::string> EditorAgentHost::open_document_text(const fs::path& file) const {
  for (std::size_t i = 0; i < s_.tabs.size(); ++i) {
    if (!is_document_tab(s_.tabs[i])) continue;
    const DocumentState& d = document_of(s_, i);
    // The tab's buffer is returned, unsaved typing included, and the first matching tab wins.
    // Without a match the result is nullopt, which differs from an open but empty document.
    if (d.path && same_file(*d.path, file) && shows_text(d)) return whole_text(d);
  }
  return std::nullopt;
}

void EditorAgentHost::post_pending_confirmation(const std::string& text) { kelvra::post_pending_confirmation(s_, text); }

bool EditorAgentHost::confirm_yes_no(const std::string& caption, const std::string& text) {
  return kelvra::confirm_yes_no(s_.window, caption, text);
}

void EditorAgentHost::show_written_text(const fs::path& file, const std::string& text) {
  // A second write to the same file replaces the entry, so a later check against the disk compares
  // with the final text only.
  written_[file] = text;
  bool arrived = true;  // the text came into a tab that had none of it
  if (const auto open = find_document_tab(s_, file)) {
    kelvra::activate_tab(s_, *open);
    // A preview tab on the file becomes a text tab holding the old text, so
    // the edit below is undoable like any other.
    if (!shows_text(s_.document))
      s_.document = text_document(file, last_before_);
    else
      arrived = false;
  } else {
    // The new tab starts with the old text, not the written one. The lines below edit the window's
    // live document, so they depend on push_tab leaving this tab active.
    push_tab(s_, TabRecord{TabKind::Document, text_document(file, last_before_), 0, false});
  }
  replace_document_text(s_.document, text);
  // The tab record holds its own copy of the document, whose flag is cleared along with the live
  // one.
  if (s_.active_tab < s_.tabs.size()) s_.tabs[s_.active_tab].document.modified = false;
  set_caret(s_, {0, 0});
  // Its server learns of the tab, or of the new text of a tab it knows.
  if (arrived)
    lsp_document_opened(s_);
  else
    lsp_notify_change(s_);
  set_full_repaint(s_.dirty_rects);
}

void EditorAgentHost::mark_deleted(const fs::path& entry, std::optional<std::string> cached_text) {
  for (std::size_t i = 0; i < s_.tabs.size(); ++i) {
    if (!is_document_tab(s_.tabs[i])) continue;
    DocumentState& d = document_of(s_, i);
    // The prefix test covers a deleted folder: documents open from anywhere below it are flagged
    // as well.
    if (d.path && (same_file(*d.path, entry) || path_has_prefix(*d.path, entry))) d.file_deleted = true;
  }
  auto& stack = s_.workspace.delete_undo;
  stack.push_back(DeleteUndoRecord{entry, std::move(cached_text), steady_now()});
  // New records go to the back, so trimming drops the oldest from the front; one record over the
  // limit erases exactly one.
  if (stack.size() > kDeleteUndoLimit)
    stack.erase(stack.begin(), stack.begin() + static_cast<std::ptrdiff_t>(stack.size() - kDeleteUndoLimit));
}

Result<BatchEditOutcome> apply_window_batch_edit(EditorState& s, const std::vector<FileBlock>& blocks) {
  EditorAgentHost host(s);
  return apply_batch_edit(host, blocks);
}

Result<std::vector<fs::path>> apply_window_precise_edits(EditorState& s, const std::vector<PreciseEdit>& edits) {
  EditorAgentHost host(s);
  return apply_precise_edits(host, edits);
}

}  // namespace kelvra
