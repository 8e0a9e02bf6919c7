#pragma once
// LspClient: one set of language servers (at most one per language id), the
// documents opened on them, a diagnostics map and the event channel through
// which the servers report to the window. Shared between the window's thread
// and the runtime's tasks through std::shared_ptr.
//
// Locks, when several are needed, are taken in this order: `documents`,
// `servers`, a server's lock; a place in a server's line may be taken while
// `documents` is held (that fixes the order of a document's messages), but
// nobody waits for a server while holding a table lock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "lsp/events.h"
#include "lsp/runtime.h"
#include "lsp/server.h"
#include "lsp/types.h"

namespace kelvra::lsp {

// Limits of the client's exchanges; tests shorten them.
// Produces a document's whole text; called on a worker, at most once.
using TextSource = std::function<std::string()>;

// How long a document's change task stays after its last send, looking for
// the next change every kChangePoll: typing hands its text to the waiting
// task instead of waking a worker per keystroke.
inline constexpr std::chrono::milliseconds kChangeLinger{500};
inline constexpr std::chrono::milliseconds kChangePoll{4};

struct LspTimeouts {
  std::chrono::milliseconds probe = kProbeTimeout;
  std::chrono::milliseconds initialize = kInitializeTimeout;
  std::chrono::milliseconds completion = kCompletionTimeout;
  StopTimeouts stop;
  std::chrono::milliseconds change_linger = kChangeLinger;
};

class LspClient {
 public:
  // A client with empty tables and a new event channel; the caller keeps the
  // receiving end.
  static std::pair<std::shared_ptr<LspClient>, EventReceiver> create(std::optional<std::string> root_uri = {});

  LspClient(const LspClient&) = delete;
  ~LspClient();

  bool has_server(const std::string& language_id) const;
  // The registered server, if any.
  SharedServer server(const std::string& language_id) const;
  std::vector<std::string> server_languages() const;

  // Records the document and announces it with didOpen (version 1) when a
  // server for its language runs. A document the server already has is
  // closed first, so the server never sees two opens in a row.
  Result<void> open_document(const std::string& uri, const std::string& language_id, std::string text,
                             std::stop_token stop = {});

  // The client's record of a document (tests and the editor's checks).
  std::optional<OpenDocument> document(const std::string& uri) const;

  // Completion items at a position: none when the document or its server is
  // unknown or the server answered null.
  Result<std::optional<std::vector<CompletionItem>>> completion(const std::string& uri, Position position,
                                                                std::stop_token stop = {});

  // Stops every server gracefully (one after the other) after emptying the
  // table; swallows every failure; empties the diagnostics map.
  void shutdown_all_servers(std::stop_token stop = {});

  // Takes the server of `language_id` out of the table, but only when it is
  // the server `server_id` names (a late exit of an older server never
  // removes a newer one); empties the diagnostics map when it did.
  void remove_server(const std::string& language_id, std::uint64_t server_id);

  void clear_diagnostics_map();
  // The window keeps the workspace client's diagnostics here: an empty list
  // removes the document's entry.
  void store_diagnostics(const std::string& uri, std::vector<Diagnostic> diagnostics);
  std::map<std::string, std::vector<Diagnostic>> diagnostics_snapshot() const;

  const EventSender& event_sender() const { return event_sender_; }
  const std::optional<std::string>& root_uri() const { return root_uri_; }

  // One start at a time per language id: whoever probes and starts a server
  // holds this, so two documents of one language opened together start one.
  std::shared_ptr<FifoMutex> start_lock(const std::string& language_id);
  // The changes of a document wait here for its one change task. Only the
  // newest text is kept: each change is computed against the text the server
  // last received, so a newer text carries every edit before it.
  //
  // Queues `text`; when no change task of the document is in flight, `start`
  // (called under the queue's lock, so it must not call back into it) spawns
  // one and becomes the document's task. Returns that task's handle: it ends
  // once the queue has stayed empty for the linger, so after this text was
  // sent or superseded.
  TaskHandle queue_change(const std::string& uri, TextSource text, const std::function<TaskHandle()>& start);
  // For the document's change task: the next text to send, or none.
  std::optional<TextSource> take_change(const std::string& uri);
  // For the document's change task: true when no change waits, and then the
  // task is over (the next change starts another); false when one came in.
  bool end_changes(const std::string& uri);
  // For a change task that ends before its queue is empty (cancelled, or
  // dropped unrun): the next change starts another.
  void abandon_changes(const std::string& uri);
  // Changes waiting for the document's task (tests).
  bool change_queued(const std::string& uri) const;

  // Set before the client is shared; read by its tasks.
  LspTimeouts timeouts;

 private:
  LspClient() = default;
  friend Result<void> start_server(Runtime&, const std::shared_ptr<LspClient>&, const std::string&, LspServerConfig,
                                   std::stop_token);
  friend Result<void> sync_did_change(const std::shared_ptr<LspClient>&, const std::string&, TextSource,
                                      std::stop_token);

  mutable std::shared_mutex servers_mutex_;
  std::map<std::string, SharedServer> servers_;
  mutable std::shared_mutex documents_mutex_;
  std::map<std::string, OpenDocument> documents_;
  mutable std::mutex diagnostics_mutex_;
  std::map<std::string, std::vector<Diagnostic>> diagnostics_;
  EventSender event_sender_;
  std::optional<std::string> root_uri_;

  std::mutex start_locks_mutex_;
  std::map<std::string, std::shared_ptr<FifoMutex>> start_locks_;
  struct ChangeQueue {
    TextSource text;  // empty: nothing waiting
    TaskHandle task;
    bool in_flight = false;
  };
  mutable std::mutex change_queues_mutex_;
  std::map<std::string, ChangeQueue> change_queues_;
};

// The server table: which program serves which language id.
std::optional<LspServerConfig> server_config_for_language(std::string_view language_id);

// The protocol language id of the editor's LanguageId (its numeric value):
// 0 "c", 1 "rust", 2 "python", 3 "javascript", 4 "typescript", others none.
std::optional<std::string> lsp_language_id(std::uint8_t language);

// Starts, initializes and registers one server: spawns the process, its
// standard-error drain and reader task on `runtime`, runs the handshake and,
// on success, sends ServerReady and enters the server under `language_id`
// (replacing, and so ending, an older entry).
Result<void> start_server(Runtime& runtime, const std::shared_ptr<LspClient>& client, const std::string& language_id,
                          LspServerConfig config, std::stop_token stop = {});

}  // namespace kelvra::lsp
