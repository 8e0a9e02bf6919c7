/*
 * Carries messages between the client and a language server process over pipes. MessageReader
 * collects bytes from a ByteSource, finds the Content-Length header and decodes one body at a
 * time, while ServerStdin writes whole frames in turn. reader_task joins the two directions: it
 * hands each response to the waiter registered under its id in PendingRequestMap, turns
 * notifications into events, and answers the server's own requests through the shared stdin. A
 * reply channel is a small shared core that ends either with a value or merely closed, so a waiter
 * also wakes when the server goes away. The remaining functions probe, start and drain the
 * process.
 */
#include "lsp/transport.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <limits>

#include "base/log.h"
#include "base/text.h"

namespace kelvra::lsp {

namespace os = platform::os;

namespace {

constexpr const char* kLogTarget = "kelvra_lsp::transport";
constexpr std::string_view kBlankLine = "\r\n\r\n";
constexpr std::string_view kLengthPrefix = "Content-Length: ";

// Sorts system errors into the two kinds callers tell apart: an interrupted operation becomes
// Cancelled, everything else Io. The text comes from errno when there is a code, otherwise from
// the original message.
Error io_error(const Error& e) {
  if (e.code == os::kCancelledErrno) return Error("operation cancelled", static_cast<int>(ErrorKind::Cancelled));
  return Error(e.code ? errno_text(e.code) : e.message, static_cast<int>(ErrorKind::Io));
}

// "+"? digits, nothing else, within 64 bits.
std::optional<std::uint64_t> parse_length(std::string_view v) {
  // One leading plus is accepted, so "+12" gives 12, while a lone "+" leaves nothing and is
  // refused by the next check.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With n at
    // 1844674407370955161, a next digit of 5 just fits the 64-bit maximum 18446744073709551615,
    // but for 6 the bound drops to 1844674407370955160 and the value is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// The result is a view into the argument, so it must be used or copied while that text is alive.
std::string_view trim_ascii(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Names go through PATH; anything else must be an absolute path, never one
// relative to whatever folder the editor happens to run in.
Result<void> check_program(const std::string& program) {
  // Finding a slash proves the string is not empty, which makes front() valid. "server" and
  // "/opt/server" pass; "bin/server" and "./server" are reported as not found.
  if (program.find('/') != std::string::npos && program.front() != '/')
    return lsp_fail(ErrorKind::Io, errno_text(ENOENT));
  return {};
}

}  // namespace

// ---- framing ------------------------------------------------------------------

FdByteSource::FdByteSource(int fd, std::stop_token stop) : fd_(fd), interrupt_(std::move(stop)) {
  (void)os::set_nonblocking(fd_);
}

// The source owns its descriptor from construction on, so the caller must not close it as well.
FdByteSource::~FdByteSource() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> FdByteSource::read(char* buffer, std::size_t size) {
  auto n = os::read_some(fd_, buffer, size, interrupt_);
  if (!n) return std::unexpected(io_error(n.error()));
  return *n;
}

MessageReader::MessageReader(std::unique_ptr<ByteSource> source) : source_(std::move(source)) {
  buf_.reserve(kReceiveBufferStart);
}

// Looks for the blank line that ends the header and, once found, fills in `header_`. Success with
// `header_` still unset means that more bytes are needed; an error means the stream cannot be
// framed any further.
Result<void> MessageReader::scan_header() {
  const std::size_t limit = std::min(buf_.size(), kMaxHeaderBytes);
  std::size_t h = std::string_view::npos;
  if (limit >= kBlankLine.size()) {
    h = std::string_view(buf_.data(), limit).find(kBlankLine, scanned_);
  }
  if (h == std::string_view::npos) {
    // The last three bytes are searched again next time because the four-byte blank line may be
    // split between reads. With 100 bytes in hand the next search starts at 97, where three bytes
    // of it could already be waiting.
    scanned_ = limit >= kBlankLine.size() ? limit - (kBlankLine.size() - 1) : 0;
    return {};
  }
  std::string_view block(buf_.data(), h);
  if (!utf8_valid(block)) return lsp_fail(ErrorKind::InvalidData, "LSP header is not valid UTF-8");
  std::optional<std::string_view> value;
  while (!value) {
    auto nl = block.find('\n');
    std::string_view line = block.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The match is exact in case and spacing, and the first matching line wins; other header lines
    // are passed over.
    if (line.starts_with(kLengthPrefix)) value = line.substr(kLengthPrefix.size());
    if (nl == std::string_view::npos) break;
    block.remove_prefix(nl + 1);
  }
  if (!value) {
    header_without_length_ = true;  // waits for more bytes, then fails as an oversized header
    return {};
  }
  auto length = parse_length(*value);
  if (!length) return lsp_fail(ErrorKind::InvalidData, "Invalid Content-Length value");
  // The size is checked before any room is reserved, so a huge announced length never turns into a
  // huge allocation.
  if (*length > kMaxBodyBytes)
    return lsp_fail(ErrorKind::InvalidData,
                    "LSP message Content-Length " + std::to_string(*length) + " exceeds 64MB limit");
  // For "Content-Length: 5" followed by the blank line, h is 17, the body starts at 21 and the
  // message ends at 26.
  header_ = Header{h + kBlankLine.size(), *length};
  // Room for the whole message plus one read block, so assembling a large
  // body needs one allocation rather than a chain of doublings.
  const std::size_t need = header_->body_start + static_cast<std::size_t>(*length) + kReadBlock;
  if (need > buf_.capacity()) buf_.reserve(need);
  return {};
}

// Tries the buffer before the source: bytes left from the last read may already hold the next
// message, which is then returned without reading. Otherwise it adds one block and tries again.
// Only one thread may call it, since the buffer and scan state carry over between calls without a
// lock.
Result<LspMessage> MessageReader::read_message() {
  while (true) {
    if (!header_ && !header_without_length_) {
      if (auto r = scan_header(); !r) return std::unexpected(r.error());
    }
    // The subtraction cannot wrap, because a header is only set once its blank line, and so
    // everything before the body, is in the buffer.
    if (header_ && buf_.size() - header_->body_start >= header_->length) {
      const std::size_t end = header_->body_start + static_cast<std::size_t>(header_->length);
      // Decoding must come before the erase, as it reads straight from the buffer. The frame is
      // consumed whether or not decoding succeeded.
      auto message = decode_message(std::string_view(buf_).substr(header_->body_start, header_->length));
      buf_.erase(0, end);
      header_.reset();
      scanned_ = 0;
      // A huge message should not pin its buffer for the rest of the session.
      if (buf_.capacity() > 1024 * 1024 && buf_.size() < kReceiveBufferStart) {
        buf_.shrink_to_fit();
        buf_.reserve(kReceiveBufferStart);
      }
      return message;
    }
    // Reached without a usable header only after the permitted range was searched, so more bytes
    // could not help.
    if (!header_ && buf_.size() > kMaxHeaderBytes)
      return lsp_fail(ErrorKind::InvalidData, "LSP header exceeds 8KB limit");
    const std::size_t old = buf_.size();
    // The buffer grows by a full block for the read and is then cut back to what arrived, or to
    // its old size on failure, so unread filler never counts as data.
    buf_.resize(old + kReadBlock);
    peak_capacity_ = std::max(peak_capacity_, buf_.capacity());
    auto n = source_->read(buf_.data() + old, kReadBlock);
    buf_.resize(old + (n ? *n : 0));
    if (!n) return std::unexpected(n.error());
    // End of input is an error even between two messages, so the caller's loop ends the same way
    // wherever the server stopped.
    if (*n == 0) return lsp_fail(ErrorKind::UnexpectedEof, std::string(kServerClosedStdout));
  }
}

ServerStdin::ServerStdin(int fd) : fd_(fd) { (void)os::set_nonblocking(fd_); }

ServerStdin::~ServerStdin() {
  if (fd_ >= 0) ::close(fd_);
}

// The lock is held for the whole write, so frames from several threads never mix. The stop token
// covers both waiting for the turn and the write itself.
Result<void> ServerStdin::write(std::string_view bytes, std::stop_token stop) {
  auto turn = order_.lock(stop);
  if (!turn.held()) return lsp_fail(ErrorKind::Cancelled, "operation cancelled");
  os::FdInterrupt interrupt(stop);
  auto r = os::write_all(fd_, bytes, interrupt);
  if (!r) return std::unexpected(io_error(r.error()));
  return {};
}

Result<void> write_message(ServerStdin& out, const LspMessage& message, std::stop_token stop) {
  // Framing comes first, so a message that cannot be framed neither waits for the pipe nor puts
  // bytes on it.
  auto frame = frame_message(message);
  if (!frame) return std::unexpected(frame.error());
  return out.write(*frame, std::move(stop));
}

// ---- replies ------------------------------------------------------------------

namespace detail {
// State shared by the two ends, guarded by `m`. `closed` is what a waiter waits for; closed
// without a value means that no reply will come.
struct ReplyCore {
  std::mutex m;
  std::condition_variable_any cv;
  std::optional<LspResponse> value;
  bool closed = false;
};
}  // namespace detail

std::pair<ReplySender, ReplyReceiver> make_reply_channel() {
  auto core = std::make_shared<detail::ReplyCore>();
  ReplySender tx;
  ReplyReceiver rx;
  tx.core_ = core;
  rx.core_ = core;
  return {std::move(tx), std::move(rx)};
}

ReplySender& ReplySender::operator=(ReplySender&& o) noexcept {
  if (this != &o) {
    // The channel being replaced is closed first, so its receiver wakes instead of waiting out its
    // deadline.
    close();
    core_ = std::move(o.core_);
  }
  return *this;
}

ReplySender::~ReplySender() { close(); }

void ReplySender::close() {
  if (!core_) return;
  {
    std::lock_guard l(core_->m);
    core_->closed = true;
  }
  core_->cv.notify_all();
  // Letting go of the core makes a second close do nothing, so the destructor is harmless after
  // deliver.
  core_.reset();
}

void ReplySender::deliver(LspResponse response) {
  if (!core_) return;
  {
    std::lock_guard l(core_->m);
    if (!core_->closed) core_->value = std::move(response);
  }
  // Closing after the value is stored is what wakes the receiver, and it makes the sender good for
  // one reply only.
  close();
}

ReplyReceiver::Waited ReplyReceiver::wait_until(std::chrono::steady_clock::time_point deadline,
                                                std::stop_token stop) {
  if (!core_) return {Outcome::Closed, std::nullopt};
  std::unique_lock l(core_->m);
  core_->cv.wait_until(l, stop, deadline, [&] { return core_->closed; });
  // The closed state is looked at before the reason for waking, so a reply that arrives together
  // with the deadline or a stop is still returned.
  if (core_->closed) {
    if (core_->value) return {Outcome::Reply, std::move(core_->value)};
    return {Outcome::Closed, std::nullopt};
  }
  return {stop.stop_requested() ? Outcome::Cancelled : Outcome::TimedOut, std::nullopt};
}

void PendingRequestMap::insert(const Json& id, ReplySender sender) {
  // Declared before the guard and so destroyed after it: a sender displaced by a reused id closes,
  // and wakes its receiver, only once the map is unlocked.
  ReplySender replaced;
  std::lock_guard l(m_);
  auto& slot = entries_[request_id_key(id)];
  replaced = std::move(slot);
  slot = std::move(sender);
}

// Ownership of the slot passes to the caller, so a reply can be delivered once at most. An unknown
// id gives nothing.
std::optional<ReplySender> PendingRequestMap::remove(const Json& id) {
  std::lock_guard l(m_);
  auto it = entries_.find(request_id_key(id));
  if (it == entries_.end()) return std::nullopt;
  ReplySender out = std::move(it->second);
  entries_.erase(it);
  return out;
}

void PendingRequestMap::clear() {
  // The entries are swapped out and destroyed after the lock is released; each sender closes as it
  // goes, and its waiter gets Closed.
  std::map<std::string, ReplySender> gone;
  std::lock_guard l(m_);
  gone.swap(entries_);
}

std::size_t PendingRequestMap::size() const {
  std::lock_guard l(m_);
  return entries_.size();
}

// ---- the reader task -------------------------------------------------------

LspResponse answer_server_request(const LspRequest& request) {
  // The id is copied back so the server can match the answer. The two methods named below are
  // acknowledged with a null result, and every other one gets a method-not-found error.
  LspResponse r;
  r.id = request.id;
  if (request.method == "client/registerCapability" || request.method == "window/workDoneProgress/create")
    r.result = Json(nullptr);
  else
    r.error = LspError{kMethodNotFound, "Method not found: " + request.method, std::nullopt};
  return r;
}

void reader_task(ReaderTask task, std::stop_token stop) {
  while (true) {
    auto message = task.reader.read_message();
    // Any read error ends the task, not just end of input, and unless a stop was requested it is
    // reported as an exit. The pending map is then cleared so that no request waits for a reply
    // nobody will read.
    if (!message) {
      if (stop.stop_requested()) return;  // aborted with its handle: no report
      KLOG_WARN(kLogTarget, "LSP 服务器进程已退出 (" + task.name + "): " + message.error().message);
      if (task.events) task.events->send(event::ServerExited{task.name, task.server_id});
      task.pending->clear();
      return;
    }
    if (auto* response = std::get_if<LspResponse>(&*message)) {
      // A response whose id is no longer registered is dropped.
      if (auto waiter = task.pending->remove(response->id)) waiter->deliver(std::move(*response));
    } else if (auto* note = std::get_if<LspNotification>(&*message)) {
      if (note->method == "textDocument/publishDiagnostics") {
        if (!task.events || !note->params) continue;
        auto params = decode_publish_diagnostics(*note->params);
        if (!params) continue;  // unusable diagnostics are dropped silently
        task.events->send(event::Diagnostics{std::move(params->uri), std::move(params->diagnostics)});
      } else if (note->method == "window/logMessage") {
        if (!task.events || !note->params) continue;
        // Stays empty when the parameters carry no message string; the event is sent all the same.
        std::string text;
        if (note->params->is_object()) {
          auto it = note->params->find("message");
          if (it != note->params->end() && it->is_string()) text = it->get<std::string>();
        }
        task.events->send(event::LogMessage{task.name, std::move(text)});
      } else {
        KLOG_TRACE(kLogTarget, "Unhandled LSP notification: " + note->method);
      }
    } else {
      const auto& request = std::get<LspRequest>(*message);
      KLOG_DEBUG(kLogTarget, "Unhandled server->client request: " + request.method);
      // Answered from a task of its own: the server may not be reading its
      // input until we have read its output.
      if (task.runtime && task.stdin) {
        // The reply is built before the task starts, because `request` refers into a message that
        // this loop is about to replace. The shared stdin keeps the pipe open until the answer has
        // been written.
        task.runtime->spawn([out = task.stdin, reply = answer_server_request(request)](std::stop_token st) {
          (void)write_message(*out, reply, st);
        });
      }
    }
  }
}

// ---- server processes -------------------------------------------------------

std::string server_program(const LspServerConfig& config) {
  // A missing command and one that is not valid UTF-8 both fall back to the default.
  if (config.command && utf8_valid(*config.command)) return *config.command;
  return std::string(kDefaultServerCommand);
}

Result<void> probe_server(const LspServerConfig& config, std::stop_token stop, std::chrono::milliseconds timeout) {
  const std::string program = server_program(config);
  if (auto r = check_program(program); !r) return r;
  os::SpawnOptions options;
  // Only the program and the version flag are used; the configured arguments and environment apply
  // to the real start alone.
  options.argv = {program, "--version"};
  auto out = os::run_process(std::move(options), timeout, std::move(stop));
  if (!out) return std::unexpected(io_error(out.error()));
  // Cancellation and timeout are checked before the exit status, so a run that was cut short is
  // not reported as a failed probe.
  if (out->cancelled) return lsp_fail(ErrorKind::Cancelled, "operation cancelled");
  if (out->timed_out) return lsp_fail(ErrorKind::TimedOut, "LSP server probe timed out");
  if (!out->status.success())
    return lsp_fail(ErrorKind::Other, "LSP server probe failed (" + program +
                                          "): " + std::string(trim_ascii(utf8_lossy(out->err))));
  return {};
}

Result<os::ChildProcess> spawn_server_process(const LspServerConfig& config) {
  const std::string program = server_program(config);
  if (auto r = check_program(program); !r) return std::unexpected(r.error());
  os::SpawnOptions options;
  options.argv.push_back(program);
  options.argv.insert(options.argv.end(), config.args.begin(), config.args.end());
  for (const auto& [k, v] : config.env) options.env_set.emplace_back(k, v);
  options.in = options.out = options.err = os::StdioMode::Pipe;
  // In a group of its own the server does not receive signals aimed at the editor's group, such as
  // an interrupt typed in a terminal.
  options.new_process_group = true;
  auto child = os::spawn_process(options);
  if (!child) return std::unexpected(io_error(child.error()));
  return child;
}

// Reads and discards the server's standard error, since a full pipe would block the server on its
// next write. The source takes over `fd` and closes it when the task ends, on end of input, an
// error or a stop.
void stderr_drain_task(int fd, std::stop_token stop) {
  FdByteSource source(fd, std::move(stop));
  char block[kReadBlock];
  while (true) {
    auto n = source.read(block, sizeof block);
    if (!n || *n == 0) return;
  }
}

}  // namespace kelvra::lsp
