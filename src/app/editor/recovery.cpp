#include "app/editor/recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fmt/format.h>

#include "app/editor/files.h"
#include "app/editor/recovery_places.h"
#include "app/editor/saving.h"
#include "app/editor_state.h"
#include "app/repaint_requests.h"
#include "base/file_stamp.h"
#include "base/log.h"
#include "base/own_file.h"
#include "base/text.h"
#include "platform/os/process.h"
#include "platform/win/window.h"

namespace kelvra {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "kelvra_win32::editor::recovery";
// What the session that ends kept in a place, one a line, for the next
// start: a recovery file's name, or "!" and the label of a text no place took.
constexpr const char* kNoteName = ".last-session";
constexpr char kLostMark = '!';
constexpr std::size_t kNameMax = 255;
constexpr std::size_t kNoteReadLimit = 1 << 20;
constexpr const char* kLostText = "未保存的文档无法写入恢复文件，修改已丢失";
constexpr const char* kNoticeCaption = "未保存的文档";

std::atomic<std::size_t> g_untitled{0};

// The label of a text in the log: its path as it is (the log writes bytes
// that are not UTF-8 as \xNN), "未命名" without one.
std::string log_label(const KeptText& t) { return t.path ? t.path->native() : std::string("未命名"); }

// A new file (never one that exists, never through a link) of the folder
// holding the text's bytes, flushed; removed again when it cannot be whole.
Result<void> write_new_file(int dir, const std::string& name, const KeptText& t) {
  auto views = piece_table_snapshot_views(t.text);
  if (!views) return std::unexpected(views.error());
  auto fd = open_own_file(dir, name, O_WRONLY | O_CREAT | O_EXCL);
  if (!fd) return std::unexpected(fd.error());
  Result<void> r;
  for (std::string_view v : *views)
    if (r) r = platform::os::write_all(*fd, v);
  if (r && ::fsync(*fd) != 0) r = fail(name + ": " + errno_text(errno), errno);
  if (::close(*fd) != 0 && r) r = fail(name + ": " + errno_text(errno), errno);
  if (!r) ::unlinkat(dir, name.c_str(), 0);
  return r;
}

// One place: its folder, opened when first wanted, and what went there.
struct Place {
  fs::path dir;
  bool temporary = false;
  bool tried = false;
  bool holds_lost = false;
  int fd = -1;
  std::string note;
};

int open_place(Place& p) {
  if (p.tried) return p.fd;
  p.tried = true;
  auto fd = p.temporary ? make_temp_recovery_place(p.dir) : open_recovery_place(p.dir, true);
  if (fd) {
    p.fd = *fd;
  } else {
    KLOG_WARN(kTarget, "恢复文件夹不可用，改用下一处", {{"folder", p.dir.native()}, {"error", fd.error().message}});
    if (p.temporary) {
      // mkdtemp made it: a folder we cannot use is not left behind.
      if (!p.dir.empty()) ::rmdir(p.dir.c_str());
    }
  }
  return p.fd;
}

// Writes the text under a free name of the place (a second try gets "~2" and
// so on); the name, or the error that stopped it.
Result<std::string> keep_in(int dir, const KeptText& t, const std::string& base) {
  for (int attempt = 1; attempt < 100; ++attempt) {
    const std::string name = attempt == 1 ? base : fmt::format("{}~{}", base, attempt);
    auto written = write_new_file(dir, name, t);
    if (written) return name;
    if (written.error().code != EEXIST) return std::unexpected(written.error());
  }
  return fail("名称已被占用", EEXIST);
}

// Appends the lines to the place's note; false when they cannot be made durable.
bool append_note(int dir, const std::string& lines) {
  auto fd = open_own_file(dir, kNoteName, O_WRONLY | O_CREAT | O_APPEND);
  if (!fd) return false;
  const bool ok = platform::os::write_all(*fd, lines).has_value() && ::fsync(*fd) == 0;
  ::close(*fd);
  return ok;
}

std::vector<const DocumentState*> window_documents(const EditorState& s) {
  std::vector<const DocumentState*> out{&s.document};
  for (std::size_t i = 0; i < s.tabs.size(); ++i)
    if (i != s.active_tab && s.tabs[i].kind == TabKind::Document) out.push_back(&s.tabs[i].document);
  return out;
}

}  // namespace

