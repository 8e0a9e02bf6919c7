#pragma once
// A chat-completion provider on 127.0.0.1 speaking HTTPS with a CA and a
// certificate made when it starts. Each route answers through a handler that
// writes raw response bytes, so tests decide every split, pause and close.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace kelvra::test {

struct CapturedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string head;    // the raw header block, request line included
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // First header of that name (ASCII case ignored), or none.
  std::optional<std::string> header(std::string_view name) const;
};

class Responder {
 public:
  Responder(SSL* ssl, int fd, const std::atomic<bool>& stopping);
  // One TLS write. False once the peer is gone.
  bool write(std::string_view bytes);
  // Writes `bytes` in pieces cut at the given offsets, pausing between them.
  bool write_split(std::string_view bytes, const std::vector<std::size_t>& cuts,
                   std::chrono::milliseconds pause = std::chrono::milliseconds(1));
  // Waits, ending early when the server stops.
  void pause(std::chrono::milliseconds d);
  // Drops the TCP connection without the TLS close message.
  void close_abruptly();
  bool closed() const { return closed_; }

 private:
  SSL* ssl_;
  int fd_;
  const std::atomic<bool>& stopping_;
  bool closed_ = false;
};

using Handler = std::function<void(const CapturedRequest&, Responder&)>;

class FakeProvider {
 public:
  FakeProvider();
  ~FakeProvider();
  FakeProvider(const FakeProvider&) = delete;

  std::uint16_t port() const { return port_; }
  // The PEM file of the CA that signed the server's certificate (for
  // "provider.test", the two built-in endpoints' hosts, "localhost", the
  // update tests' "updates.test" and "downloads.test", and 127.0.0.1).
  const std::filesystem::path& ca_file() const { return ca_file_; }
  // A second CA that signed nothing this server shows.
  const std::filesystem::path& foreign_ca_file() const { return foreign_ca_file_; }

  // Exact target match; other targets get 404.
  void route(const std::string& target, Handler handler);
  // Ends serving: waits for the requests being answered, refuses later ones.
  // A fixture whose handlers use its own members calls it before they go.
  void stop();

  std::vector<CapturedRequest> requests() const;
  int connections() const { return connections_.load(); }

 private:
  void accept_loop();
  void serve(int fd);

  std::filesystem::path dir_, ca_file_, foreign_ca_file_;
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::map<std::string, Handler> routes_;
  std::vector<CapturedRequest> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// ---- response helpers -------------------------------------------------------------

// "HTTP/1.1 <status> X\r\n" with the content type, "Connection: close", a
// content length when given, extra header lines, and the blank line.
std::string http_head(int status, std::string_view content_type, std::optional<std::size_t> content_length,
                      std::string_view extra_headers = {});
// A complete response with a body of known length.
std::string http_response(int status, std::string_view content_type, std::string_view body,
                          std::string_view extra_headers = {});
// One chunk of a chunked body ("" gives the closing chunk).
std::string http_chunk(std::string_view data);

// A handler that writes a fixed response.
Handler reply_with(std::string response);
// A handler for an event stream: the head, then `body` cut at `cuts` with a pause between pieces;
// the body ends by closing the connection.
Handler stream_with(std::string body, std::vector<std::size_t> cuts = {},
                    std::chrono::milliseconds pause = std::chrono::milliseconds(1));

// An event stream that stalls unless the request body holds `quick_marker`:
// such a request gets `quick` at once; any other gets `first`, a pause, then
// `late` (nothing, and the connection closes, when `late` is empty). Told
// apart by body, not by arrival, so a slow first connection cannot swap them.
Handler stalls_unless(std::string quick_marker, std::string first, std::chrono::milliseconds pause, std::string late,
                      std::string quick);

// One "data: …" event followed by the blank line.
std::string sse_data(std::string_view json);
// A chat-completion chunk carrying content and/or reasoning.
std::string delta_json(std::string_view content, std::string_view reasoning = {});

}  // namespace kelvra::test
