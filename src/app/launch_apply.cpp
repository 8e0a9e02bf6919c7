#include "app/launch_apply.h"

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <string>
#include <system_error>

#include "app/editor/cursor.h"
#include "app/editor/files.h"
#include "app/editor/editing.h"
#include "app/editor/trust.h"
#include "app/editor/workspace_open.h"
#include "app/editor/text_nav.h"
#include "app/editor_state.h"
#include "app/render/line_cache.h"
#include "app/service_slots.h"
#include "base/log.h"
#include "base/text.h"
#include "core/lexer/char_width.h"

namespace kelvra {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "kelvra_win32::launch";

LaunchServices default_launch_services() {
  LaunchServices s;
  s.confirm_workspace_trust = [](platform::win::Hwnd owner, const fs::path& folder) {
    return confirm_workspace_trust(owner, folder).has_value();
  };
  // Only a folder the trust question let through opens.
  s.open_folder = [](EditorState& state, const fs::path& folder) {
    if (auto trusted = already_trusted_folder(folder)) open_folder(state, std::move(*trusted));
  };
  s.open_file_by_kind = [](EditorState& state, const fs::path& file) { return open_file_by_kind(state, file); };
  return s;
}


// The trust answers one request has given, by folder: several files of one
// folder ask once.
using TrustAnswers = std::map<fs::path, bool>;

void open_trusted_folder(EditorState& s, const fs::path& folder, TrustAnswers& answers) {
  LaunchServices& svc = launch_services();
  std::error_code ec;
  fs::path key = fs::weakly_canonical(folder, ec);
  if (ec) key = folder.lexically_normal();
  auto answer = answers.find(key);
  const bool named_before = answer != answers.end();
  if (!named_before) answer = answers.emplace(key, svc.confirm_workspace_trust(s.window, folder)).first;
  if (!answer->second) {
    s.status_text = std::string(kUntrustedWorkspaceStatus);
    return;
  }
  // The next file of the folder just opened: listing the folder again for
  // each of its files would make a request's cost grow with their square.
  if (named_before && s.workspace.root && fs::equivalent(*s.workspace.root, folder, ec)) return;
  svc.open_folder(s, folder);
}

void go_to_position(EditorState& s, GotoPosition target) {
  DocumentState& d = s.document;
  const std::uint64_t lines = d.buffer.line_count;
  if (lines == 0) return;
  const std::uint64_t line = std::min(target.line == 0 ? 0 : target.line - 1, lines - 1);
  const std::string text = piece_table_line_bytes(d.buffer, line).value_or(std::string());
  const TextPosition caret{line, byte_offset_of_column(text, target.column)};
  set_caret(s, caret);
  d.selection.present = false;
  d.selection.active = false;
  if (s.active_tab < s.tabs.size() && s.tabs[s.active_tab].kind == TabKind::Document) {
    DocumentState& tab = s.tabs[s.active_tab].document;
    tab.caret = caret;
    tab.selection.present = false;
    tab.selection.active = false;
  }
  scroll_caret_into_view(s);
  scroll_caret_column_into_view(s);
  push_repaint_request(s.repaint_requests, {RepaintKind::Caret});
}

std::string describe(const LaunchArgs& r) {
  std::string paths;
  for (const auto& p : r.paths) {
    if (!paths.empty()) paths += ", ";
    paths += p;
  }
  return paths;
}

}  // namespace

LaunchServices& launch_services() { return service_slots<LaunchServices, default_launch_services>(); }
void reset_launch_services() { launch_services() = default_launch_services(); }

std::optional<LaunchArgs> parse_launch_request(const platform::win::CopyDataRecord& record) {
  if (record.data_word != 0 || record.bytes.empty()) return std::nullopt;
  std::string_view text = record.bytes;
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  if (!utf8_valid(text)) return std::nullopt;
  return read_launch_args(text);
}

std::uint64_t byte_offset_of_column(std::string_view line, std::uint64_t column) {
  std::uint64_t skip = column <= 1 ? 0 : column - 1;
  std::size_t pos = 0;
  while (skip > 0 && pos < line.size()) {
    std::size_t len;
    char_at(line, pos, len);
    pos += len;
    --skip;
  }
  return pos;
}

void apply_launch_args(EditorState& s, const LaunchArgs& request) {
  if (!request.paths.empty()) {
    std::optional<fs::path> goto_file;
    bool last_file_opened = false;
    TrustAnswers answers;
    std::size_t refused = 0;
    std::string first_refused;
    for (const std::string& p : request.paths) {
      // The system would read such a path only up to the NUL, while its kind
      // would come from the whole text: another file would open, and as the
      // wrong kind.
      if (p.find('\0') != std::string::npos) {
        if (refused++ == 0) first_refused = without_controls(p);
        KLOG_WARN(kTarget, std::string(kNulPathStatus), {{"path", p}});
        continue;
      }
      const fs::path path(p);
      std::error_code ec;
      const fs::file_status st = fs::status(path, ec);
      if (ec) continue;
      if (fs::is_directory(st)) {
        open_trusted_folder(s, path, answers);
        continue;
      }
      if (!fs::is_regular_file(st)) continue;
      if (const fs::path folder = path.parent_path(); !folder.empty()) open_trusted_folder(s, folder, answers);
      last_file_opened = launch_services().open_file_by_kind(s, path);
      if (request.go_to && !goto_file) goto_file = path;
    }
    // What opened after a refused path must not hide the refusal, not even
    // the message a folder's listing shows when it is in.
    if (refused > 0) {
      s.status_text = fmt::format("{} {} 个路径: {}", kNulPathStatus, refused, first_refused);
      if (s.workspace.root_listing) s.workspace.notice_after_listing = s.status_text;
    }
    if (request.go_to) {
      const fs::path target = goto_file.value_or(fs::path(request.paths.front()));
      std::error_code ec;
      // The position belongs to the file opened last; when that one did not
      // open, the active document is some other file and keeps its caret.
      if (fs::is_regular_file(target, ec) && last_file_opened) go_to_position(s, *request.go_to);
    }
  }
  KLOG_INFO(kTarget, "已应用启动参数",
            {{"paths", describe(request)},
             {"goto", request.go_to ? std::to_string(request.go_to->line) + ":" + std::to_string(request.go_to->column)
                                    : std::string("none")}});
  set_full_repaint(s.dirty_rects);
}

}  // namespace kelvra
