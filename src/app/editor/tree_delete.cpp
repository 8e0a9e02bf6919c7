// Deleting tree items to the trash, and putting them back from what was
// kept: the text of open documents inside the item, or a small text file.
#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>

#include "app/editor/saving.h"
#include "app/editor/tree_ops.h"
#include "app/editor/tree_view.h"
#include "app/editor_state.h"
#include "base/text.h"
#include "platform/os/atomic_file.h"
#include "platform/os/trash.h"

namespace kelvra {

namespace fs = std::filesystem;

namespace {

std::string whole_text(const DocumentState& d) {
  return piece_table_bytes_range(d.buffer, 0, piece_table_text_length(d.buffer));
}

// The file's text when it is a regular file (not a link) of at most 2 MiB
// that reads as UTF-8.
std::optional<std::string> small_text_file(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::symlink_status(p, ec);
  if (ec || !fs::is_regular_file(st)) return std::nullopt;
  const auto size = fs::file_size(p, ec);
  if (ec || size > kDeleteCacheLimit) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || text.size() > kDeleteCacheLimit || !utf8_valid(text)) return std::nullopt;
  return text;
}

// The whole text of the open tab whose file was deleted at `path`.
std::optional<std::string> open_text_of(EditorState& s, const fs::path& path) {
  for (DocumentState* d : open_documents(s))
    if (d->file_deleted && !d->text_not_loaded && d->path && path_eq(*d->path, path)) return whole_text(*d);
  return std::nullopt;
}

}  // namespace

void delete_tree_item(EditorState& s, std::uint32_t node) {
  const auto item = tree_node_path(s, node);
  if (!item) {
    s.status_text = "无法获取文件路径";
    return;
  }
  const std::string name = tree_node_name(*s.file_tree, node);

  std::vector<DeleteUndoRecord> records;
  auto gathered = [&](const fs::path& p) {
    for (const DeleteUndoRecord& r : records)
      if (path_eq(r.path, p)) return true;
    return false;
  };
  // A preview's placeholder is no text of the file: nothing is kept for it.
  auto text_for = [&](const fs::path& p) -> std::optional<std::string> {
    const DocumentState* d = nullptr;
    if (s.document.path && path_eq(*s.document.path, p)) d = &s.document;
    for (std::size_t i = 0; !d && i < s.tabs.size(); ++i) {
      const TabRecord& t = s.tabs[i];
      if (t.kind == TabKind::Document && t.document.path && path_eq(*t.document.path, p)) d = &t.document;
    }
    if (!d || d->text_not_loaded) return std::nullopt;
    return whole_text(*d);
  };
  for (DocumentState* d : open_documents(s))
    if (d->path && path_has_prefix(*d->path, *item) && !gathered(*d->path))
      records.push_back(DeleteUndoRecord{*d->path, text_for(*d->path), {}});
  if (!gathered(*item)) records.push_back(DeleteUndoRecord{*item, small_text_file(*item), {}});

  auto moved = platform::os::move_to_recycle_bin_item(*item);
  if (!moved) {
    s.status_text = fmt::format("删除失败: {}", moved.error().message);
    return;
  }
  for (DeleteUndoRecord& r : records)
    if (path_eq(r.path, *item)) r.trashed = std::move(*moved);
  s.status_text = fmt::format("已删除: {} (Ctrl+Z 可撤销)", name);
  const SteadyTime now = clock().steady_now();
  auto& stack = s.workspace.delete_undo;
  for (DeleteUndoRecord& r : records) {
    r.pushed_at = now;
    stack.push_back(std::move(r));
  }
  if (stack.size() > kDeleteUndoLimit)
    stack.erase(stack.begin(), stack.begin() + static_cast<std::ptrdiff_t>(stack.size() - kDeleteUndoLimit));
  for (DocumentState* d : open_documents(s))
    if (d->path && path_has_prefix(*d->path, *item)) d->file_deleted = true;
  s.workspace.selection.reset();
  refresh_file_tree(s);
}

void clear_missing_flag_for_path(EditorState& s, const fs::path& path) {
  for (DocumentState* d : open_documents(s))
    if (d->path && path_eq(*d->path, path)) d->file_deleted = false;
}

void undo_tree_delete(EditorState& s) {
  auto& stack = s.workspace.delete_undo;
  const SteadyTime now = clock().steady_now();
  std::erase_if(stack, [&](const DeleteUndoRecord& r) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - r.pushed_at).count() >= 300;
  });
  if (stack.empty()) {
    s.status_text = "没有可撤销的删除操作";
    return;
  }
  DeleteUndoRecord record = std::move(stack.back());
  stack.pop_back();
  const std::string display =
      record.path.has_filename() ? utf8_lossy(record.path.filename().native()) : utf8_lossy(record.path.native());

  std::error_code ec;
  if (fs::exists(fs::symlink_status(record.path, ec))) {
    clear_missing_flag_for_path(s, record.path);
    refresh_file_tree(s);
    s.status_text = fmt::format("已恢复: {}", display);
    return;
  }
  // The item from the trash comes back first, whole and with its mode; an
  // open tab keeps what was typed since as an unsaved edit. Without the
  // trash's copy, the text an open tab holds now goes back, else the text
  // kept at the delete. Either way the tabs take the file as it is now as
  // theirs, so their autosave goes on.
  if (record.trashed) {
    auto restored = platform::os::restore_from_recycle_bin(*record.trashed);
    if (restored) {
      // A folder brings back the files of the tabs inside it too.
      for (DocumentState* d : open_documents(s))
        if (d->path && path_has_prefix(*d->path, record.path)) {
          d->file_deleted = false;
          record_disk_baseline(*d);
        }
      refresh_file_tree(s);
      s.status_text = fmt::format("已恢复: {}", display);
      return;
    }
    if (!record.content && !open_text_of(s, record.path)) {
      s.status_text = fmt::format("恢复失败: {} ({})", display, restored.error().message);
      return;
    }
  }
  std::optional<std::string> text = open_text_of(s, record.path);
  if (!text) text = std::move(record.content);
  if (!text) {
    s.status_text = fmt::format("已撤销删除: {} (内容无缓存，请从回收站还原)", display);
    return;
  }
  fs::create_directories(record.path.parent_path(), ec);
  if (auto written = platform::os::write_file_atomically(record.path, *text); !written) {
    s.status_text = fmt::format("恢复失败: {} ({})", display, written.error().message);
    return;
  }
  clear_missing_flag_for_path(s, record.path);
  for (DocumentState* d : open_documents(s))
    if (d->path && path_eq(*d->path, record.path)) record_disk_baseline(*d);
  refresh_file_tree(s);
  s.status_text = fmt::format("已恢复: {}", display);
}

}  // namespace kelvra