fs::path recovery_dir() { return named_recovery_places().front(); }

bool needs_recovery(const DocumentState& d) {
  if (d.text_not_loaded || !d.modified || d.edit_count == d.saved_edit_count) return false;
  return d.path || piece_table_text_length(d.buffer) > 0;
}

std::string recovery_file_name(const std::optional<fs::path>& path, std::size_t untitled_number, std::string_view stamp,
                               long pid) {
  const std::string prefix = fmt::format("{}_{}_", stamp, pid);
  std::string label;
  if (path) {
    for (unsigned char c : path->native()) {
      if (c == '/') label += '%';
      else if (c < 0x20 || c == 0x7f) label += '_';  // the note is one name a line
      else label += static_cast<char>(c);
    }
  } else {
    label = fmt::format("未命名-{}", untitled_number);
  }
  // Room for the "~N" a taken name gets.
  const std::size_t room = kNameMax - prefix.size() - 3;
  if (label.size() > room) {
    constexpr std::string_view kCut = "…";
    std::size_t from = label.size() - (room - kCut.size());
    while (from < label.size() && (static_cast<unsigned char>(label[from]) & 0xc0) == 0x80) ++from;
    label = std::string(kCut) + label.substr(from);
  }
  return prefix + label;
}

std::vector<KeptText> unsaved_texts(const EditorState& s) {
  std::vector<KeptText> out;
  for (const DocumentState* d : window_documents(s))
    if (needs_recovery(*d)) out.push_back({d->path, piece_table_snapshot(d->buffer)});
  return out;
}

std::size_t keep_texts(const std::vector<KeptText>& texts) {
  if (texts.empty()) return 0;
  std::vector<Place> places;
  for (fs::path& dir : named_recovery_places()) places.push_back({std::move(dir)});
  places.push_back({{}, true});
  const std::string stamp = utc_file_stamp();
  std::size_t kept = 0;
  std::string lost;
  for (const KeptText& t : texts) {
    const std::size_t untitled = t.path ? 0 : ++g_untitled;
    const std::string base = recovery_file_name(t.path, untitled, stamp, static_cast<long>(::getpid()));
    bool done = false;
    for (Place& p : places) {
      const int dir = open_place(p);
      if (dir < 0) continue;
      auto name = keep_in(dir, t, base);
      if (!name) {
        KLOG_WARN(kTarget, "恢复文件写入失败，改用下一处",
                  {{"document", log_label(t)}, {"folder", p.dir.native()}, {"error", name.error().message}});
        continue;
      }
      ++kept;
      done = true;
      p.note += *name + "\n";
      KLOG_WARN(kTarget, "未保存的文档已写入恢复文件",
                {{"document", log_label(t)}, {"recovery_file", (p.dir / *name).native()}});
      break;
    }
    if (done) continue;
    KLOG_ERROR(kTarget, kLostText, {{"document", log_label(t)}});
    std::string label;
    append_without_controls(label, log_label(t));
    lost += std::string(1, kLostMark) + label + "\n";
  }
  // The lost ones are noted in the first place that takes the note.
  bool lost_noted = lost.empty();
  for (Place& p : places) {
    if (!lost_noted && open_place(p) >= 0 && append_note(p.fd, lost)) lost_noted = p.holds_lost = true;
    if (!p.note.empty() && (p.fd < 0 || !append_note(p.fd, p.note)))
      KLOG_WARN(kTarget, "恢复文件清单写入失败，下次启动不会提示", {{"folder", p.dir.native()}});
    if (p.fd < 0) continue;
    ::close(p.fd);
    // An unused temporary place is not left behind.
    if (p.temporary && p.note.empty() && !p.holds_lost) ::rmdir(p.dir.c_str());
  }
  if (!lost_noted) {
    log::flush();
    std::fprintf(stderr, "错误: %s:\n%s", kLostText, lost.c_str());
  }
  log::flush();
  return kept;
}

