/*
 * Turns a path into a document in front of the user, by one of two roads. On the window's thread,
 * open_file_by_kind looks for a tab already holding the file, turns away what is not a regular
 * file, then classifies the rest and builds an image, placeholder or text document, which
 * place_opened_document puts in front. A path from the chat goes through open_path instead, which
 * hands the read to a detached thread; that thread does not touch EditorState and passes its
 * result back as a heap record in a window message. The message boxes run through one shared set
 * of replaceable callbacks.
 */
#include "app/editor/files.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>

#include "ai_panel/chat_send.h"
#include "app/editor/ai_window_hooks.h"
#include "app/editor/lsp.h"
#include "app/editor/tabs.h"
#include "app/editor/text_read.h"
#include "app/editor_state.h"
#include "app/render/line_cache.h"
#include "app/keyboard_hook.h"
#include "app/editor/files.h"
#include "app/editor/new_project.h"
#include "app/editor/saving.h"
#include "app/editor/tabs.h"
#include "app/editor/workspace_open.h"
#include "app/terminal/terminal_window.h"
#include "platform/gfx/image_decode.h"
#include "app/window/app_messages.h"
#include "base/log.h"
#include "base/panic.h"
#include "base/text.h"
#include "core/buffer/file_view.h"
#include "platform/win/dialogs.h"
#include "platform/win/ime.h"
#include "platform/win/window.h"

namespace kelvra {

namespace fs = std::filesystem;
namespace win = platform::win;

namespace {

constexpr const char* kFilesTarget = "kelvra_win32::editor::files";
constexpr const char* kImeTarget = "kelvra_win32::editor::ime";
constexpr std::size_t kContentProbeBytes = 8192;

// Extensions are compared lower-cased.
const std::unordered_set<std::string_view>& text_extensions() {
  // Entries are lower-case and without the dot, the form in which classify_file looks them up. The
  // views point at string literals, so they stay valid while the program runs.
  static const std::unordered_set<std::string_view> set{
      "html", "htm", "xhtml", "xml", "svg", "vue", "svelte", "wxml", "axml", "ftl", "jinja", "j2", "njk",
      "mustache", "handlebars", "hbs", "ejs", "erb", "haml", "pug", "jade", "liquid", "razor", "cshtml", "wxss",
      "css", "scss", "sass", "less", "styl", "stylus", "acss", "js", "jsx", "mjs", "cjs", "ts", "tsx", "rs", "py",
      "pyw", "pyi", "pyx", "pxd", "c", "h", "cpp", "hpp", "cc", "cxx", "m", "mm", "go", "java", "kt", "swift",
      "rb", "php", "cs", "sh", "bash", "zsh", "fish", "ps1", "psm1", "psd1", "bat", "cmd", "vbs", "json",
      "jsonc", "jsonl", "toml", "ini", "cfg", "conf", "config", "yaml", "yml", "properties", "md", "markdown",
      "mdx", "txt", "text", "log"};
  return set;
}

const std::unordered_set<std::string_view>& binary_extensions() {
  static const std::unordered_set<std::string_view> set{
      "png", "jpg", "jpeg", "gif", "bmp", "webp", "ico", "tiff", "tif", "raw", "psd", "ai", "sketch", "fig",
      "mp4", "avi", "mov", "wmv", "flv", "mkv", "webm", "mp3", "wav", "flac", "aac", "ogg", "wma", "m4a", "zip",
      "rar", "7z", "tar", "gz", "bz2", "xz", "lz4", "br", "deb", "rpm", "msi", "dmg", "pkg", "apk", "ipa", "exe",
      "dll", "so", "dylib", "bin", "elf", "o", "obj", "lib", "a", "pdb", "ilk", "ttf", "otf", "woff", "woff2",
      "eot", "pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "odt", "ods", "odp", "db", "sqlite", "sqlite3",
      "mdb", "accdb", "cache", "class", "jar", "war", "ear", "pyc", "pyo", "lo", "la"};
  return set;
}

bool printable(unsigned char c) { return c == 9 || c == 10 || c == 12 || c == 13 || (c >= 32 && c <= 126); }

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool has_dot_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  return name != ".." && dot != std::string::npos && dot > 0;
}

// Text unless the first bytes hold a NUL or too few printable bytes; a file
// that cannot be read counts as text only without an extension.
bool content_is_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(kContentProbeBytes, '\0');
  if (in) {
    // A file shorter than the buffer sets eofbit and failbit here, which is no error; hence the
    // test of bad() alone and the cut to gcount().
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!in.bad()) {
      bytes.resize(static_cast<std::size_t>(in.gcount()));
      if (bytes.empty()) return true;
      // Must come before the UTF-8 test, because a NUL byte is itself valid UTF-8.
      if (bytes.find('\0') != std::string::npos) return false;
      if (utf8_valid(bytes)) return true;
      const auto good = std::ranges::count_if(bytes, [](char c) { return printable(static_cast<unsigned char>(c)); });
      // Nine tenths, rounded down: of 8192 bytes at least 7372 must be printable, of 15 bytes 13.
      if (static_cast<std::size_t>(good) >= bytes.size() * 9 / 10) return true;
    }
  }
  // Reached by an unreadable file and also by one under the nine-tenths mark: "Makefile" still
  // counts as text, "data.xyz" does not.
  return !has_dot_extension(path);
}

