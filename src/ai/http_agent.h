#pragma once
// The HTTP agent of one AI client: libcurl with the provider client's rules
// (15 s to connect, 300 s of silence per read, no redirects, no proxy from
// the environment, no compression, TLS with certificate checking) and a
// small pool of idle connections. A response body is read by pulling bytes,
// so the caller decides how much of it sits in memory.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/address_guard.h"
#include "ai/ai_error.h"

namespace kelvra {

// What a test may give a client. Every field defaults to nothing, which is the
// production behaviour; none of them turns certificate checking off.
struct ClientTestSettings {
  // A CA trusted besides the system's roots (PEM).
  std::optional<std::filesystem::path> extra_ca_file;
  // The resolver the address guard asks instead of the system's.
  Resolver resolver;
  // Connection redirections "HOST:PORT:ADDRESS:PORT"; ADDRESS must be an IP
  // address, and only addresses named here or approved by the guard are connected to.
  std::vector<std::string> connect_to;
};

struct HttpAgentTimeouts {
  std::chrono::milliseconds connect{15000};
  std::chrono::milliseconds read{300000};  // longest silence of one read
  // The whole exchange, head and body; none: no overall limit.
  std::optional<std::chrono::milliseconds> total;
};

// A response body, read in pieces. read() returns 0 at the end; an error is
// the HTTP client's description of the failure.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  virtual std::expected<std::size_t, std::string> read(char* buf, std::size_t n) = 0;
};

class HttpResponse : public BodyReader {
 public:
  virtual std::uint16_t status() const = 0;
  // The Content-Type header's value, empty when there was none.
  virtual const std::string& content_type() const = 0;
  // Where a 3xx answer points, made absolute against the request's URL; empty
  // when the answer names no place. Never followed here.
  virtual const std::string& redirect_url() const = 0;
};

struct HttpRequest {
  bool post = false;
  ParsedUrl url;                     // host already normalised by the guard's parser
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // POST only
  // Addresses the connection may use for the URL's host: what the guard approved.
  std::vector<IpAddress> pinned;
};

class HttpAgent {
 public:
  explicit HttpAgent(ClientTestSettings test = {}, HttpAgentTimeouts timeouts = {});
  ~HttpAgent();
  HttpAgent(const HttpAgent&) = delete;
  HttpAgent& operator=(const HttpAgent&) = delete;

  // Sends the request and waits for the response head (never for the body).
  // No response at all gives an Http error with the client's description.
  AiResult<std::unique_ptr<HttpResponse>> send(HttpRequest request);

  const ClientTestSettings& test() const { return test_; }
  HttpAgentTimeouts& timeouts() { return timeouts_; }
  // Once the flag is set, transfers of later sends end with an error within
  // about a second, also while they wait for bytes.
  void set_abort(std::shared_ptr<const std::atomic<bool>> flag) { abort_ = std::move(flag); }

  struct Pool;

 private:
  ClientTestSettings test_;
  HttpAgentTimeouts timeouts_;
  std::shared_ptr<Pool> pool_;
  std::shared_ptr<const std::atomic<bool>> abort_;
};

}  // namespace kelvra
