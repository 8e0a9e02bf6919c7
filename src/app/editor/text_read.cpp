#include "app/editor/text_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/editor/files.h"
#include "app/editor/lsp.h"
#include "app/editor/saving.h"
#include "app/editor_state.h"
#include "app/render/line_cache.h"
#include "app/window/app_messages.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/panic.h"
#include "core/buffer/file_view.h"
#include "platform/win/window.h"

namespace kelvra {

namespace fs = std::filesystem;
namespace win = platform::win;

namespace {

// The worker's record: the whole file as a table, or why it could not be read.
struct WholeTextRead {
  std::uint64_t read = 0;
  std::optional<PieceTable> table;
  std::string error;
  std::optional<DiskBaseline> baseline;  // the file as it was just before this read
};

std::atomic<std::uint64_t> g_last_read{0};

std::int64_t ms_between(SteadyTime from, SteadyTime to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// The first bytes of the file, cut after their last line break; a first line
// longer than that is cut at a character's start.
std::optional<std::string> first_lines(const fs::path& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  std::string head(kFirstLinesBytes, '\0');
  std::size_t used = 0;
  while (used < head.size()) {
    const ssize_t got = ::pread(fd, head.data() + used, head.size() - used, static_cast<off_t>(used));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = std::strerror(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  ::close(fd);
  head.resize(used);
  if (const auto nl = head.rfind('\n'); nl != std::string::npos) {
    head.resize(nl + 1);
  } else {
    std::size_t end = head.size();
    while (end > 0 && (static_cast<unsigned char>(head[end - 1]) & 0xC0) == 0x80) --end;
    if (end > 0 && static_cast<unsigned char>(head[end - 1]) >= 0xC0) --end;
    head.resize(end);
  }
  return head;
}

void whole_text_worker(std::uint64_t read, fs::path path, win::Hwnd window) {
  auto result = std::make_unique<WholeTextRead>();
  result->read = read;
  result->baseline = read_disk_baseline(path);
  const SteadyTime start = steady_now();
  if (auto view = open_file_view(path)) {
    const SteadyTime read_at = steady_now();
    result->table = piece_table_from_file_view(std::move(*view));
    KLOG_INFO("kelvra_win32::editor::files", "整个文件已在后台读入",
              {{"read_ms", ms_between(start, read_at)}, {"index_ms", ms_between(read_at, steady_now())}});
  } else {
    result->error = view.error().message;
  }
  WholeTextRead* raw = result.release();
  if (!win::post_message(window, WM_APP_FILE_READ_DONE, kWholeTextRead, reinterpret_cast<win::LPARAM>(raw))) delete raw;
}

}  // namespace

std::uint64_t expected_text_bytes(const DocumentState& d) {
  return std::max(d.whole_text_bytes, piece_table_text_length(d.buffer));
}

std::uint64_t expected_line_count(const DocumentState& d) {
  const std::uint64_t shown = piece_table_text_length(d.buffer);
  if (d.whole_text_bytes <= shown || shown == 0) return d.buffer.line_count;
  // The first lines end in a line break: the line after it is not one of them.
  const std::uint64_t lines = std::max<std::uint64_t>(d.buffer.line_count - 1, 1);
  const long double per_byte = static_cast<long double>(lines) / static_cast<long double>(shown);
  return std::max(d.buffer.line_count, static_cast<std::uint64_t>(per_byte * d.whole_text_bytes) + 1);
}

bool open_text_in_steps(EditorState& s, const fs::path& path, LanguageId language, std::uint64_t size) {
  std::string error;
  auto head = first_lines(path, error);
  if (!head) {
    report_open_failure(s, error);
    return false;
  }
  DocumentState d = new_document_state();
  d.buffer = piece_table_from_text(std::move(*head));
  d.path = path;
  d.language = language;
  d.text_not_loaded = true;
  d.whole_text_bytes = size;
  d.large_document = is_large_document(expected_line_count(d), size);
  d.whole_text_read = ++g_last_read;
  const std::uint64_t read = d.whole_text_read;
  place_opened_document(s, std::move(d));
  s.status_text = fmt::format("已打开: {}", path.string());
  push_repaint_request(s.repaint_requests, {RepaintKind::TextLines, 0, s.document.buffer.line_count});
  push_repaint_request(s.repaint_requests, {RepaintKind::StatusBar, 0, 0});
  // The server comes up while the file is read; the text goes to it on arrival.
  lsp_start_server_early(s);
  spawn_thread("kelvra-file-read", [read, path, window = s.window] { whole_text_worker(read, path, window); })
      .detach();
  return true;
}

DocumentState* document_reading(EditorState& s, std::uint64_t read) {
  if (read == 0) return nullptr;
  if (s.document.whole_text_read == read) return &s.document;
  for (std::size_t i = 0; i < s.tabs.size(); ++i)
    if (i != s.active_tab && s.tabs[i].kind == TabKind::Document && s.tabs[i].document.whole_text_read == read)
      return &s.tabs[i].document;
  return nullptr;
}

win::LRESULT finish_whole_text_read(EditorState* state, win::Hwnd window, win::LPARAM record) {
  std::unique_ptr<WholeTextRead> result(reinterpret_cast<WholeTextRead*>(record));
  if (!state || !result) return 0;
  EditorState& s = *state;
  DocumentState* d = document_reading(s, result->read);
  if (!d) return 0;  // its tab closed meanwhile
  d->whole_text_read = 0;
  d->whole_text_bytes = 0;
  if (!result->table) {
    // It stays a preview of its first lines, never saved over the file.
    report_open_failure(s, result->error);
    win::invalidate_rect(window);
    return 0;
  }
  // The first lines are the start of this text: carets and scrolling in them stay.
  d->buffer = std::move(*result->table);
  d->disk_baseline = result->baseline;
  d->text_not_loaded = false;
  d->large_document = is_large_document(d->buffer.line_count, piece_table_text_length(d->buffer));
  d->line_cache = LineRenderCache{};
  d->edit_count += 1;
  d->saved_edit_count = d->edit_count;
  if (d == &s.document) {
    // The frame compares the rows: the first screen drawn the same, as the
    // first lines were drawn as the whole text draws them, damages nothing.
    push_repaint_request(s.repaint_requests, {RepaintKind::TextLines, 0, d->buffer.line_count});
    lsp_document_opened(s);
  }
  win::invalidate_rect(window);
  return 0;
}

}  // namespace kelvra
