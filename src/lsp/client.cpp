/*
 * Keeps the tables that tie language ids to running servers and URIs to open documents, and
 * carries document and completion traffic to those servers. A server enters the table only after
 * start_server has spawned it, started its reader and finished the handshake; requests then look
 * it up, leave the table locks and wait for their turn on that server's own lock. Server
 * references are moved out of the table under its lock and dropped after it, so ending a process
 * doesn't hold up lookups. Text changes pass through a per-document queue that holds one waiting
 * text and has one task in flight.
 */
#include "lsp/client.h"

#include <unistd.h>

namespace kelvra::lsp {

namespace {

// A descriptor that closes itself unless handed on; lets a task that is
// dropped unrun (runtime shut down) still close what it was given.
struct OwnedFd {
  explicit OwnedFd(int f) : fd(f) {}
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
  OwnedFd(const OwnedFd&) = delete;
  // Leaves -1 behind, so the destructor closes nothing once a task has taken the descriptor over.
  int release() { return std::exchange(fd, -1); }
  int fd;
};

}  // namespace

std::pair<std::shared_ptr<LspClient>, EventReceiver> LspClient::create(std::optional<std::string> root_uri) {
  auto [tx, rx] = make_channel<LspEvent>();
  // The constructor is private, which rules out std::make_shared here.
  std::shared_ptr<LspClient> client(new LspClient());
  client->event_sender_ = std::move(tx);
  client->root_uri_ = std::move(root_uri);
  return {std::move(client), std::move(rx)};
}

LspClient::~LspClient() {
  // Servers first (their processes end), then the rest.
  std::map<std::string, SharedServer> servers;
  {
    // Swapping under the lock and clearing after it keeps the handles' destructors from running
    // while the table is locked.
    std::unique_lock l(servers_mutex_);
    servers.swap(servers_);
  }
  servers.clear();
}

bool LspClient::has_server(const std::string& language_id) const {
  std::shared_lock l(servers_mutex_);
  return servers_.contains(language_id);
}

// The returned reference keeps the server object alive even if it is taken out of the table
// meanwhile; null means none is registered.
SharedServer LspClient::server(const std::string& language_id) const {
  std::shared_lock l(servers_mutex_);
  auto it = servers_.find(language_id);
  return it == servers_.end() ? nullptr : it->second;
}

std::vector<std::string> LspClient::server_languages() const {
  std::shared_lock l(servers_mutex_);
  std::vector<std::string> out;
  for (const auto& [k, v] : servers_) out.push_back(k);
  return out;
}

// The mutex is created on first use and its entry is kept, so later callers for the same language
// queue on the same object.
std::shared_ptr<FifoMutex> LspClient::start_lock(const std::string& language_id) {
  std::lock_guard l(start_locks_mutex_);
  auto& slot = start_locks_[language_id];
  if (!slot) slot = std::make_shared<FifoMutex>();
  return slot;
}

std::optional<OpenDocument> LspClient::document(const std::string& uri) const {
  std::shared_lock l(documents_mutex_);
  auto it = documents_.find(uri);
  if (it == documents_.end()) return std::nullopt;
  return it->second;
}

Result<void> LspClient::open_document(const std::string& uri, const std::string& language_id, std::string text,
                                      std::stop_token stop) {
  SharedServer server;
  FifoMutex::Ticket turn;
  // One immutable string serves both the client's record and the server's, so the text isn't held
  // twice.
  const auto shared = std::make_shared<const std::string>(std::move(text));
  {
    std::unique_lock documents(documents_mutex_);
    // Recorded before the server lookup, so a document whose language has no server yet is still
    // known to the client. Opening a known URI again replaces its record and restarts at version
    // 1.
    documents_[uri] = OpenDocument{uri, language_id, 1, shared};
    std::shared_lock servers(servers_mutex_);
    auto it = servers_.find(language_id);
    if (it == servers_.end()) return {};
    server = it->second;
    // Taken while the document is locked: changes numbered after this open
    // reach the server after it.
    turn = server->lock.take_ticket();
  }
  // The table locks are released by now, so a slow server delays only those in its own line. On
  // cancellation the client's record stays, while the server's list of documents is untouched.
  if (!turn.wait(stop)) return lsp_fail(ErrorKind::Cancelled, "operation cancelled");
  LspServerHandle& handle = server->handle;
  // This map holds what the server has been told, unlike documents_, which holds what the client
  // knows.
  if (handle.documents.contains(uri)) {
    Json close = Json::object();
    close["textDocument"] = Json{{"uri", uri}};
    if (auto w = send_notification(handle, "textDocument/didClose", std::move(close), stop); !w) return w;
    // Erased before didOpen goes out: if that send fails, the next attempt won't close a document
    // the server no longer has open.
    handle.documents.erase(uri);
  }
  Json doc = Json::object();
  doc["languageId"] = language_id;
  doc["text"] = *shared;
  doc["uri"] = uri;
  doc["version"] = 1;
  Json params = Json::object();
  params["textDocument"] = std::move(doc);
  if (auto w = send_notification(handle, "textDocument/didOpen", std::move(params), stop); !w) return w;
  handle.documents[uri] = OpenDocument{uri, language_id, 1, shared};
  return {};
}

Result<std::optional<std::vector<CompletionItem>>> LspClient::completion(const std::string& uri, Position position,
                                                                         std::stop_token stop) {
  using Answer = std::optional<std::vector<CompletionItem>>;
  std::string language_id;
  {
    std::shared_lock l(documents_mutex_);
    auto it = documents_.find(uri);
    if (it == documents_.end()) return Answer();
    // Copied out so that the documents lock is gone before the wait for the server below.
    language_id = it->second.language_id;
  }
  SharedServer srv = server(language_id);
  if (!srv) return Answer();
  // Held until the function returns, so others needing this server's lock wait until the request
  // is answered, times out or is cancelled.
  auto turn = srv->lock.lock(stop);
  if (!turn.held()) return lsp_fail(ErrorKind::Cancelled, "operation cancelled");
  Json params = Json::object();
  params["position"] = position_to_json(position);
  params["textDocument"] = Json{{"uri", uri}};
  const ResultDecoder<std::vector<CompletionItem>> decode = decode_completion_answer;
  return request_with_timeout(srv->handle, "textDocument/completion", std::move(params), decode,
                              timeouts.completion, stop);
}

void LspClient::shutdown_all_servers(std::stop_token stop) {
  std::vector<SharedServer> list;
  {
    std::unique_lock l(servers_mutex_);
    for (auto& [k, v] : servers_) list.push_back(std::move(v));
    servers_.clear();
  }
  for (auto& server : list) {
    (void)shutdown_server(*server, stop, timeouts.stop);
    // Dropping the reference inside the loop lets go of one server before the next is asked to
    // stop.
    server.reset();  // the last reference releases the handle
  }
  clear_diagnostics_map();
}

// Example: server 3 is replaced by server 4, then the exit of 3 is reported. The ids differ, so 4
// stays registered and the diagnostics are kept.
void LspClient::remove_server(const std::string& language_id, std::uint64_t server_id) {
  SharedServer removed;
  {
    std::unique_lock l(servers_mutex_);
    auto it = servers_.find(language_id);
    // `server_id` never changes after the launch, so it is read without the
    // server's own lock.
    if (it == servers_.end() || it->second->handle.server_id != server_id) return;
    removed = std::move(it->second);
    servers_.erase(it);
  }
  // The map isn't split by language, so diagnostics of documents on other servers go too.
  clear_diagnostics_map();
  removed.reset();
}

void LspClient::clear_diagnostics_map() {
  std::lock_guard l(diagnostics_mutex_);
  diagnostics_.clear();
}

void LspClient::store_diagnostics(const std::string& uri, std::vector<Diagnostic> diagnostics) {
  std::lock_guard l(diagnostics_mutex_);
  // Keeps empty lists out of the map, so a URI present in a snapshot has at least one diagnostic.
  if (diagnostics.empty()) diagnostics_.erase(uri);
  else diagnostics_[uri] = std::move(diagnostics);
}

std::map<std::string, std::vector<Diagnostic>> LspClient::diagnostics_snapshot() const {
  std::lock_guard l(diagnostics_mutex_);
  return diagnostics_;
}

std::optional<LspServerConfig> server_config_for_language(std::string_view language_id) {
  LspServerConfig config;
  if (language_id == "c" || language_id == "cpp") {
    // Keeps the server's memory down: its precompiled headers go to files
    // instead of staying in its heap, and what it frees goes back to the
    // system as it works rather than staying with the process.
    config.command = "clangd";
    config.args = {"--pch-storage=disk", "--malloc-trim"};
  } else if (language_id == "rust") config.command = "rust-analyzer";
  else if (language_id == "python") config.command = "pylsp";
  else if (language_id == "javascript" || language_id == "typescript") {
    config.command = "typescript-language-server";
    config.args = {"--stdio"};
  } else {
    return std::nullopt;
  }
  return config;
}

std::optional<std::string> lsp_language_id(std::uint8_t language) {
  switch (language) {
    case 0:
      return "c";
    case 1:
      return "rust";
    case 2:
      return "python";
    case 3:
      return "javascript";
    case 4:
      return "typescript";
    default:
      return std::nullopt;
  }
}

Result<void> start_server(Runtime& runtime, const std::shared_ptr<LspClient>& client, const std::string& language_id,
                          LspServerConfig config, std::stop_token stop) {
  EventSender events = client->event_sender_;
  auto child = spawn_server_process(config);
  if (!child) return std::unexpected(child.error());
  // The descriptors sit behind shared pointers because OwnedFd can't be copied, while the task
  // lambdas share them. An early return below closes whatever was taken.
  auto in = std::make_shared<OwnedFd>(child->take_stdin());
  auto out = std::make_shared<OwnedFd>(child->take_stdout());
  auto err = std::make_shared<OwnedFd>(child->take_stderr());
  if (in->fd < 0) return lsp_fail(ErrorKind::Other, "Failed to capture stdin");
  if (out->fd < 0) return lsp_fail(ErrorKind::Other, "Failed to capture stdout");
  if (err->fd < 0) return lsp_fail(ErrorKind::Other, "Failed to capture stderr");

  // Started before the handshake, because a server whose standard-error pipe fills up would block
  // on its next write.
  runtime.spawn_long([err](std::stop_token st) { stderr_drain_task(err->release(), st); });

  auto pending = std::make_shared<PendingRequestMap>();
  auto stdin_stream = std::make_shared<ServerStdin>(in->release());
  const std::uint64_t server_id = next_server_id();
  // The reader must run before initialize_server, since the handshake's reply arrives on the
  // output it reads. It shares the pending map and the input stream with the handle.
  TaskHandle reader = runtime.spawn_long(
      [out, name = language_id, server_id, pending, events, stdin_stream, rt = &runtime](std::stop_token st) {
        reader_task(ReaderTask{name, server_id, MessageReader(std::make_unique<FdByteSource>(out->release(), st)),
                               pending, events, stdin_stream, rt},
                    st);
      });

  LspServerHandle handle;
  handle.stdin = stdin_stream;
  handle.config = std::move(config);
  handle.pending = pending;
  handle.language_id = language_id;
  handle.child = std::move(*child);
  handle.reader_task = reader;
  handle.event_sender = events;
  handle.server_id = server_id;

  // On failure nothing has been registered, so an older server for this language keeps its place.
  if (auto init = initialize_server(handle, stop, client->timeouts.initialize); !init) return init;

  events.send(event::ServerReady{language_id});
  auto server = std::make_shared<LspServer>(std::move(handle));
  // Declared outside the locked block so that an older server is let go after the table is
  // unlocked; it stays null when the language had none.
  SharedServer replaced;
  {
    std::unique_lock l(client->servers_mutex_);
    auto& slot = client->servers_[language_id];
    replaced = std::move(slot);
    slot = std::move(server);
  }
  return {};  // `replaced`, if any, is released here and its process ends
}

// Example: text A starts the task; B arrives while A is being sent and waits; C then replaces B,
// which is never produced. The task next takes C.
TaskHandle LspClient::queue_change(const std::string& uri, TextSource text, const std::function<TaskHandle()>& start) {
  // Must stay above the lock guard: locals are destroyed in reverse order, so the mutex is
  // unlocked first.
  TextSource superseded;  // let go outside the lock: it may hold a whole snapshot
  std::lock_guard l(change_queues_mutex_);
  ChangeQueue& queue = change_queues_[uri];
  superseded = std::exchange(queue.text, std::move(text));
  if (!queue.in_flight) {
    queue.in_flight = true;
    queue.task = start();
  }
  return queue.task;
}

std::optional<TextSource> LspClient::take_change(const std::string& uri) {
  std::lock_guard l(change_queues_mutex_);
  auto it = change_queues_.find(uri);
  if (it == change_queues_.end()) return std::nullopt;
  // Empties the slot but leaves in_flight set, so a change arriving during the send is queued for
  // the same task rather than starting a second one.
  if (it->second.text) return std::exchange(it->second.text, nullptr);
  return std::nullopt;
}

// The check and the erase share one lock. A concurrent change is either seen here, and the task
// goes on, or finds no entry and starts a new task.
bool LspClient::end_changes(const std::string& uri) {
  std::lock_guard l(change_queues_mutex_);
  auto it = change_queues_.find(uri);
  if (it == change_queues_.end()) return true;
  if (it->second.text) return false;
  change_queues_.erase(it);  // idle: the entry goes, so closed documents leave nothing behind
  return true;
}

void LspClient::abandon_changes(const std::string& uri) {
  std::lock_guard l(change_queues_mutex_);
  auto it = change_queues_.find(uri);
  if (it == change_queues_.end()) return;
  // A text still waiting stays in the entry until the next queue_change replaces it and, finding
  // in_flight false, starts a task.
  it->second.in_flight = false;
  it->second.task = TaskHandle();
}

// False once the task has taken the text, even if it is still sending it.
bool LspClient::change_queued(const std::string& uri) const {
  std::lock_guard l(change_queues_mutex_);
  auto it = change_queues_.find(uri);
  return it != change_queues_.end() && it->second.text;
}

}  // namespace kelvra::lsp