// A read error's text: the system's, as the error box shows it.
std::string errno_text(int err) { return std::strerror(err); }

// Opening starts only on a regular file: a folder, a device or a pipe would
// block or read endlessly.
std::optional<std::string> unopenable(const fs::path& path) {
  struct stat st{};
  // stat follows symbolic links, so a link to a regular file is accepted and a dangling one is
  // reported with the system's text.
  if (::stat(path.c_str(), &st) != 0) return errno_text(errno);
  if (!S_ISREG(st.st_mode)) return std::string("不是普通文件");
  return std::nullopt;
}

Result<std::vector<std::uint8_t>> read_all_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(errno_text(errno));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(errno_text(errno));
  return bytes;
}

DocumentState fresh_document_for(const fs::path& path, PieceTable buffer, LanguageId language) {
  DocumentState d = new_document_state();
  d.buffer = std::move(buffer);
  d.path = path;
  d.language = language;
  return d;
}

// A failed read or decode still opens a tab: the preview stays null, the reason goes to the log,
// and the result is true because the placeholder text stands for the file.
bool open_image(EditorState& s, const fs::path& path) {
  std::shared_ptr<const platform::gfx::DecodedImage> preview;
  auto bytes = read_all_bytes(path);
  std::string error;
  if (!bytes) {
    error = fmt::format("读取图片失败: {}", bytes.error().message);
  } else if (auto decoded = platform::gfx::decode_image(*bytes)) {
    preview = std::make_shared<const platform::gfx::DecodedImage>(std::move(*decoded));
  } else {
    error = decoded.error().message;  // already says "解码图片失败: …"
  }
  if (!preview)
    KLOG_WARN(kFilesTarget, "图片解码失败，显示占位提示", {{"path", path.string()}, {"error", error}});
  reset_image_view(s);
  DocumentState d =
      fresh_document_for(path, piece_table_from_text(fmt::format("[图片预览] {}", path.string())), LanguageId::Image);
  d.image_preview = std::move(preview);
  d.text_not_loaded = true;
  place_opened_document(s, std::move(d));
  s.status_text = fmt::format("已打开图片: {}", path.string());
  return true;
}

bool open_unsupported(EditorState& s, const fs::path& path) {
  std::string ext = file_extension(path);
  if (ext.empty() || !utf8_valid(ext)) ext = "unknown";
  DocumentState d = fresh_document_for(
      path, piece_table_from_text(fmt::format("不支持的文件格式: .{}\n文件: {}", ext, path.string())),
      LanguageId::PlainText);
  d.text_not_loaded = true;
  place_opened_document(s, std::move(d));
  s.status_text = fmt::format("不支持的文件格式: .{}", ext);
  return true;
}

bool open_text(EditorState& s, const fs::path& path, LanguageId language) {
  // Taken before the read: a change in between shows as a difference later
  // and pauses the autosave instead of being overwritten.
  std::error_code ec;
  // A failed size query is not reported here: the code goes on to open_file_view, whose own
  // failure, if any, is what the user sees.
  if (const auto size = fs::file_size(path, ec); !ec && size >= kReadInStepsFrom)
    return open_text_in_steps(s, path, language, size);
  const auto baseline = read_disk_baseline(path);
  auto view = open_file_view(path);
  if (!view) {
    report_open_failure(s, view.error().message);
    return false;
  }
  // Read before the view is moved into the piece table; afterwards the pointer is no longer
  // usable.
  const std::uint64_t bytes = (*view)->size();
  DocumentState d = fresh_document_for(path, piece_table_from_file_view(std::move(*view)), language);
  d.disk_baseline = baseline;
  d.large_document = is_large_document(d.buffer.line_count, bytes);
  place_opened_document(s, std::move(d));
  s.status_text = fmt::format("已打开: {}", path.string());
  push_repaint_request(s.repaint_requests, {RepaintKind::TextLines, 0, s.document.buffer.line_count});
  push_repaint_request(s.repaint_requests, {RepaintKind::StatusBar, 0, 0});
  // The servers stay stopped after an idle spell until a file opens or the
  // document is edited, whatever input woke the window meanwhile.
  lsp_document_opened(s);
  return true;
}

