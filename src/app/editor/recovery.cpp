#include "app/editor/recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fmt/format.h>
#include <vector>

#include "app/editor/saving.h"
#include "app/editor_state.h"
#include "app/repaint_requests.h"
#include "base/clock.h"
#include "base/file_stamp.h"
#include "base/log.h"
#include "base/own_file.h"
#include "base/text.h"
#include "platform/os/new_file.h"
#include "platform/os/process.h"
#include "platform/os/user_dirs.h"

namespace kelvra {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "kelvra_win32::editor::recovery";
// The names written by the session that ends, one a line, for the next start.
constexpr const char* kNoteName = ".last-session";
constexpr std::size_t kNameMax = 255;
constexpr std::size_t kNoteReadLimit = 1 << 20;

std::atomic<std::size_t> g_untitled{0};

// The folder opened for work, ours and private (a looser mode of our own
// folder is narrowed); -1 with `why` set when it cannot be used.
int open_recovery_folder(bool create, std::string& why) {
  const fs::path dir = recovery_dir();
  if (create) {
    if (auto r = platform::os::ensure_private_dir(dir); !r) {
      why = r.error().message;
      return -1;
    }
  }
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    why = utf8_lossy(dir.native()) + ": " + errno_text(errno);
    return -1;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() ||
      ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)) {
    why = utf8_lossy(dir.native()) + ": 目录不属于当前用户";
    ::close(fd);
    return -1;
  }
  return fd;
}

// A new file (never one that exists) holding the document's bytes, flushed.
Result<void> write_new_file(const fs::path& file, const DocumentState& d) {
  auto views = piece_table_views(d.buffer);
  if (!views) return std::unexpected(views.error());
  auto out = platform::os::NewFile::create(file);
  if (!out) return std::unexpected(out.error());
  Result<void> r;
  for (std::string_view v : *views)
    if (r) r = out->write_all(v);
  if (r) r = out->close();
  if (!r) ::unlink(file.c_str());
  return r;
}

std::string document_label(const DocumentState& d) {
  return d.path ? utf8_lossy(d.path->native()) : std::string("未命名");
}

// Writes one document under a free name (a second try gets "~2" and so on).
std::optional<std::string> keep_document(const fs::path& dir, const DocumentState& d, const std::string& stamp) {
  const std::size_t untitled = d.path ? 0 : ++g_untitled;
  const std::string base = recovery_file_name(d.path, untitled, stamp, static_cast<long>(::getpid()));
  for (int attempt = 1; attempt < 100; ++attempt) {
    const std::string name = attempt == 1 ? base : fmt::format("{}~{}", base, attempt);
    auto written = write_new_file(dir / name, d);
    if (written) return name;
    if (written.error().code == EEXIST) continue;
    KLOG_ERROR(kTarget, "未保存的文档无法写入恢复文件，修改已丢失",
               {{"document", document_label(d)}, {"error", written.error().message}});
    return std::nullopt;
  }
  KLOG_ERROR(kTarget, "未保存的文档无法写入恢复文件，修改已丢失", {{"document", document_label(d)}, {"error", "名称已被占用"}});
  return std::nullopt;
}

// Every document the window holds: the live one and those of the other
// document tabs (the active tab's record holds a placeholder).
std::vector<const DocumentState*> window_documents(const EditorState& s) {
  std::vector<const DocumentState*> out{&s.document};
  for (std::size_t i = 0; i < s.tabs.size(); ++i)
    if (i != s.active_tab && s.tabs[i].kind == TabKind::Document) out.push_back(&s.tabs[i].document);
  return out;
}

}  // namespace

fs::path recovery_dir() {
  const fs::path data = platform::os::data_root();
  if (!data.empty()) return data / platform::os::kProductFolder / "recovery";
  return platform::os::product_temp_dir() / "recovery";
}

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

std::size_t keep_unsaved_documents(EditorState& s) {
  std::vector<const DocumentState*> docs;
  for (const DocumentState* d : window_documents(s))
    if (needs_recovery(*d)) docs.push_back(d);
  if (docs.empty()) return 0;
  std::string why;
  const int dir = open_recovery_folder(true, why);
  if (dir < 0) {
    for (const DocumentState* d : docs)
      KLOG_ERROR(kTarget, "未保存的文档无法写入恢复文件，修改已丢失", {{"document", document_label(*d)}, {"error", why}});
    return 0;
  }
  const std::string stamp = utc_file_stamp();
  const std::string folder = utf8_lossy(recovery_dir().native());
  std::string note;
  std::size_t kept = 0;
  for (const DocumentState* d : docs) {
    const auto name = keep_document(recovery_dir(), *d, stamp);
    if (!name) continue;
    ++kept;
    note += *name + "\n";
    KLOG_WARN(kTarget, "未保存的文档已写入恢复文件",
              {{"document", document_label(*d)}, {"recovery_file", folder + "/" + utf8_lossy(*name)}});
  }
  if (!note.empty()) {
    auto fd = open_own_file(dir, kNoteName, O_WRONLY | O_CREAT | O_APPEND);
    if (!fd || !platform::os::write_all(*fd, note) || ::fsync(*fd) != 0)
      KLOG_WARN(kTarget, "恢复文件清单写入失败，下次启动不会提示", {{"folder", folder}});
    if (fd) ::close(*fd);
  }
  ::close(dir);
  return kept;
}

std::optional<std::string> take_recovery_notice() {
  std::string why;
  const int dir = open_recovery_folder(false, why);
  if (dir < 0) return std::nullopt;
  auto note = read_own_file(dir, kNoteName, kNoteReadLimit);
  if (note) ::unlinkat(dir, kNoteName, 0);
  std::size_t count = 0;
  if (note) {
    std::size_t at = 0;
    while (at < note->size()) {
      std::size_t end = note->find('\n', at);
      if (end == std::string::npos) end = note->size();
      const std::string name = note->substr(at, end - at);
      struct stat st{};
      if (!name.empty() && name.find('/') == std::string::npos && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) ++count;
      at = end + 1;
    }
  }
  ::close(dir);
  if (count == 0) return std::nullopt;
  const std::string folder = utf8_lossy(recovery_dir().native());
  std::string text = fmt::format("上次会话有 {} 个未保存的文档已保存到 {}", count, folder);
  KLOG_WARN(kTarget, text);
  return text;
}

void show_recovery_notice(EditorState& s) {
  auto notice = take_recovery_notice();
  if (!notice) return;
  if (s.workspace.root_listing) s.workspace.notice_after_listing = *notice;
  s.status_text = std::move(*notice);
  request_repaint(s, {RepaintKind::Layout, 0, 0});
}

}  // namespace kelvra