std::size_t keep_unsaved_documents(EditorState& s) { return keep_texts(unsaved_texts(s)); }

namespace {

// Reads and removes one place's note; counts what it names.
void take_note(int dir, const fs::path& folder, RecoveryNotice& out) {
  auto note = read_own_file(dir, kNoteName, kNoteReadLimit);
  if (!note) return;
  ::unlinkat(dir, kNoteName, 0);
  std::size_t found = 0;
  std::size_t at = 0;
  while (at < note->size()) {
    std::size_t end = note->find('\n', at);
    if (end == std::string::npos) end = note->size();
    const std::string line = note->substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    if (line[0] == kLostMark) {
      ++out.lost;
      continue;
    }
    struct stat st{};
    if (line.find('/') == std::string::npos && ::fstatat(dir, line.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode)) {
      ++found;
      out.files.push_back(folder / line);
    }
  }
  out.kept += found;
  if (found > 0) out.folders.push_back(folder);
}

}  // namespace

std::optional<RecoveryNotice> take_recovery_notice() {
  RecoveryNotice out;
  std::vector<fs::path> folders = named_recovery_places();
  const std::size_t named = folders.size();
  for (fs::path& temp : temp_recovery_places()) folders.push_back(std::move(temp));
  for (std::size_t i = 0; i < folders.size(); ++i) {
    // Looked into only by the same rule as written: nothing is created,
    // followed or changed here.
    auto dir = i < named ? open_recovery_place(folders[i], false) : open_temp_recovery_place(folders[i]);
    if (!dir) continue;
    take_note(*dir, folders[i], out);
    ::close(*dir);
  }
  if (out.kept == 0 && out.lost == 0) return std::nullopt;
  std::string folders_logged;
  for (const fs::path& f : out.folders) folders_logged += (folders_logged.empty() ? "" : ", ") + f.native();
  KLOG_WARN(kTarget, recovery_notice_line(out), {{"folders", folders_logged}, {"lost", out.lost}});
  return out;
}

std::string recovery_notice_line(const RecoveryNotice& n) {
  std::string folders;
  for (const fs::path& f : n.folders) folders += (folders.empty() ? "" : "、") + shown_folder(f);
  std::string line;
  if (n.kept > 0) line = fmt::format("上次会话有 {} 个未保存的文档已保存到 {}", n.kept, folders);
  if (n.lost > 0)
    line += fmt::format("{}上次会话有 {} 个未保存的文档无法保存，修改已丢失", line.empty() ? "" : "；", n.lost);
  return line;
}

std::string recovery_notice_text(const RecoveryNotice& n) {
  std::string text = recovery_notice_line(n) + "。";
  for (const fs::path& folder : n.folders) {
    text += "\n\n" + shown_folder(folder) + "/";
    for (const fs::path& f : n.files)
      if (f.parent_path() == folder) text += "\n  " + utf8_lossy(f.filename().native());
  }
  return text;
}

void show_recovery_notice(EditorState& s) {
  auto notice = take_recovery_notice();
  if (!notice) return;
  std::string line = recovery_notice_line(*notice);
  if (s.workspace.root_listing) s.workspace.notice_after_listing = line;
  s.status_text = std::move(line);
  request_repaint(s, {RepaintKind::Layout, 0, 0});
  // The status bar shows the start of it; the whole, with every file, waits
  // until the window is on screen.
  const platform::win::Hwnd window = s.window;
  platform::win::after_first_paint(window, [window, text = recovery_notice_text(*notice)] {
    show_info_box(window, kNoticeCaption, text);
  });
}

}  // namespace kelvra
