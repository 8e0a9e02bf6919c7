/*
 * Turns the record of a finished background read into an open tab. The checks run from refusal to
 * reuse: an empty path or a read error stops, a document already open is kept or activated, and
 * bytes that are not UTF-8 go to open_file_by_kind. Only then is a new document built from the
 * text that was read.
 */
#include "app/window/file_read.h"

#include <fmt/format.h>
#include <memory>

#include "app/editor/files.h"
#include "app/editor/lsp.h"
#include "app/editor/tabs.h"
#include "app/editor_state.h"
#include "app/render/line_cache.h"
#include "base/log.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;

platform::win::LRESULT finish_open_ai_file_link(EditorState* state, win::Hwnd window, win::LPARAM record) {
  // Takes ownership before the null check, so the early return without a state frees the record
  // too.
  std::unique_ptr<ReadFileResult> result(reinterpret_cast<ReadFileResult*>(record));
  if (!state || !result) return 0;
  EditorState& s = *state;
  if (result->path.empty()) {
    KLOG_WARN("kelvra_win32::editor::ai", "finish_open_ai_file_link: 收到空路径，跳过");
    return 0;
  }
  // An empty document under the real path would be saved over the file.
  if (!result->error.empty()) {
    s.status_text = fmt::format("打开文件失败: {}", result->error);
    show_error_box(window, "打开文件", s.status_text);
    win::invalidate_rect(window);
    return 0;
  }
  // The active document lives in s.document rather than in its tab record, so it is compared on
  // its own.
  if (s.document.path && same_file(*s.document.path, result->path)) return 0;
  if (const auto existing = find_document_tab(s, result->path)) {
    activate_tab(s, *existing);
    win::invalidate_rect(window);
    return 0;
  }
  // Bytes that are not UTF-8 open through the file's own road, which keeps them.
  if (!result->utf8) {
    open_file_by_kind(s, result->path);
    win::invalidate_rect(window);
    return 0;
  }
  DocumentState doc = new_document_state();
  doc.buffer = piece_table_from_text(std::move(result->text));
  doc.path = result->path;
  doc.disk_baseline = result->baseline;
  doc.language = language_from_path(result->path.string());
  doc.large_document = is_large_document(doc.buffer.line_count, piece_table_text_length(doc.buffer));
  TabRecord tab;
  tab.kind = TabKind::Document;
  tab.document = std::move(doc);
  if (!s.tabs.empty()) {
    push_tab(s, std::move(tab));
  } else {
    // With no tabs yet, the new one becomes active at once: its document is swapped into
    // s.document and the tab record gets a blank one in exchange.
    s.tabs.push_back(std::move(tab));
    s.active_tab = 0;
    std::swap(s.document, s.tabs[0].document);
    s.tabs[0].document = new_document_state();
    s.markdown_preview = false;
    request_repaint(s, {RepaintKind::Layout, 0, 0});
  }
  s.layout.right_panel_shown = true;
  if (s.layout.right_panel_width < 1) s.layout.right_panel_width = 320;
  s.status_text = fmt::format("已打开: {}", result->path.string());
  // Receives only the state, so the document must already have its place in it.
  lsp_document_opened(s);
  set_full_repaint(s.dirty_rects);
  win::invalidate_rect(window);
  return 0;
}

}  // namespace kelvra
