#include "app/editor/saving.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "app/editor_state.h"
#include "app/window_timers.h"
#include "base/text.h"
#include "core/buffer/file_view.h"
#include "platform/os/atomic_file.h"
#include "platform/win/window.h"

namespace kelvra {

namespace fs = std::filesystem;

namespace {

bool is_remote(const fs::path& p) { return p.native().starts_with("remote:"); }

// A document that never held its file's text must not replace the file.
bool would_overwrite_unloaded(const DocumentState& d, const fs::path& target) {
  if (!d.text_not_loaded || !d.path) return false;
  struct stat a {}, b {};
  if (::stat(d.path->c_str(), &a) == 0 && ::stat(target.c_str(), &b) == 0)
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  return fs::path(*d.path).lexically_normal() == fs::path(target).lexically_normal();
}

}  // namespace

Result<std::vector<std::string_view>> piece_table_views(const PieceTable& table) {
  std::vector<std::string_view> out;
  out.reserve(table.pieces.size());
  const std::string_view add = table.add_buffer.view();
  const std::string_view original = table.file_view ? table.file_view->bytes() : std::string_view();
  for (const Piece& p : table.pieces) {
    const std::uint64_t end = p.start + p.length;
    if (end < p.start) return fail("piece start+len 溢出", EINVAL);
    const std::string_view source = p.source == PieceSource::AddBuffer ? add : original;
    if (end > source.size()) return fail("piece 引用超出 buffer 边界", EINVAL);
    if (p.length) out.push_back(source.substr(static_cast<std::size_t>(p.start), static_cast<std::size_t>(p.length)));
  }
  return out;
}

Result<void> write_document_atomically(const PieceTable& table, const fs::path& target) {
  auto views = piece_table_views(table);
  if (!views) return std::unexpected(views.error());
  return platform::os::write_file_atomically(target, std::span<const std::string_view>(*views));
}

std::optional<DiskBaseline> read_disk_baseline(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return DiskBaseline{static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                      static_cast<std::uint64_t>(st.st_size)};
}

void record_disk_baseline(DocumentState& d) {
  d.disk_baseline = d.path && !is_remote(*d.path) ? read_disk_baseline(*d.path) : std::nullopt;
}

void after_save_bookkeeping(EditorState& s) {
  DocumentState& d = s.document;
  d.saved_edit_count = d.edit_count;
  d.autosave_paused = false;
  d.file_deleted = false;
  record_disk_baseline(d);
  platform::win::kill_timer(s.window, TIMER_EDIT_DEBOUNCE);
}

bool save_document(EditorState& s) {
  DocumentState& d = s.document;
  if (!d.path) {
    s.status_text = "没有文件路径，请使用另存为";
    return false;
  }
  if (d.text_not_loaded) {
    s.status_text = std::string(kNotLoadedSaveError);
    return false;
  }
  if (auto written = write_document_atomically(d.buffer, *d.path); !written) {
    s.status_text = fmt::format("保存失败: {}", written.error().message);
    return false;
  }
  d.modified = false;
  s.status_text = "已保存";
  after_save_bookkeeping(s);
  return true;
}

void save_document_as(EditorState& s, fs::path path) {
  DocumentState& d = s.document;
  if (would_overwrite_unloaded(d, path)) {
    s.status_text = std::string(kNotLoadedSaveError);
    return;
  }
  if (auto written = write_document_atomically(d.buffer, path); !written) {
    s.status_text = fmt::format("保存失败: {}", written.error().message);
    return;
  }
  s.status_text = fmt::format("已保存: {}", utf8_lossy(path.native()));
  d.path = std::move(path);
  d.modified = false;
  // Written from the text in memory: the document now owns its file's content.
  d.text_not_loaded = false;
  after_save_bookkeeping(s);
}

void autosave_check(EditorState& s) {
  DocumentState& d = s.document;
  if (!s.auto_save.enabled || !d.path || is_remote(*d.path)) return;
  if (d.disk_baseline) {
    if (!read_disk_baseline(*d.path)) {
      if (!d.file_deleted) {
        d.file_deleted = true;
        s.status_text = fmt::format("{} 已被外部删除，内容已缓存在内存中（Ctrl+S 可重建）",
                                    utf8_lossy(d.path->filename().native()));
      }
    } else {
      d.file_deleted = false;
    }
  }
  for (TabRecord& t : s.tabs) {
    DocumentState& other = t.document;
    if (t.kind != TabKind::Document || !other.path || is_remote(*other.path) || !other.disk_baseline) continue;
    other.file_deleted = !read_disk_baseline(*other.path).has_value();
  }
  if (d.file_deleted || !d.modified || d.edit_count == d.saved_edit_count || d.text_not_loaded) return;
  // Any difference from what this editor last saw, an older time or a
  // different size included, means someone else wrote the file.
  if (d.autosave_paused) return;
  if (d.disk_baseline) {
    const auto now = read_disk_baseline(*d.path);
    if (now && !(*now == *d.disk_baseline)) {
      d.autosave_paused = true;
      s.status_text = std::string(kOutsideChangeNotice);
      return;
    }
  }
  if (save_document(s)) s.status_text = "已自动保存";
}

}  // namespace kelvra
