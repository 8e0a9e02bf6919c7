/*
 * Connects the editor state to two language clients: the window's, which serves the active
 * document, and the workspace's, which may run a Rust server for the open folder. Documents become
 * file URIs, and their text goes to runtime tasks as snapshots, so those tasks do not read the
 * live buffer. Diagnostics are counted by URI and also kept as entries under a decoded path.
 * Completion takes two steps: a request stores the caret as anchor, and accepting an item later
 * checks the caret against it. A thaw restarts the workspace client before it announces the
 * document.
 */
#include "app/editor/lsp.h"

#include <algorithm>

#include "app/editor/editing.h"
#include "app/editor/text_nav.h"
#include "app/editor_state.h"
#include "app/power.h"
#include "app/window/later_hooks.h"
#include "app/window/layout_geometry.h"
#include "base/log.h"
#include "base/text.h"
#include "lsp/server.h"
#include "lsp/tasks.h"

namespace kelvra {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogTarget = "kelvra_win32::editor::lsp";

// The bytes a URI path component writes as %XX: controls, bytes of 0x80 and
// above, and the characters that would end or change the component.
bool needs_escape(unsigned char c) {
  if (c < 0x20 || c >= 0x7F) return true;
  switch (c) {
    case ' ': case '"': case '#': case '%': case '/': case '<': case '>': case '?': case '`': case '{': case '}':
      return true;
    default:
      return false;
  }
}

// Works on one path component at a time, because a "/" inside it is escaped too. A space (0x20)
// becomes "%20": the high four bits pick the first digit, the low four the second.
void append_escaped(std::string& out, std::string_view component) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : component) {
    const auto c = static_cast<unsigned char>(ch);
    if (needs_escape(c)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes the escaping byte by byte; a `%` without two hex digits after it fails the whole string.
// The result may hold any byte, NUL included, so the caller has to check for that.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must lie inside the string: in "%4" the index 0 + 2 equals the size 2, so
    // decoding fails.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

bool iequals(std::string_view a, std::string_view b) { return ascii_to_lower(a) == ascii_to_lower(b); }

// Widens before adding, so 4294967295 becomes 4294967296 instead of wrapping to 0.
std::uint64_t plus_one(std::uint32_t v) { return static_cast<std::uint64_t>(v) + 1; }

}  // namespace

// ---- URIs and keys ---------------------------------------------------------

std::optional<std::string> path_to_file_uri(const fs::path& path) {
  const std::string& text = path.native();
  if (text.empty() || text.front() != '/') return std::nullopt;
  std::string uri = "file://";
  std::size_t start = 1;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view component(text.data() + start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (!utf8_valid(component)) return std::nullopt;
    uri.push_back('/');
    append_escaped(uri, component);
  }
  if (uri.size() == 7) uri.push_back('/');  // the root
  return uri;
}

std::optional<std::string> root_uri_of(const fs::path& root) {
  auto uri = path_to_file_uri(root);
  if (uri && uri->back() != '/') uri->push_back('/');
  return uri;
}

std::string uri_problem_key(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.size() < kScheme.size() || !iequals(uri.substr(0, kScheme.size()), kScheme)) return std::string(uri);
  const std::string_view rest = uri.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::string(uri);
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && !iequals(host, "localhost")) return std::string(uri);
  const std::string_view encoded = rest.substr(slash);
  // A query or fragment names something other than a plain file.
  if (encoded.find_first_of("?#") != std::string_view::npos) return std::string(uri);
  // Decoding comes after the search for "?" and "#", so an escaped "%3F" stays part of the file
  // name.
  auto decoded = percent_decode(encoded);
  if (!decoded || decoded->find('\0') != std::string::npos) return std::string(uri);
  return fs::path(*decoded).lexically_normal().string();
}

std::string path_problem_key(const fs::path& path) { return path.lexically_normal().string(); }

ProblemEntry problem_entry_of(const lsp::Diagnostic& d) {
  ProblemEntry e;
  e.message = d.message;
  e.start_line = plus_one(d.range.start.line);
  e.start_character = plus_one(d.range.start.character);
  e.end_line = plus_one(d.range.end.line);
  e.end_character = plus_one(d.range.end.character);
  const std::int32_t sev = d.severity.value_or(1);
  // A missing severity or one outside 1 to 4 is shown as an error.
  e.severity = sev >= 1 && sev <= 4 ? static_cast<std::uint8_t>(sev) : 1;
  return e;
}

void store_problems(EditorLspState& lsp, std::string_view uri, const std::vector<lsp::Diagnostic>& diagnostics) {
  std::string key = uri_problem_key(uri);
  if (diagnostics.empty()) {
    lsp.problems_by_path.erase(key);
    return;
  }
  std::vector<ProblemEntry> entries;
  entries.reserve(diagnostics.size());
  for (const lsp::Diagnostic& d : diagnostics) entries.push_back(problem_entry_of(d));
  lsp.problems_by_path.insert_or_assign(std::move(key), std::move(entries));
}

