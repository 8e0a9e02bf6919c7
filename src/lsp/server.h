#pragma once
// One running language server: its handle, the request/reply exchange, the
// initialize handshake and the graceful stop.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "lsp/events.h"
#include "lsp/protocol.h"
#include "lsp/runtime.h"
#include "lsp/transport.h"
#include "platform/os/process.h"

namespace kelvra::lsp {

inline constexpr std::chrono::milliseconds kInitializeTimeout = std::chrono::seconds(60);
inline constexpr std::chrono::milliseconds kShutdownTimeout = std::chrono::seconds(10);
inline constexpr std::chrono::milliseconds kCompletionTimeout = std::chrono::seconds(30);
inline constexpr std::chrono::milliseconds kExitWait = std::chrono::seconds(5);

inline constexpr std::string_view kClientName = "Kelvra";
inline constexpr std::string_view kClientVersion = "0.1.0";
inline constexpr std::string_view kRootFallback = "file:///";

// A document's whole text, never changed once made: the client's record and
// a server's record of the same version hold the one copy.
using DocumentText = std::shared_ptr<const std::string>;

// One opened document as last recorded. In the client's table `text` is
// the newest text handed in; in a server's table it is exactly what that
// server has received, the base every change is computed against.
struct OpenDocument {
  std::string uri;
  std::string language_id;
  std::int32_t version = 1;
  DocumentText text;
};

// One running server. Whoever sends to it holds the lock of the
// `LspServer` around it; releasing the handle kills and reaps the process
// (unless a graceful stop took it out) and aborts the reader task.
struct LspServerHandle {
  LspServerHandle() = default;
  LspServerHandle(LspServerHandle&&) = default;
  LspServerHandle& operator=(LspServerHandle&&) = delete;
  ~LspServerHandle();

  std::shared_ptr<ServerStdin> stdin;
  LspServerConfig config;
  std::shared_ptr<PendingRequestMap> pending;
  std::map<std::string, OpenDocument> documents;
  std::string language_id;
  std::optional<platform::os::ChildProcess> child;
  std::optional<TaskHandle> reader_task;
  EventSender event_sender;
  std::int64_t next_request_id = 1;
  bool initialized = false;
  // Distinguishes this server from any later one of the same language.
  std::uint64_t server_id = 0;
};

// The shared form kept in a client's table.
struct LspServer {
  explicit LspServer(LspServerHandle h) : handle(std::move(h)) {}
  FifoMutex lock;
  LspServerHandle handle;  // touch only while holding `lock`
};
using SharedServer = std::shared_ptr<LspServer>;

// Releases the handle's process and reader task (what the destructor does).
void drop_server_handle(LspServerHandle& handle);

// A fresh identity for a server handle.
std::uint64_t next_server_id();

// ---- requests ------------------------------------------------------------------

// Writes a request and registers its reply slot; does not wait. The handle
// must be used exclusively by the caller.
Result<std::pair<Json, ReplyReceiver>> send_request(LspServerHandle& handle, std::string_view method,
                                                    std::optional<Json> params, std::stop_token stop = {});

// Decodes a non-null result into what the caller wants; the error message is
// the decoder's, without prefix.
template <class T>
using ResultDecoder = std::function<Result<T>(const Json&)>;

// The whole exchange: none when the reply has no result (absent or null),
// else the decoded result. Errors: "JSON serialize error: {}",
// the write's error, "LSP request timed out", "LSP server closed stdout",
// "LSP error {code}: {message}", "JSON deserialize error: {}".
Result<std::optional<Json>> request_with_timeout(LspServerHandle& handle, std::string_view method,
                                                 std::optional<Json> params, std::chrono::milliseconds timeout,
                                                 std::stop_token stop = {});

template <class T>
Result<std::optional<T>> request_with_timeout(LspServerHandle& handle, std::string_view method,
                                              std::optional<Json> params, const ResultDecoder<T>& decode,
                                              std::chrono::milliseconds timeout, std::stop_token stop = {}) {
  auto raw = request_with_timeout(handle, method, std::move(params), timeout, stop);
  if (!raw) return std::unexpected(raw.error());
  if (!*raw) return std::optional<T>();
  auto decoded = decode(**raw);
  if (!decoded)
    return lsp_fail(ErrorKind::InvalidData, "JSON deserialize error: " + decoded.error().message);
  return std::optional<T>(std::move(*decoded));
}

Result<void> send_notification(LspServerHandle& handle, std::string_view method, std::optional<Json> params,
                               std::stop_token stop = {});

// ---- initialize ----------------------------------------------------------------

Json client_capabilities();
// The parameters of "initialize" for a configuration and process id.
Json initialize_params(const LspServerConfig& config, std::int64_t process_id);

// The opening exchange on a handle still private to the launch; sets
// `initialized` on success.
Result<void> initialize_server(LspServerHandle& handle, std::stop_token stop = {},
                               std::chrono::milliseconds timeout = kInitializeTimeout);

// ---- graceful stop ---------------------------------------------------------------

struct StopTimeouts {
  std::chrono::milliseconds shutdown = kShutdownTimeout;
  std::chrono::milliseconds exit_wait = kExitWait;
};

// "shutdown", "exit", then a bounded wait for the process, which is killed
// (and always reaped) when it lingers. Holds the server's lock throughout.
Result<void> shutdown_server(LspServer& server, std::stop_token stop = {}, StopTimeouts timeouts = {});

}  // namespace kelvra::lsp
