#pragma once
// Helpers of the language-server suites: scripted byte sources, an
// in-process peer on real pipes, and the fake server program.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lsp/transport.h"
#include "lsp/server.h"
#include "platform/os/process.h"
#include "support/test_support.h"

namespace kelvra::lsp::test {

using namespace std::chrono_literals;

// The fake server and the golden files live beside the tests.
inline std::filesystem::path test_dir() { return kelvra::test::source_dir() / "tests/lsp"; }

// Hands out scripted chunks: each read returns at most one chunk's bytes;
// after the last chunk the stream ends.
class ChunkSource final : public ByteSource {
 public:
  explicit ChunkSource(std::vector<std::string> chunks, std::size_t* reads = nullptr)
      : chunks_(chunks.begin(), chunks.end()), reads_(reads) {}
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    if (reads_) ++*reads_;
    while (!chunks_.empty() && offset_ == chunks_.front().size()) {
      chunks_.pop_front();
      offset_ = 0;
    }
    if (chunks_.empty()) return 0;
    const auto& front = chunks_.front();
    const std::size_t n = std::min(size, front.size() - offset_);
    std::copy_n(front.data() + offset_, n, buffer);
    offset_ += n;
    return n;
  }

 private:
  std::deque<std::string> chunks_;
  std::size_t offset_ = 0;
  std::size_t* reads_;
};

inline std::string frame(std::string_view body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

inline MessageReader chunk_reader(std::vector<std::string> chunks, std::size_t* reads = nullptr) {
  return MessageReader(std::make_unique<ChunkSource>(std::move(chunks), reads));
}

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      r = fds[0];
      w = fds[1];
    }
  }
  ~Pipe() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
  int take_r() { return std::exchange(r, -1); }
  int take_w() { return std::exchange(w, -1); }
};

template <class F>
bool eventually(F&& condition, std::chrono::milliseconds timeout = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

inline std::optional<LspEvent> next_event(EventReceiver& rx, std::chrono::milliseconds timeout = 20s) {
  return rx.recv_for(timeout);
}

// The server side of one connection, in this process: the test writes what
// the server says and reads what the client wrote; the client side is a
// server handle with a running reader task.
class FakePeer {
 public:
  explicit FakePeer(bool with_events = true) {
    Pipe to_peer, to_client;
    auto [tx, rx] = make_channel<LspEvent>();
    events = std::move(rx);
    handle.stdin = std::make_shared<ServerStdin>(to_peer.take_w());
    handle.pending = std::make_shared<PendingRequestMap>();
    handle.language_id = "fake";
    handle.server_id = next_server_id();
    handle.event_sender = tx;
    out_ = to_client.take_w();
    const int reader_fd = to_client.take_r();
    std::optional<EventSender> sender;
    if (with_events) sender = tx;
    handle.reader_task = runtime.spawn([this, reader_fd, sender, id = handle.server_id,
                                        pending = handle.pending, in = handle.stdin](std::stop_token st) {
      reader_task(ReaderTask{"fake", id, MessageReader(std::make_unique<FdByteSource>(reader_fd, st)), pending, sender,
                             in, &runtime},
                  st);
    });
    from_client_ = std::make_unique<MessageReader>(std::make_unique<FdByteSource>(to_peer.take_r(), std::stop_token{}));
  }
  ~FakePeer() { close_output(); }

  void send_raw(std::string_view bytes) { ASSERT_TRUE(platform::os::write_all(out_, bytes)); }
  void send(const Json& body) { send_raw(frame(body.dump())); }
  // The server closes its output: the reader sees the end of the stream.
  void close_output() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }
  LspMessage next() {
    auto m = from_client_->read_message();
    EXPECT_TRUE(m) << (m ? "" : m.error().message);
    return m ? *m : LspMessage{};
  }

  Runtime runtime;  // declared first: outlives the handle and its reader task
  EventReceiver events;
  LspServerHandle handle;

 private:
  int out_ = -1;
  std::unique_ptr<MessageReader> from_client_;
};

// The fake server program, copied into a private folder under a chosen name.
class FakeServerProgram {
 public:
  explicit FakeServerProgram(const std::string& name = "fake-lsp") {
    program = dir.path() / name;
    std::filesystem::copy_file(test_dir() / "fake_server.py", program);
    ::chmod(program.c_str(), 0755);
    log = dir.path() / "log.jsonl";
  }

  LspServerConfig config(const std::vector<std::string>& modes = {}) const {
    LspServerConfig c;
    c.command = program.string();
    for (const auto& m : modes) c.args.push_back("--mode=" + m);
    c.env["FAKE_LSP_LOG"] = log.string();
    return c;
  }

  std::vector<Json> entries() const {
    std::vector<Json> out;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      auto v = Json::parse(line, nullptr, false);
      if (!v.is_discarded()) out.push_back(std::move(v));
    }
    return out;
  }

  // Messages the server received with this method, in order.
  std::vector<Json> received(const std::string& method) const {
    std::vector<Json> out;
    for (auto& e : entries())
      if (e.contains("recv") && e["recv"].value("method", "") == method) out.push_back(e["recv"]);
    return out;
  }

  std::vector<int> pids() const {
    std::vector<int> out;
    for (auto& e : entries())
      if (e.contains("pid")) out.push_back(e["pid"].get<int>());
    return out;
  }

  kelvra::test::TempDir dir;
  std::filesystem::path program;
  std::filesystem::path log;
};

// True once no process with this id exists (it has ended and been reaped).
inline bool process_gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace kelvra::lsp::test
