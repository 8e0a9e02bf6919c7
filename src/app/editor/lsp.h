#pragma once
// The editor's side of the language servers: document URIs, the results the
// servers send (problems per document, the completion popup), the workspace
// client and its Rust server, announcing documents, the change notice, the
// thaw after the idle freeze, completion requests and accepting an item.
// Window thread only.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/editor/lsp_sink.h"
#include "lsp/client.h"
#include "lsp/runtime.h"
#include "lsp/types.h"

namespace kelvra {

struct EditorState;
struct DocumentState;

// One problem of a document as the editor view underlines it: lines and
// characters count from 1, characters in UTF-16 units as the server sent them.
struct ProblemEntry {
  std::string message;
  std::uint64_t start_line = 1;
  std::uint64_t start_character = 1;
  std::uint64_t end_line = 1;
  std::uint64_t end_character = 1;
  std::uint8_t severity = 1;  // 1 error, 2 warning, 3 information, 4 hint
  friend bool operator==(const ProblemEntry&, const ProblemEntry&) = default;
};

struct CompletionPopup {
  std::vector<lsp::CompletionItem> items;
  std::uint64_t selected = 0;
  bool shown = false;
  // The caret when the completion was asked for (line, byte column).
  std::uint64_t anchor_line = 0;
  std::uint64_t anchor_column = 0;
};

struct EditorLspState {
  // The window client's diagnostics by document URI (the status count).
  std::unordered_map<std::string, std::vector<lsp::Diagnostic>> diagnostics;
  // Problems by file path (the key of `uri_problem_key`), underlined by the
  // editor view; URIs that are not local files are kept under their text.
  std::unordered_map<std::string, std::vector<ProblemEntry>> problems_by_path;
  CompletionPopup completion;

  // The workspace client, its runtime and its events (drained by the pump).
  std::unique_ptr<lsp::Runtime> workspace_runtime;
  std::shared_ptr<lsp::LspClient> workspace_client;
  std::optional<lsp::EventReceiver> workspace_events;
  // The folder the workspace client was last started for (a thaw restarts it).
  std::optional<std::filesystem::path> workspace_root;
  // A server of the workspace client was started and not yet told to stop:
  // its events wake the window and arrive through the tick's drain of
  // `workspace_events`.
  bool workspace_servers_running = false;
};

inline constexpr std::string_view kUntrustedStatus = "语言服务器未启动：文件夹未受信任";
inline constexpr std::string_view kThawStatus = "语言服务恢复中…";

// The file URI of an absolute path: each component percent-encoded; none for
// a relative path or a component that is not UTF-8.
std::optional<std::string> path_to_file_uri(const std::filesystem::path& path);
// The workspace root's URI: the folder's URI ending in "/".
std::optional<std::string> root_uri_of(const std::filesystem::path& root);
// The key a document's problems are kept under: for a file URI with an empty
// or "localhost" host, its decoded, lexically normal path; otherwise the URI.
std::string uri_problem_key(std::string_view uri);
// The same key for a document path (the editor view's lookup).
std::string path_problem_key(const std::filesystem::path& path);

ProblemEntry problem_entry_of(const lsp::Diagnostic& d);
// Replaces (or, for an empty list, removes) the problems of a URI.
void store_problems(EditorLspState& lsp, std::string_view uri, const std::vector<lsp::Diagnostic>& diagnostics);

// The active document's URI; none when it has no path or no URI.
std::optional<std::string> active_document_uri(const EditorState& state);
// The active document's problems as the status line and the status bar show
// them: none for a document without a URI; errors count severity 1 (and a
// missing severity), warnings severity 2.
struct ProblemCounts {
  std::size_t total = 0, errors = 0, warnings = 0;
};
std::optional<ProblemCounts> active_problem_counts(const EditorState& state);

// Damage after a change to the problems, the popup or the status text: the
// editor's column and the status bar.
void push_language_damage(EditorState& state);

// Announces the active document to the server of its language, starting the
// server when needed; nothing for documents without a language or a path.
// A document outside a trusted folder starts nothing and says so.
void lsp_open_current_document(EditorState& state);
// The one road for a document that came into the active tab, however it
// came (opened from disk, written by the agent, a chat link): frozen
// services thaw (which announces it), otherwise it is announced.
void lsp_document_opened(EditorState& state);
// For a document whose text is still being read: the server of its language
// starts now, so it is ready when the text arrives and is announced. Nothing
// while the services are frozen or the document is outside a trusted folder
// (the announcement says so then).
void lsp_start_server_early(EditorState& state);
// Replaces the workspace client: the old one, its servers and runtime end
// first; a new one starts a Rust server when the root holds "Cargo.toml".
void lsp_start_for_workspace(EditorState& state, const std::filesystem::path& root);
// Takes the workspace client's events: each one arriving at an empty queue
// wakes the window, whose tick drains them, so an idle server costs no tick.
void watch_workspace_events(EditorState& state, lsp::EventReceiver events);
// Teardown: the workspace client's runtime ends (its tasks with it), then
// the client, whose servers are terminated.
void shutdown_workspace_language(EditorLspState& lsp);
// Only while frozen: the services come back, the workspace client restarts
// while a workspace is open, and the active document is announced afresh.
void lsp_thaw(EditorState& state);

// Ctrl+Space: records the caret as the popup's anchor and asks the window
// client for completion items at the caret.
void request_completion(EditorState& state);
// Inserts the selected item of the popup (see the .cpp for the rules) and
// hides the popup; false when nothing was inserted.
bool accept_completion(EditorState& state);

// The change notice of the editing commands, sent through the window client.
std::unique_ptr<LspChangeSink> make_window_lsp_sink(EditorState& state);

}  // namespace kelvra
