#pragma once
// The wire to one language server: framing over its standard streams, the
// reading side (`MessageReader`), the writing side (`ServerStdin`), the
// requests waiting for replies (`PendingRequestMap`), the reader task, and
// the child processes themselves (probe, start, standard-error drain).
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/events.h"
#include "lsp/protocol.h"
#include "lsp/runtime.h"
#include "platform/os/process.h"

namespace kelvra::lsp {

// ---- framing ------------------------------------------------------------------

inline constexpr std::size_t kMaxHeaderBytes = 8192;
inline constexpr std::uint64_t kMaxBodyBytes = 64ull * 1024 * 1024;
inline constexpr std::size_t kReadBlock = 4096;
inline constexpr std::size_t kReceiveBufferStart = 8192;

// Where the reader's bytes come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // At most `size` bytes; 0 at the end of the stream.
  virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;
};

// A pipe end (owned, made non-blocking); reads end with a Cancelled error
// once `stop` fires.
class FdByteSource final : public ByteSource {
 public:
  FdByteSource(int fd, std::stop_token stop);
  ~FdByteSource() override;
  Result<std::size_t> read(char* buffer, std::size_t size) override;

 private:
  int fd_;
  platform::os::FdInterrupt interrupt_;
};

// The reading side of one server connection.
class MessageReader {
 public:
  explicit MessageReader(std::unique_ptr<ByteSource> source);
  MessageReader(MessageReader&&) noexcept = default;

  // The next complete message. After an error the reader is not used again.
  Result<LspMessage> read_message();

  std::size_t buffered() const { return buf_.size(); }
  std::size_t buffer_capacity() const { return buf_.capacity(); }
  // The largest the receive buffer has been.
  std::size_t peak_capacity() const { return peak_capacity_; }

 private:
  struct Header {
    std::size_t body_start;
    std::uint64_t length;
  };
  // Looks for the header block of the next message; fails on a bad header.
  Result<void> scan_header();

  std::unique_ptr<ByteSource> source_;
  std::string buf_;
  // Bytes at the front already searched for the blank line, so a header
  // arriving in many small reads is not rescanned from the start each time.
  std::size_t scanned_ = 0;
  std::optional<Header> header_;
  bool header_without_length_ = false;
  std::size_t peak_capacity_ = 0;
};

// The server's standard input. Whole messages are written under its own
// first-come-first-served lock, so answers the reader sends to a server's
// requests never split a message of a task that holds the server handle.
class ServerStdin {
 public:
  explicit ServerStdin(int fd);  // takes the descriptor
  ~ServerStdin();
  ServerStdin(const ServerStdin&) = delete;
  Result<void> write(std::string_view bytes, std::stop_token stop = {});

 private:
  int fd_;
  FifoMutex order_;
};

// Frames one message and writes it whole. Errors: "JSON serialize error: {}"
// (nothing written), the stream's own error, or Cancelled.
Result<void> write_message(ServerStdin& out, const LspMessage& message, std::stop_token stop = {});

// ---- replies ------------------------------------------------------------------

namespace detail {
struct ReplyCore;
}

// Sending end of a one-shot reply channel; closed without a value when dropped.
class ReplySender {
 public:
  ReplySender() = default;
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& o) noexcept;
  ~ReplySender();
  void deliver(LspResponse response);

 private:
  friend std::pair<ReplySender, class ReplyReceiver> make_reply_channel();
  void close();
  std::shared_ptr<detail::ReplyCore> core_;
};

class ReplyReceiver {
 public:
  enum class Outcome { Reply, Closed, TimedOut, Cancelled };
  struct Waited {
    Outcome outcome;
    std::optional<LspResponse> reply;
  };
  ReplyReceiver() = default;
  Waited wait_until(std::chrono::steady_clock::time_point deadline, std::stop_token stop = {});

 private:
  friend std::pair<ReplySender, ReplyReceiver> make_reply_channel();
  std::shared_ptr<detail::ReplyCore> core_;
};

std::pair<ReplySender, ReplyReceiver> make_reply_channel();

// The requests of one server that wait for their replies, keyed by id as a
// JSON value (the integer 5 matches neither "5" nor 5.0).
class PendingRequestMap {
 public:
  // An entry already present under the id is replaced and closed.
  void insert(const Json& id, ReplySender sender);
  std::optional<ReplySender> remove(const Json& id);
  // Closes every entry: their requests fail at once.
  void clear();
  std::size_t size() const;

 private:
  mutable std::mutex m_;
  std::map<std::string, ReplySender> entries_;
};

// ---- the reader task -------------------------------------------------------

// JSON-RPC error code for a server request the client does not implement.
inline constexpr std::int32_t kMethodNotFound = -32601;

struct ReaderTask {
  std::string name;  // the server's language id
  std::uint64_t server_id = 0;
  MessageReader reader;
  std::shared_ptr<PendingRequestMap> pending;
  std::optional<EventSender> events;
  // Where answers to the server's own requests go, written by small tasks on
  // `runtime` so that the reader never waits for the server to read.
  std::shared_ptr<ServerStdin> stdin;
  Runtime* runtime = nullptr;
};

// Reads until the connection breaks: replies go to their waiting requests,
// diagnostics and log messages become events, every server request is
// answered. At the end it logs, sends ServerExited and fails every waiting
// request. When stopped (aborted) it ends silently.
void reader_task(ReaderTask task, std::stop_token stop);

// The answer a server's request gets: a null result for capability
// registration and progress creation, MethodNotFound for anything else.
LspResponse answer_server_request(const LspRequest& request);

// ---- server processes -------------------------------------------------------

inline constexpr std::string_view kDefaultServerCommand = "rust-analyzer";
inline constexpr std::chrono::milliseconds kProbeTimeout = std::chrono::seconds(30);

struct LspServerConfig {
  std::optional<std::string> command;  // a name looked up in PATH, or an absolute path
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::optional<std::string> root_uri;
  std::optional<Json> initialization_options;
};

// The configured command when it is present and valid UTF-8, else the default.
std::string server_program(const LspServerConfig& config);

// Succeeds when the program, run with "--version", exits with code 0 within
// `timeout`. A probe that runs too long is killed and reaped.
Result<void> probe_server(const LspServerConfig& config, std::stop_token stop = {},
                          std::chrono::milliseconds timeout = kProbeTimeout);

// Starts the server program with its arguments and environment, all three
// standard streams piped, in a process group of its own.
Result<platform::os::ChildProcess> spawn_server_process(const LspServerConfig& config);

// Reads and discards a server's standard error until it closes; owns `fd`.
void stderr_drain_task(int fd, std::stop_token stop);

}  // namespace kelvra::lsp