std::optional<std::string> active_document_uri(const EditorState& s) {
  if (!s.document.path) return std::nullopt;
  return path_to_file_uri(*s.document.path);
}

std::optional<ProblemCounts> active_problem_counts(const EditorState& s) {
  const auto uri = active_document_uri(s);
  if (!uri) return std::nullopt;
  ProblemCounts c;
  // This map is keyed by the URI text itself, not by `uri_problem_key`, so the lookup needs the
  // exact spelling that `path_to_file_uri` produces. A document without an entry yields zero
  // counts, which differs from none.
  const auto it = s.lsp_editor.diagnostics.find(*uri);
  if (it == s.lsp_editor.diagnostics.end()) return c;
  c.total = it->second.size();
  for (const lsp::Diagnostic& d : it->second) {
    const std::int32_t severity = d.severity.value_or(1);
    if (severity == 1) ++c.errors;
    else if (severity == 2) ++c.warnings;
  }
  return c;
}

void push_language_damage(EditorState& s) {
  const LayoutRect editor = right_panel_column_rect(s.layout);
  push_dirty_rect(s.dirty_rects, editor.x, editor.y, editor.width, editor.height, 7);
  const float status = layout_status(s.layout);
  push_dirty_rect(s.dirty_rects, 0, s.layout.height - status, s.layout.width, status, 6);
}

// ---- starting and announcing -------------------------------------------------

