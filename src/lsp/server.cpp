/*
 * Drives one language server process from the client's side: requests, notifications, the
 * initialize handshake, and a graceful and a hard stop. A request gets its reply slot in pending
 * before its frame goes to the server's stdin; request_with_timeout then waits on the receiver and
 * turns a timeout, a stop, a closed channel or an error reply into an error. The initialized flag
 * links the handshake to shutdown_server, which sends nothing while it is false.
 */
#include "lsp/server.h"

#include <unistd.h>

#include <atomic>
#include <thread>

#include "lsp/types.h"
#include "lsp/url.h"

namespace kelvra::lsp {

LspServerHandle::~LspServerHandle() { drop_server_handle(*this); }

// The hard stop: no shutdown or exit message is sent, and the reader is only asked to stop, not
// waited for. A second call finds both members empty.
void drop_server_handle(LspServerHandle& handle) {
  // The reader is stopped first, so that killing the process is not taken
  // for the server ending on its own.
  if (handle.reader_task) {
    handle.reader_task->abort();
    handle.reader_task.reset();
  }
  handle.child.reset();  // kills the process group and reaps the child when still running
}

std::uint64_t next_server_id() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

// ---- requests ------------------------------------------------------------------

Result<std::pair<Json, ReplyReceiver>> send_request(LspServerHandle& handle, std::string_view method,
                                                    std::optional<Json> params, std::stop_token stop) {
  // The id is read here and the counter raised only further down, so two calls on one handle must
  // not overlap, or both could use the same id.
  Json id = handle.next_request_id;
  // Framed before the id is taken: parameters that cannot be written leave
  // the counter as it was and write nothing.
  auto frame = frame_message(LspRequest{"2.0", id, std::string(method), std::move(params)});
  if (!frame) return std::unexpected(frame.error());
  ++handle.next_request_id;
  auto [tx, rx] = make_reply_channel();
  handle.pending->insert(id, std::move(tx));  // before the write: a reply always finds its slot
  if (auto w = handle.stdin->write(*frame, std::move(stop)); !w) {
    // The counter stays raised, so an id whose frame may have been partly written is not used
    // again.
    handle.pending->remove(id);
    return std::unexpected(w.error());
  }
  return std::pair<Json, ReplyReceiver>(std::move(id), std::move(rx));
}

Result<std::optional<Json>> request_with_timeout(LspServerHandle& handle, std::string_view method,
                                                 std::optional<Json> params, std::chrono::milliseconds timeout,
                                                 std::stop_token stop) {
  auto sent = send_request(handle, method, std::move(params), stop);
  if (!sent) return std::unexpected(sent.error());
  auto& [id, rx] = *sent;
  // Counted from the end of the write: time spent in send_request is not part of the timeout.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto waited = rx.wait_until(deadline, stop);
  switch (waited.outcome) {
    case ReplyReceiver::Outcome::TimedOut:
      // Nothing waits for this id any more, so its slot is removed; the server is not told that
      // the request was abandoned.
      handle.pending->remove(id);
      return lsp_fail(ErrorKind::TimedOut, std::string(kRequestTimedOut));
    case ReplyReceiver::Outcome::Cancelled:
      handle.pending->remove(id);
      return lsp_fail(ErrorKind::Cancelled, "operation cancelled");
    case ReplyReceiver::Outcome::Closed:
      return lsp_fail(ErrorKind::UnexpectedEof, std::string(kServerClosedStdout));
    case ReplyReceiver::Outcome::Reply:
      break;
  }
  LspResponse& reply = *waited.reply;
  // An error wins even if the reply also carries a result.
  if (reply.error)
    return lsp_fail(ErrorKind::Other,
                    "LSP error " + std::to_string(reply.error->code) + ": " + reply.error->message);
  // Empty when the server's result was null or missing, which counts as success.
  return std::move(reply.result);
}

Result<void> send_notification(LspServerHandle& handle, std::string_view method, std::optional<Json> params,
                               std::stop_token stop) {
  return write_message(*handle.stdin, LspNotification{"2.0", std::string(method), std::move(params)},
                       std::move(stop));
}

// ---- initialize ----------------------------------------------------------------

Json client_capabilities() {
  // Lets the server register the feature after the handshake instead of in its initialize reply.
  auto dynamic = [] { return Json{{"dynamicRegistration", true}}; };
  Json value_set = Json::array();
  // Completion item kinds of the LSP specification, 1 (Text) to 25 (TypeParameter), both included.
  for (int k = 1; k <= 25; ++k) value_set.push_back(k);

  Json workspace = Json::object();
  workspace["applyEdit"] = true;
  workspace["workspaceEdit"] = Json{{"documentChanges", true}};
  workspace["didChangeConfiguration"] = dynamic();
  workspace["didChangeWatchedFiles"] = Json{{"dynamicRegistration", true}, {"relativePatternSupport", true}};

  Json td = Json::object();
  td["synchronization"] =
      Json{{"dynamicRegistration", true}, {"willSave", true}, {"willSaveWaitUntil", true}, {"didSave", true}};
  // Completion inserts an item's text literally, so snippets are not offered.
  td["completion"] = Json{{"dynamicRegistration", true},
                          {"completionItem",
                           Json{{"snippetSupport", false},
                                {"commitCharactersSupport", true},
                                {"documentationFormat", Json::array({"markdown", "plaintext"})},
                                {"deprecatedSupport", true},
                                {"preselectSupport", true}}},
                          {"completionItemKind", Json{{"valueSet", value_set}}}};
  td["hover"] = Json{{"dynamicRegistration", true}, {"contentFormat", Json::array({"markdown", "plaintext"})}};
  td["documentHighlight"] = dynamic();
  // With hierarchical support a server may answer with nested symbols instead of a flat list, so
  // code reading the reply has to accept both.
  td["documentSymbol"] = Json{{"dynamicRegistration", true}, {"hierarchicalDocumentSymbolSupport", true}};
  td["formatting"] = dynamic();
  td["definition"] = Json{{"dynamicRegistration", true}, {"linkSupport", true}};
  td["codeAction"] = Json{
      {"dynamicRegistration", true},
      {"codeActionLiteralSupport",
       Json{{"codeActionKind",
             Json{{"valueSet", Json::array({"quickfix", "refactor", "refactor.extract", "refactor.inline",
                                            "refactor.rewrite", "source", "source.organizeImports",
                                            "source.fixAll"})}}}}}};
  td["rename"] = Json{{"dynamicRegistration", true}, {"prepareSupport", true}};
  td["semanticTokens"] = Json{
      {"dynamicRegistration", true},
      {"requests", Json{{"range", true}, {"full", true}}},
      {"tokenTypes", Json::array({"namespace", "type", "class", "enum", "interface", "struct", "typeParameter",
                                  "parameter", "variable", "property", "enumMember", "event", "function", "method",
                                  "macro", "keyword", "modifier", "comment", "string", "number", "regexp",
                                  "operator"})},
      {"tokenModifiers", Json::array({"declaration", "definition", "readonly", "static", "deprecated", "abstract",
                                      "async", "modification", "documentation", "defaultLibrary"})},
      {"formats", Json::array({"relative"})}};
  td["inlayHint"] = dynamic();

  Json caps = Json::object();
  caps["workspace"] = std::move(workspace);
  caps["textDocument"] = std::move(td);
  return caps;
}

// Without a configured root, kRootFallback is sent both as rootUri and as the only workspace
// folder, whose name is then empty.
Json initialize_params(const LspServerConfig& config, std::int64_t process_id) {
  const std::string root = config.root_uri.value_or(std::string(kRootFallback));
  Json folder = Json::object();
  folder["uri"] = root;
  folder["name"] = config.root_uri ? url_path(*config.root_uri) : std::string();
  Json params = Json::object();
  params["processId"] = process_id;
  params["rootUri"] = root;
  if (config.initialization_options) params["initializationOptions"] = *config.initialization_options;
  params["capabilities"] = client_capabilities();
  params["workspaceFolders"] = Json::array({std::move(folder)});
  params["clientInfo"] = Json{{"name", kClientName}, {"version", kClientVersion}};
  return params;
}

// The protocol fixes the order: initialize, its reply, then the initialized notification. A
// failure on the way returns before the flag is set, so shutdown_server has nothing to undo.
Result<void> initialize_server(LspServerHandle& handle, std::stop_token stop, std::chrono::milliseconds timeout) {
  auto reply = request_with_timeout(handle, "initialize", initialize_params(handle.config, ::getpid()), timeout, stop);
  if (!reply) return std::unexpected(reply.error());
  // A null or missing result skips the check and the handshake goes on.
  if (*reply) {
    // Decoded only to check it; nothing of it is used.
    if (auto ok = validate_initialize_result(**reply); !ok)
      return lsp_fail(ErrorKind::InvalidData, "JSON deserialize error: " + ok.error().message);
  }
  if (auto w = send_notification(handle, "initialized", Json::object(), stop); !w) return w;
  handle.initialized = true;
  return {};
}

// ---- graceful stop ---------------------------------------------------------------

Result<void> shutdown_server(LspServer& server, std::stop_token stop, StopTimeouts timeouts) {
  // Held until return, including the wait for the process to exit, so others in line for this
  // server wait that long too.
  auto turn = server.lock.lock(stop);
  if (!turn.held()) return lsp_fail(ErrorKind::Cancelled, "operation cancelled");
  LspServerHandle& h = server.handle;
  // Handshake not completed, or already stopped: this is success, and a child still present is
  // left to the handle's own cleanup.
  if (!h.initialized) return {};
  // On failure the flag and the child stay as they are, so the stop can be tried again or the
  // handle dropped.
  if (auto r = request_with_timeout(h, "shutdown", std::nullopt, timeouts.shutdown, stop); !r)
    return std::unexpected(r.error());
  if (auto w = send_notification(h, "exit", std::nullopt, stop); !w) return w;
  h.initialized = false;
  if (!h.child) return {};
  // From here this function owns the process and must see it to its end; drop_server_handle finds
  // no child left.
  platform::os::ChildProcess child = std::move(*h.child);
  h.child.reset();
  const auto deadline = std::chrono::steady_clock::now() + timeouts.exit_wait;
  auto pause = std::chrono::milliseconds(1);
  while (!child.try_wait()) {
    // A stop request during this wait gives no Cancelled error: it cuts the wait short with a
    // kill, and the function still reports success.
    if (stop.stop_requested() || std::chrono::steady_clock::now() >= deadline) {
      child.kill();
      break;
    }
    std::this_thread::sleep_for(pause);
    // The pauses are 1, 2, 4, 8 and 16 ms, then 20 ms each because 32 is capped, so a quick exit
    // is noticed early.
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  child.wait();
  return {};
}

}  // namespace kelvra::lsp
