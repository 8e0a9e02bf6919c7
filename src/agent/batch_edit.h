#pragma once
// The FILE blocks of one reply applied as one batch. Every path is resolved,
// every target read and every new text computed before anything changes; a
// refusal or a snippet that matches nowhere changes nothing. A batch that
// touches two or more files, or deletes one, is confirmed first. Then the
// files are written and, last, the deletions done; a step that fails midway
// puts back what the batch already changed.
//
// Tabs, documents, the delete-undo stack and the Yes/No box belong to the
// window; the batch reaches them through BatchEditHost.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_blocks.h"
#include "agent/ai_agent.h"
#include "base/error.h"
#include "platform/os/trash.h"

namespace kelvra {

enum class FileBlockKind : unsigned char {
  Write,    // whole file (also for a blank snippet and blank content: the file is emptied)
  Replace,  // one snippet replaced
  Delete,
};

// Decided on snippet and content trimmed of white space.
FileBlockKind file_block_kind(const FileBlock& block);

// What a batch asks before it runs; none when it runs without asking (one
// distinct path, no delete).
struct BatchConfirmation {
  std::string chat_text;  // the pending-confirmation message of the chat
  std::string caption;
  std::string box_text;
};
std::optional<BatchConfirmation> batch_confirmation(const std::vector<FileBlock>& blocks);

// `snippet` replaced in `text`: its first byte-exact occurrence, else the one
// place whose lines equal the snippet's lines once both are trimmed, with
// `content` re-indented to that place. The error is the bare reason (no path).
Result<std::string> replace_snippet(std::string_view text, std::string_view snippet, std::string_view content);

class BatchEditHost : public AgentEditorHost {
 public:
  // The text of an open document on `file` (unsaved changes included); none
  // when no document is open on it.
  virtual std::optional<std::string> open_document_text(const std::filesystem::path& file) const = 0;
  // The chat's pending-confirmation message (hot log saved, view at the bottom).
  virtual void post_pending_confirmation(const std::string& text) = 0;
  // The modal Yes/No box over the main window; true for Yes.
  virtual bool confirm_yes_no(const std::string& caption, const std::string& text) = 0;
  // `file` was written with `text`: bring it into a text tab (new for a new
  // file), replace its text as one undoable edit, caret at the start, not
  // modified. Called once per block, in block order.
  virtual void show_written_text(const std::filesystem::path& file, const std::string& text) = 0;
  // `entry` was deleted: flag its documents deleted and push a delete-undo
  // entry with `cached_text`.
  virtual void mark_deleted(const std::filesystem::path& entry, std::optional<std::string> cached_text) = 0;
};

struct BatchEditOutcome {
  // Written or deleted, one per block in block order.
  std::vector<std::filesystem::path> paths;
  // Deleted for good because the trash could not take them (one file or link each).
  std::vector<std::filesystem::path> permanently_deleted;
};

// The summary note of a permanent deletion.
std::string permanent_delete_note(const std::filesystem::path& path);

// The disk steps, replaceable so tests can make one fail midway.
struct BatchFileOps {
  BatchFileOps();  // the real atomic write and trash
  Result<void> (*write)(const std::filesystem::path& file, std::string_view bytes);
  Result<platform::os::TrashedItem> (*trash)(const std::filesystem::path& entry);
};

// Errors: the path texts of resolve_agent_path; "{}: 不是文本文件，未修改";
// the snippet texts as "{path}: {reason}"; "用户取消了本次批量编辑"; "创建目录 {}
// 失败: {}", "写入文件 {} 失败: {}", "删除文件 {} 失败: {}", each followed by
// "（未能恢复，以下文件仍被修改：…）" when taking the batch back failed too.
Result<BatchEditOutcome> apply_batch_edit(BatchEditHost& host, const std::vector<FileBlock>& blocks,
                                          const BatchFileOps& ops = {});

}  // namespace kelvra