std::string trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// The hooks take the caption before the message, win::message_box the message before the caption,
// so the lambdas swap them. For yes_no, any result other than IDYES counts as No.
DialogHooks default_dialog_hooks() {
  DialogHooks h;
  h.error_box = [](win::Hwnd window, const std::string& caption, const std::string& message) {
    win::message_box(window, message, caption, win::MB_OK | win::MB_ICONERROR);
  };
  h.yes_no = [](win::Hwnd window, const std::string& caption, const std::string& text) {
    return win::message_box(window, text, caption, win::MB_YESNO | win::MB_ICONQUESTION) == win::IDYES;
  };
  h.info_box = [](win::Hwnd window, const std::string& caption, const std::string& message) {
    win::message_box(window, message, caption, win::MB_OK | win::MB_ICONINFORMATION);
  };
  return h;
}

}  // namespace

namespace {

// The active document is reused instead of adding a tab when it is an
// untitled, unmodified, empty document tab.
bool reuse_active_document(const EditorState& s) {
  // The bounds check must stay first, as it guards the index into tabs. A document with a path is
  // not reused even when empty, since it stands for a file.
  return s.active_tab < s.tabs.size() && s.tabs[s.active_tab].kind == TabKind::Document && !s.document.path &&
         !s.document.modified && piece_table_text_length(s.document.buffer) == 0;
}

}  // namespace

void report_open_failure(EditorState& s, const std::string& error) {
  s.status_text = fmt::format("打开文件失败: {}", error);
  show_error_box(s.window, "打开文件", s.status_text);
}

void place_opened_document(EditorState& s, DocumentState doc) {
  // The fields are taken over one by one and the view state is reset by hand, so a new per-file
  // field of DocumentState has to be handled here too, or the previous document's value would
  // survive.
  if (reuse_active_document(s)) {
    DocumentState& d = s.document;
    d.buffer = std::move(doc.buffer);
    d.path = std::move(doc.path);
    d.disk_baseline = doc.disk_baseline;
    d.autosave_paused = false;
    d.read_only_told = false;
    d.file_deleted = false;
    d.language = doc.language;
    d.image_preview = std::move(doc.image_preview);
    d.text_not_loaded = doc.text_not_loaded;
    d.whole_text_read = doc.whole_text_read;
    d.large_document = doc.large_document;
    d.markdown_preview = false;
    s.markdown_preview = false;
    d.scroll_y = 0;
    d.scroll_x = 0;
    d.caret = {};
    // Old undo records hold offsets into the replaced buffer and would damage the new text if
    // applied.
    history_clear(d.history);
    d.modified = false;
    // The count goes on rising instead of restarting, so results remembered for the old text, such
    // as the find bar's matches, no longer compare as current. Going from 4 to 5, with the saved
    // count also set to 5, marks the text as new and yet as saved.
    d.edit_count += 1;
    d.saved_edit_count = d.edit_count;
    d.selection = {};
    d.line_cache = LineRenderCache{};
    s.layout.right_panel_shown = true;
    s.layout.right_panel_width = std::max(s.layout.right_panel_width, 320.0f);
    return;
  }
  TabRecord record;
  record.kind = TabKind::Document;
  record.document = std::move(doc);
  push_tab(s, std::move(record));
}

std::string file_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (name == ".." || dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

FileRoad classify_file(const fs::path& path) {
  // Asked first, because an extension that counts as an image may also stand in the binary list,
  // as png does, and would then open as a placeholder.
  if (language_from_path(path.string()) == LanguageId::Image) return FileRoad::Image;
  const std::string ext = file_extension(path);
  // A known extension decides without opening the file; a missing, unknown or non-UTF-8 one falls
  // through to the content probe.
  if (!ext.empty() && utf8_valid(ext)) {
    const std::string lower = lower_ascii(ext);
    if (text_extensions().contains(lower)) return FileRoad::Text;
    if (binary_extensions().contains(lower)) return FileRoad::Unsupported;
  }
  return content_is_text(path) ? FileRoad::Text : FileRoad::Unsupported;
}

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa{}, sb{};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  std::error_code ea, eb;
  // The lexical comparison works for files that do not exist: "/w/a/../b" equals "/w/b". Links are
  // not resolved, and a failure of absolute() gives false.
  const fs::path na = fs::absolute(a, ea).lexically_normal(), nb = fs::absolute(b, eb).lexically_normal();
  return !ea && !eb && na == nb;
}