namespace {

// The language id and URI a document is known by on the wire; none for a
// language without a server or a document without a file URI.
struct DocumentTarget {
  std::string language;
  std::string uri;
};

// A result implies that `d.path` is set; callers rely on this when they dereference the path for
// the trust check.
std::optional<DocumentTarget> document_target(const DocumentState& d) {
  auto language = lsp::lsp_language_id(static_cast<std::uint8_t>(d.language));
  if (!language || !d.path) return std::nullopt;
  auto uri = path_to_file_uri(*d.path);
  if (!uri) return std::nullopt;
  return DocumentTarget{std::move(*language), std::move(*uri)};
}

lsp::TextSource snapshot_source(const PieceTable& table) {
  // The snapshot is taken now, on the calling thread, while the text is assembled only when the
  // source is called. Edits made in between do not show up in it.
  return [snap = piece_table_snapshot(table)] { return piece_table_snapshot_text(snap); };
}

bool trusted(const fs::path& path) {
  const auto& hook = later_hooks().document_trusted;
  // Without an installed hook no path counts as trusted, so no server is started.
  return hook && hook(path);
}

void show_untrusted(EditorState& s) {
  s.status_text = std::string(kUntrustedStatus);
  push_language_damage(s);
}

// Runs as a task of the workspace runtime. The probe comes first, and its failure ends the task
// before a server is started. Cancellation is not logged, since stopping the runtime is a normal
// way for this to end. The client is held by value, which keeps it alive for as long as the task
// runs.
void lsp_start_task(lsp::Runtime& runtime, lsp::LspServerConfig config, std::shared_ptr<lsp::LspClient> client,
                    std::stop_token stop) {
  if (auto probe = lsp::probe_server(config, stop, client->timeouts.probe); !probe) {
    if (lsp::error_kind(probe.error()) != lsp::ErrorKind::Cancelled)
      KLOG_WARN(kLogTarget, "LSP 探活失败，跳过启动 rust-analyzer: " + probe.error().message);
    return;
  }
  if (auto started = lsp::start_server(runtime, client, "rust", std::move(config), stop); !started) {
    if (lsp::error_kind(started.error()) != lsp::ErrorKind::Cancelled)
      KLOG_WARN(kLogTarget, "LSP 启动失败 (rust-analyzer): " + started.error().message);
  }
}

// A regular file after following links; any error counts as none.
bool is_existing_file(const fs::path& p) {
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

}  // namespace

void lsp_open_current_document(EditorState& s) {
  const DocumentState& d = s.document;
  auto target = document_target(d);
  if (!target) return;
  // Checked before the runtime and client, so the status line reports an untrusted document even
  // when there is no client to announce it to.
  if (!trusted(*d.path)) {
    show_untrusted(s);
    return;
  }
  if (!s.language.runtime || !s.language.client) return;
  lsp::spawn_open_document(*s.language.runtime, snapshot_source(d.buffer), std::move(target->language),
                           std::move(target->uri), s.language.client);
}

void lsp_start_server_early(EditorState& s) {
  if (s.language.services_frozen || !s.language.runtime || !s.language.client) return;
  auto target = document_target(s.document);
  if (!target || !trusted(*s.document.path)) return;
  lsp::spawn_start_server(*s.language.runtime, std::move(target->language), s.language.client);
}

void lsp_document_opened(EditorState& s) {
  // The thaw announces the document itself; doing both would announce it twice.
  if (s.language.services_frozen)
    lsp_thaw(s);
  else
    lsp_open_current_document(s);
}

// Resetting the client drops only this state's reference; a start task still in the runtime holds
// its own until it ends. The runtime is shut down before it is destroyed. Empty fields are
// accepted, so this also works before the first start.
void shutdown_workspace_language(EditorLspState& e) {
  e.workspace_servers_running = false;
  e.workspace_client.reset();
  e.workspace_events.reset();
  if (e.workspace_runtime) e.workspace_runtime->shutdown();
  e.workspace_runtime.reset();
}

void watch_workspace_events(EditorState& s, lsp::EventReceiver events) {
  events.set_on_ready(work_arrived_poster(s.window));
  s.lsp_editor.workspace_events = std::move(events);
}

void lsp_start_for_workspace(EditorState& s, const fs::path& root) {
  EditorLspState& e = s.lsp_editor;
  // The old client, its servers and its runtime are gone before anything new starts.
  shutdown_workspace_language(e);
  // Recorded before the trust check, so a later thaw tries this folder again even if it is refused
  // now.
  e.workspace_root = root;
  if (!trusted(root)) {
    show_untrusted(s);
    return;
  }
  std::optional<std::string> root_uri = root_uri_of(root);
  auto runtime = std::make_unique<lsp::Runtime>("lsp-workspace");
  // The client is created for any trusted root; without "Cargo.toml" it simply has no server
  // started here.
  auto [client, events] = lsp::LspClient::create(root_uri);
  if (is_existing_file(root / "Cargo.toml")) {
    if (auto config = lsp::server_config_for_language("rust")) {
      config->root_uri = root_uri;
      // The reference is to the heap object, so it stays valid when the owning pointer moves into
      // the state below. The client is copied into the task because the state keeps one as well.
      runtime->spawn([&rt = *runtime, config = std::move(*config), client](std::stop_token stop) mutable {
        lsp_start_task(rt, std::move(config), std::move(client), stop);
      });
      // Set once the start task is queued, without waiting for the probe's outcome.
      e.workspace_servers_running = true;
    }
  }
  e.workspace_client = std::move(client);
  watch_workspace_events(s, std::move(events));
  e.workspace_runtime = std::move(runtime);
}

void lsp_thaw(EditorState& s) {
  if (!s.language.services_frozen) return;
  s.language.services_frozen = false;
  // Written before the calls below, so an untrusted notice from either of them replaces it.
  s.status_text = std::string(kThawStatus);
  push_language_damage(s);
  // Needs both a folder from an earlier start and a workspace that is still open. The path is
  // copied because the callee takes a reference and assigns `workspace_root` itself.
  if (s.lsp_editor.workspace_root && s.workspace.root)
    lsp_start_for_workspace(s, fs::path(*s.lsp_editor.workspace_root));
  lsp_open_current_document(s);
  KLOG_INFO(kLogTarget, "LSP 解冻：语言服务器延迟重启已触发");
}

// ---- completion --------------------------------------------------------------

void request_completion(EditorState& s) {
  const DocumentState& d = s.document;
  auto target = document_target(d);
  if (!target) return;
  CompletionPopup& popup = s.lsp_editor.completion;
  // The anchor is in bytes, like the caret, while the position sent below counts UTF-16 units. In
  // "é." the caret after the dot is at byte 3 but at character 2.
  popup.anchor_line = d.caret.line;
  popup.anchor_column = d.caret.column;
  const std::string line = piece_table_line_bytes(d.buffer, d.caret.line).value_or(std::string());
  const std::size_t column = std::min<std::size_t>(d.caret.column, line.size());
  const lsp::Position at{static_cast<std::uint32_t>(d.caret.line),
                         static_cast<std::uint32_t>(utf8_to_utf16_index(line, column))};
  if (!s.language.runtime || !s.language.client) return;
  lsp::spawn_completion(*s.language.runtime, std::move(target->language), std::move(target->uri), s.language.client,
                        at);
}

namespace {

// What an item inserts: the text edit's new text, its insert text, or its label.
struct Insertion {
  std::string text;
  std::optional<lsp::Position> replace_from;  // the text edit's range start
};

Insertion insertion_of(const lsp::CompletionItem& item) {
  Insertion in;
  const lsp::Json& raw = item.raw;
  if (raw.is_object() && raw.contains("textEdit") && raw["textEdit"].is_object()) {
    const lsp::Json& edit = raw["textEdit"];
    const lsp::Json* range = nullptr;
    // An insert/replace edit carries `insert` and `replace` ranges in place of `range`; the insert
    // one is used.
    if (edit.contains("range")) range = &edit["range"];
    else if (edit.contains("insert")) range = &edit["insert"];
    if (edit.contains("newText") && edit["newText"].is_string() && range && range->is_object()) {
      const lsp::Json& start = (*range)["start"];
      if (start.is_object() && start["line"].is_number_unsigned() && start["character"].is_number_unsigned()) {
        in.text = edit["newText"].get<std::string>();
        // Only the start is kept: `accept_completion` ends the replaced span at the caret, which
        // may have moved since the request.
        in.replace_from = lsp::Position{start["line"].get<std::uint32_t>(), start["character"].get<std::uint32_t>()};
        return in;
      }
    }
  }
  // Also reached when the text edit lacks a usable range or text; the word start then decides what
  // is replaced.
  in.text = item.insert_text ? *item.insert_text : item.label;
  return in;
}

// Start of the word (letters, digits, "_") that ends at `column`.
std::size_t word_start(std::string_view line, std::size_t column) {
  while (column > 0) {
    const std::size_t before = char_start_before(line, column);
    std::size_t len = 0;
    const char32_t c = char_at(line, before, len);
    if (!is_editor_word_char(c)) break;
    column = before;
  }
  return column;
}

}  // namespace

// Replaces the text from the insertion's start up to the current caret. In "foo.ba" with the
// anchor at 6, typing "r" moves the caret to 7; accepting "barrier" without a text edit deletes
// bytes 4 to 7 and leaves the caret at 11.
bool accept_completion(EditorState& s) {
  CompletionPopup& popup = s.lsp_editor.completion;
  if (!popup.shown || popup.selected >= popup.items.size()) return false;
  const Insertion in = insertion_of(popup.items[popup.selected]);
  // Hidden before the checks below, so an item that no longer fits closes the popup too.
  popup.shown = false;
  push_language_damage(s);
  DocumentState& d = s.document;
  const TextPosition caret = clamp_position(d.buffer, d.caret);
  // The caret may have moved right on the anchor's line through typing; on another line or left of
  // the anchor the item no longer applies.
  if (caret.line != popup.anchor_line || caret.column < popup.anchor_column) return false;
  const std::string line = piece_table_line_bytes(d.buffer, caret.line).value_or(std::string());
  std::size_t from;
  if (in.replace_from) {
    if (in.replace_from->line != caret.line) return false;
    from = utf16_to_utf8_index(line, in.replace_from->character);
  } else {
    from = word_start(line, std::min<std::size_t>(popup.anchor_column, line.size()));
  }
  // A server's range may start behind the caret, which would make the deleted span negative.
  if (from > caret.column) return false;
  const std::uint64_t line_start = position_offset(d.buffer, {caret.line, 0});
  const TextPosition after{caret.line, from + in.text.size()};
  // The delete and the insert share one history group, so they are undone together.
  history_open_group(d.history);
  if (from < caret.column) {
    // Recorded before the deletion, because the removed bytes are read from the table here.
    history_record_delete(d.history, line_start + from,
                          piece_table_bytes_range(d.buffer, line_start + from, line_start + caret.column), caret,
                          {caret.line, from});
    piece_table_delete(d.buffer, line_start + from, line_start + caret.column);
  }
  if (!in.text.empty()) {
    piece_table_insert(d.buffer, line_start + from, in.text);
    history_record_insert(d.history, line_start + from, in.text, {caret.line, from}, after);
  }
  history_close_group(d.history);
  set_caret(s, after);
  mark_edit(s);
  after_edit(s);
  return true;
}

// ---- the change notice ---------------------------------------------------------

namespace {

class WindowLspSink final : public LspChangeSink {
 public:
  explicit WindowLspSink(LspWindowState& services) : services_(services) {}
  bool frozen() const override { return services_.services_frozen; }
  void thaw(EditorState& state) override { lsp_thaw(state); }
  std::optional<std::string> file_uri(const fs::path& path) const override { return path_to_file_uri(path); }
  // Without a runtime or client the change is dropped. The snapshot moves into the closure and the
  // language is copied into a string, so the task does not depend on the caller's storage.
  void did_change(std::string_view language, std::string uri, PieceTableSnapshot text) override {
    if (!services_.runtime || !services_.client) return;
    lsp::spawn_change_document(
        *services_.runtime, std::move(uri),
        [snap = std::move(text)] { return piece_table_snapshot_text(snap); }, std::string(language),
        services_.client);
  }

 private:
  // A reference into the editor state, which must therefore outlive the sink.
  LspWindowState& services_;
};

}  // namespace

std::unique_ptr<LspChangeSink> make_window_lsp_sink(EditorState& state) {
  return std::make_unique<WindowLspSink>(state.language);
}

}  // namespace kelvra
