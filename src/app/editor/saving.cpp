#include "app/editor/saving.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "app/editor_state.h"
#include "app/window_timers.h"
#include "base/log.h"
#include "base/text.h"
#include "core/buffer/file_view.h"
#include "platform/os/atomic_file.h"
#include "platform/win/window.h"

namespace kelvra {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "kelvra_win32::editor::saving";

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

namespace {
Result<std::vector<std::string_view>> views_of(const std::vector<Piece>& pieces, std::string_view add,
                                               std::string_view original) {
  std::vector<std::string_view> out;
  out.reserve(pieces.size());
  for (const Piece& p : pieces) {
    const std::uint64_t end = p.start + p.length;
    if (end < p.start) return fail("piece start+len 溢出", EINVAL);
    const std::string_view source = p.source == PieceSource::AddBuffer ? add : original;
    if (end > source.size()) return fail("piece 引用超出 buffer 边界", EINVAL);
    if (p.length) out.push_back(source.substr(static_cast<std::size_t>(p.start), static_cast<std::size_t>(p.length)));
  }
  return out;
}
}  // namespace

Result<std::vector<std::string_view>> piece_table_views(const PieceTable& table) {
  return views_of(table.pieces, table.add_buffer.view(),
                  table.file_view ? table.file_view->bytes() : std::string_view());
}

Result<std::vector<std::string_view>> piece_table_snapshot_views(const PieceTableSnapshot& snap) {
  return views_of(snap.pieces, std::string_view(snap.add_block.get(), snap.add_length),
                  snap.file_view ? snap.file_view->bytes() : std::string_view());
}

Result<void> write_document_atomically(const PieceTable& table, const fs::path& target,
                                       const platform::os::WriteCheck& check) {
  auto views = piece_table_views(table);
  if (!views) return std::unexpected(views.error());
  return platform::os::write_file_atomically(target, std::span<const std::string_view>(*views), check);
}

Result<void> write_document_atomically(const PieceTable& table, const fs::path& target) {
  return write_document_atomically(table, target, {});
}

namespace {

std::optional<DiskBaseline> baseline_of(const platform::os::FileStamp& st) {
  if (!st.exists) return std::nullopt;
  return DiskBaseline{st.mtime_ns, st.size};
}

}  // namespace

std::optional<DiskBaseline> read_disk_baseline(const fs::path& path) {
  return baseline_of(platform::os::file_stamp(path));
}

void record_disk_baseline(DocumentState& d) {
  d.disk_baseline = d.path && !is_remote(*d.path) ? read_disk_baseline(*d.path) : std::nullopt;
}

namespace {

// Clears what a save settles for `d`. The baseline is the file as the save
// wrote it, not what the path shows afterwards: a write that lands just after
// the rename is someone else's change. The edit debounce belongs to the
// active document's edits. The tab strip (its unsaved dot) and the status
// line are drawn again.
void bookkeep(EditorState& s, DocumentState& d, const std::optional<platform::os::FileStamp>& written) {
  d.saved_edit_count = d.edit_count;
  d.autosave_paused = false;
  d.read_only_told = false;
  d.file_deleted = false;
  if (written && d.path && !is_remote(*d.path))
    d.disk_baseline = baseline_of(*written);
  else
    record_disk_baseline(d);
  if (&d == &s.document) platform::win::kill_timer(s.window, TIMER_EDIT_DEBOUNCE);
  request_repaint(s, {RepaintKind::Layout, 0, 0});
}

std::string file_name_of(const fs::path& p) { return utf8_lossy(p.filename().native()); }

// Whether the file still is what this editor last read or wrote. Any
// difference, an older time or another size included, means someone else
// wrote it.
bool changed_outside(const DocumentState& d, const platform::os::FileStamp& now) {
  return d.disk_baseline && now.exists && !(*baseline_of(now) == *d.disk_baseline);
}

// Writes `d` to its path and settles it; with `expect`, only while the file
// is still exactly that (`changed` then tells a refusal for that reason).
bool save_checked(EditorState& s, DocumentState& d, std::optional<platform::os::FileStamp> expect, bool* changed) {
  if (!d.path) {
    s.status_text = "没有文件路径，请使用另存为";
    return false;
  }
  if (d.text_not_loaded) {
    s.status_text = std::string(kNotLoadedSaveError);
    return false;
  }
  platform::os::FileStamp written;
  if (auto r = write_document_atomically(d.buffer, *d.path, {std::move(expect), &written}); !r) {
    if (changed) *changed = r.error().code == ESTALE;
    s.status_text = fmt::format("保存失败: {}", r.error().message);
    return false;
  }
  d.modified = false;
  s.status_text = "已保存";
  bookkeep(s, d, written);
  return true;
}

// What one check has to say: the first notice wins over "已自动保存".
struct AutosaveReport {
  std::optional<std::string> notice;
  bool saved = false;
  void tell(std::string text) {
    if (!notice) notice = std::move(text);
  }
};

void pause_for_outside_change(DocumentState& d, bool active, const std::string& name, AutosaveReport& report) {
  d.autosave_paused = true;
  KLOG_WARN(kTarget, "文件已被外部修改，自动保存已暂停", {{"path", utf8_lossy(d.path->native())}});
  report.tell(active ? std::string(kOutsideChangeNotice) : fmt::format("{}: {}", name, kOutsideChangeNotice));
}

// A file its user may not write, or another user's file a save would take
// from them: skipped, and said once.
bool skip_unwritable(DocumentState& d, const std::string& name, AutosaveReport& report) {
  const bool read_only = platform::os::is_read_only_file(*d.path);
  if (!read_only && !platform::os::replace_takes_file_from_owner(*d.path)) return false;
  if (!d.read_only_told) {
    d.read_only_told = true;
    KLOG_WARN(kTarget, read_only ? "文件只读，自动保存已跳过" : "文件属于其他用户，自动保存已跳过",
              {{"path", utf8_lossy(d.path->native())}});
    report.tell(name + (read_only ? " 是只读文件" : " 属于其他用户") + "，自动保存已跳过（修改保留在编辑器中）");
  }
  return true;
}

// The autosave of one modified document with a path. It never writes over a
// file that changed or vanished since this editor last saw it, nor over one
// its user may not write; each of those is said once and the text stays. The
// file is looked at again just before the rename, so a change made while the
// save was being written is caught as well.
void autosave_document(EditorState& s, DocumentState& d, AutosaveReport& report) {
  if (!d.path || is_remote(*d.path)) return;
  if (d.file_deleted || !d.modified || d.edit_count == d.saved_edit_count || d.text_not_loaded) return;
  if (d.autosave_paused) return;
  const bool active = &d == &s.document;
  const std::string name = file_name_of(*d.path);
  const platform::os::FileStamp seen = platform::os::file_stamp(*d.path);
  if (changed_outside(d, seen)) return pause_for_outside_change(d, active, name, report);
  if (skip_unwritable(d, name, report)) return;
  d.read_only_told = false;
  bool changed = false;
  if (save_checked(s, d, seen, &changed))
    report.saved = true;
  else if (!changed)
    report.tell(s.status_text);
  else if (!skip_unwritable(d, name, report))
    pause_for_outside_change(d, active, name, report);
}

// A modified document with a path that no save has caught up with yet.
bool waits_for_a_save(const DocumentState& d) {
  return d.path && !is_remote(*d.path) && d.modified && d.edit_count != d.saved_edit_count && !d.text_not_loaded;
}

}  // namespace

void after_save_bookkeeping(EditorState& s) { bookkeep(s, s.document, std::nullopt); }

bool save_open_document(EditorState& s, DocumentState& d) { return save_checked(s, d, std::nullopt, nullptr); }

bool save_document(EditorState& s) { return save_open_document(s, s.document); }

void save_document_as(EditorState& s, fs::path path) {
  DocumentState& d = s.document;
  if (would_overwrite_unloaded(d, path)) {
    s.status_text = std::string(kNotLoadedSaveError);
    return;
  }
  platform::os::FileStamp written;
  if (auto r = write_document_atomically(d.buffer, path, {std::nullopt, &written}); !r) {
    s.status_text = fmt::format("保存失败: {}", r.error().message);
    return;
  }
  s.status_text = fmt::format("已保存: {}", utf8_lossy(path.native()));
  d.path = std::move(path);
  d.modified = false;
  // Written from the text in memory: the document now owns its file's content.
  d.text_not_loaded = false;
  bookkeep(s, d, written);
}

void autosave_check(EditorState& s) {
  if (!s.auto_save.enabled) return;
  AutosaveReport report;
  DocumentState& active = s.document;
  if (active.path && !is_remote(*active.path) && active.disk_baseline) {
    if (!read_disk_baseline(*active.path)) {
      if (!active.file_deleted) {
        active.file_deleted = true;
        report.tell(fmt::format("{} 已被外部删除，内容已缓存在内存中（Ctrl+S 可重建）", file_name_of(*active.path)));
      }
    } else {
      active.file_deleted = false;
    }
  }
  std::vector<DocumentState*> others;
  for (std::size_t i = 0; i < s.tabs.size(); ++i) {
    TabRecord& t = s.tabs[i];
    if (i == s.active_tab || t.kind != TabKind::Document) continue;
    others.push_back(&t.document);
    DocumentState& other = t.document;
    if (other.path && !is_remote(*other.path) && other.disk_baseline)
      other.file_deleted = !read_disk_baseline(*other.path).has_value();
  }
  // An edit left in a background tab is as much at risk as the active one's.
  autosave_document(s, active, report);
  for (DocumentState* d : others) autosave_document(s, *d, report);
  if (report.notice)
    s.status_text = *report.notice;
  else if (report.saved)
    s.status_text = "已自动保存";
  if (report.notice || report.saved) request_repaint(s, {RepaintKind::Layout, 0, 0});
  // Nothing left that a later check could write: the debounce may rest.
  bool waiting = waits_for_a_save(active);
  for (const DocumentState* d : others) waiting = waiting || waits_for_a_save(*d);
  if (!waiting) platform::win::kill_timer(s.window, TIMER_EDIT_DEBOUNCE);
}

}  // namespace kelvra