// The tab search comes before the disk check, so a file found in a tab is not turned away by a
// failing stat.
bool open_file_by_kind(EditorState& s, const fs::path& path) {
  // One live document per file: a second copy would let one save undo the other.
  if (const auto existing = find_document_tab(s, path)) {
    if (*existing == s.active_tab)
      s.status_text = fmt::format("已定位到当前文件: {}", path.string());
    else
      activate_tab(s, *existing);
    return true;
  }
  // Has to precede classify_file, whose content probe would block on a pipe.
  if (const auto error = unopenable(path)) {
    report_open_failure(s, *error);
    return false;
  }
  switch (classify_file(path)) {
    case FileRoad::Image: return open_image(s, path);
    case FileRoad::Unsupported: return open_unsupported(s, path);
    case FileRoad::Text: return open_text(s, path, language_from_path(path.string()));
  }
  return false;
}

void open_path(EditorState& s, std::string_view text) {
  const std::string typed = trim(text);
  if (typed.empty()) return;
  fs::path resolved(typed);
  if (!resolved.is_absolute()) {
    // A relative path needs a workspace: with the root "/w", "src/a.c" becomes "/w/src/a.c";
    // without one the request ends in a status message.
    const auto root = chat_window_hooks().workspace_root(s);
    if (!root) {
      s.status_text = fmt::format("无法打开 {}：尚未打开工作区文件夹", typed);
      return;
    }
    resolved = *root / resolved;
  }
  if (s.document.path && same_file(*s.document.path, resolved)) {
    s.status_text = fmt::format("已定位到当前文件: {}", typed);
    return;
  }
  if (const auto existing = find_document_tab(s, resolved)) {
    activate_tab(s, *existing);
    return;
  }
  std::error_code ec;
  if (!fs::exists(resolved, ec)) {
    // The link stays in the chat: say there why it leads nowhere.
    push_assistant_message(s.ai, fmt::format("提示：文件不存在（可能已被删除或移动）：`{}`", typed));
    s.status_text = fmt::format("文件不存在: {}", typed);
    set_full_repaint(s.dirty_rects);
    return;
  }
  // The lambda copies the path and the window handle and captures no reference to s, because it
  // runs on another thread and may outlast this call.
  spawn_thread("kelvra-file-read", [resolved, window = s.window] { read_file_worker(resolved, window); }).detach();
  s.status_text = fmt::format("正在打开 {}…", typed);
}

void read_file_worker(fs::path path, win::Hwnd window) {
  auto result = std::make_unique<ReadFileResult>();
  result->path = std::move(path);
  // Before the read, as opening in the window does.
  result->baseline = read_disk_baseline(result->path);
  if (const auto error = unopenable(result->path)) {
    result->error = *error;
  } else if (auto bytes = read_all_bytes(result->path)) {
    result->text.assign(bytes->begin(), bytes->end());
    result->utf8 = utf8_valid(result->text);
    // error stays empty in this case, so an empty text can mean an empty file or a non-UTF-8 one;
    // utf8 tells them apart.
    if (!result->utf8) result->text.clear();
  } else {
    result->error = bytes.error().message;
  }
  // Ownership passes through the message as a bare pointer. After a successful post the receiver
  // may already have freed it, so raw must not be touched again; when the post fails nobody else
  // will free it and it is deleted here.
  ReadFileResult* raw = result.release();
  if (!win::post_message(window, WM_APP_FILE_READ_DONE, 0, reinterpret_cast<win::LPARAM>(raw))) delete raw;
}

void set_terminal_input_mode(win::Hwnd window, bool on) {
  // Terminal input wants the input method closed, hence the inverted flag. The hook is told even
  // if this call fails; the result only reaches the log.
  const bool set = win::ime_set_open_status(window, !on);
  set_hook_terminal_focus(window, on);
  KLOG_INFO(kImeTarget, "终端 IME 状态切换完成，低层钩子标志已同步",
            {{"on", on}, {"ime_open", !on}, {"ime_set", set}});
}

DialogHooks& dialog_hooks() {
  static DialogHooks hooks = default_dialog_hooks();
  return hooks;
}

void reset_dialog_hooks() { dialog_hooks() = default_dialog_hooks(); }

// Like the two functions below, calls its hook unchecked, so a replacement must not be an empty
// std::function: calling one throws std::bad_function_call.
void show_error_box(win::Hwnd window, const std::string& caption, const std::string& message) {
  dialog_hooks().error_box(window, caption, message);
}

bool confirm_yes_no(win::Hwnd window, const std::string& caption, const std::string& text) {
  return dialog_hooks().yes_no(window, caption, text);
}

void show_info_box(win::Hwnd window, const std::string& caption, const std::string& message) {
  dialog_hooks().info_box(window, caption, message);
}

}  // namespace kelvra
