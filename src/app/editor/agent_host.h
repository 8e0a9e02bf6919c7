#pragma once
// The agent's file actions on a main window: written files land in text
// tabs as one undoable edit each, deleted ones are flagged in their tabs and
// kept on the delete-undo stack, and every change becomes a file card of the
// chat. The batch and the precise edits reach the window only through this.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_actions.h"
#include "agent/batch_edit.h"
#include "base/error.h"

namespace kelvra {

struct EditorState;
struct DocumentState;

class EditorAgentHost final : public BatchEditHost {
 public:
  explicit EditorAgentHost(EditorState& state) : s_(state) {}

  std::optional<std::filesystem::path> workspace_root() const override;
  void record_file_change(std::string_view path, std::string_view before, std::string_view after) override;
  void reload_open_document(const std::filesystem::path& file, const std::string& text) override;
  void set_status_message(std::string text) override;
  std::size_t active_tab() const override;
  std::size_t tab_count() const override;
  void activate_tab(std::size_t index) override;

  std::optional<std::string> open_document_text(const std::filesystem::path& file) const override;
  void post_pending_confirmation(const std::string& text) override;
  bool confirm_yes_no(const std::string& caption, const std::string& text) override;
  void show_written_text(const std::filesystem::path& file, const std::string& text) override;
  void mark_deleted(const std::filesystem::path& entry, std::optional<std::string> cached_text) override;

  // The text last written to each file, by its resolved path.
  const std::map<std::filesystem::path, std::string>& written() const { return written_; }

 private:
  EditorState& s_;
  // The text before the change just recorded: the base a newly opened tab
  // starts from, so one undo there brings it back.
  std::string last_before_;
  std::map<std::filesystem::path, std::string> written_;
};

// The document takes `text` as one replace record at offset 0 (one undo
// restores the old text), caret at the start, saved state: not modified.
void replace_document_text(DocumentState& document, const std::string& text);

// A PendingConfirmation message in the active conversation, view at the
// bottom, hot log saved, full repaint.
void post_pending_confirmation(EditorState& state, std::string text);

// The window's batch and precise edits.
Result<BatchEditOutcome> apply_window_batch_edit(EditorState& state, const std::vector<FileBlock>& blocks);
Result<std::vector<std::filesystem::path>> apply_window_precise_edits(EditorState& state,
                                                                      const std::vector<PreciseEdit>& edits);

}  // namespace kelvra
