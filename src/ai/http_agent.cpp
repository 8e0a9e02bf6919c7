/*
 * Sends one HTTP request through libcurl's multi interface and hands the body out as the caller
 * pulls it. HttpAgent::send creates a CurlResponse, whose start() sets up the transfer and runs it
 * until the final head is in; later read() calls run it further on the caller's thread through
 * drive(), while curl's callbacks fill the buffer and set the flags. Body bytes move only inside
 * these two calls. Agent and responses share the Pool, which keeps one multi handle and its open
 * connections for the next request.
 */
#include "ai/http_agent.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "ai/curl_api.h"
#include "ai/program_test_settings.h"
#include "platform/os/dynamic_library.h"

namespace kelvra {

// The TLS library under libcurl, for the extra CA certificates of a test
// set-up: it comes with libcurl, and its functions are looked up only when
// such certificates are given.
struct Tls {
  decltype(&::BIO_new_file) bio_new_file = nullptr;
  decltype(&::BIO_free) bio_free = nullptr;
  decltype(&::PEM_read_bio_X509) pem_read_bio_x509 = nullptr;
  decltype(&::X509_free) x509_free = nullptr;
  decltype(&::SSL_CTX_get_cert_store) ssl_ctx_get_cert_store = nullptr;
  decltype(&::X509_STORE_add_cert) x509_store_add_cert = nullptr;
};

// Looks the functions up once and remembers a failure as null. The table is static because the
// returned pointer outlives the lambda; it is given out only when both libraries were complete, so
// callers need not test single pointers.
const Tls* tls() {
  static const Tls* const loaded = []() -> const Tls* {
    platform::os::DynamicLibrary ssl("libssl.so.3"), crypto("libcrypto.so.3");
    static Tls t;
    crypto.bind(t.bio_new_file, "BIO_new_file");
    crypto.bind(t.bio_free, "BIO_free");
    crypto.bind(t.pem_read_bio_x509, "PEM_read_bio_X509");
    crypto.bind(t.x509_free, "X509_free");
    crypto.bind(t.x509_store_add_cert, "X509_STORE_add_cert");
    ssl.bind(t.ssl_ctx_get_cert_store, "SSL_CTX_get_cert_store");
    return ssl.ok() && crypto.ok() ? &t : nullptr;
  }();
  return loaded;
}

// One idle multi handle (with its connection cache) kept between requests,
// and the extra CA certificates of a test set-up.
struct HttpAgent::Pool {
  std::mutex mutex;
  CURLM* idle = nullptr;
  std::vector<X509*> extra_ca;
  // Set by the agent's constructor, which cannot return an error; start() reports it for each
  // request.
  std::string ca_error;

  ~Pool() {
    if (idle) curl::multi_cleanup(idle);
    // The list has entries only if tls() worked when they were read, so it is not null here.
    for (X509* c : extra_ca) tls()->x509_free(c);
  }

  // Hands a multi handle over for one request's sole use. A request that overlaps another finds
  // idle empty and gets a new handle, with no open connections yet.
  CURLM* take() {
    {
      std::lock_guard lock(mutex);
      if (idle) return std::exchange(idle, nullptr);
    }
    CURLM* m = curl::multi_init();
    if (m) {
      curl::multi_setopt(m, CURLMOPT_MAXCONNECTS, 100L);
      curl::multi_setopt(m, CURLMOPT_MAX_HOST_CONNECTIONS, 1L);
    }
    return m;
  }

  // Keeps the first handle that comes back. If two requests overlapped, the later one's handle is
  // closed, outside the lock because closing connections may take time.
  void give_back(CURLM* m) {
    {
      std::lock_guard lock(mutex);
      if (!idle) {
        idle = m;
        return;
      }
    }
    curl::multi_cleanup(m);
  }
};

namespace {

using Clock = std::chrono::steady_clock;

std::string curl_description(CURLcode code, const char* errbuf) {
  std::string out = curl::easy_strerror(code);
  if (errbuf && *errbuf) {
    std::string detail = errbuf;
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    out += ": " + detail;
  }
  return out;
}

// The address of a connect-to entry "HOST:PORT:ADDRESS:PORT".
std::optional<IpAddress> connect_to_address(const std::string& entry) {
  // For "h:443:A:8443" the colons at 1 and 5 leave "A:8443", and the address is "A". An IPv6
  // address has colons of its own, so for "[A]:8443" the text up to the closing bracket is taken,
  // brackets included.
  std::size_t a = entry.find(':');
  if (a == std::string::npos) return std::nullopt;
  std::size_t b = entry.find(':', a + 1);
  if (b == std::string::npos) return std::nullopt;
  std::string_view rest(entry);
  rest.remove_prefix(b + 1);
  std::string_view addr;
  if (!rest.empty() && rest.front() == '[') {
    std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    addr = rest.substr(0, close + 1);
  } else {
    addr = rest.substr(0, rest.find(':'));
  }
  return IpAddress::parse(addr);
}

// Copies the address in network byte order, 4 or 16 bytes; other families give nothing, which
// open_socket treats as a refusal.
std::optional<IpAddress> sockaddr_address(const sockaddr* sa) {
  IpAddress ip;
  if (sa->sa_family == AF_INET) {
    std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
    return ip;
  }
  if (sa->sa_family == AF_INET6) {
    ip.v6 = true;
    std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16);
    return ip;
  }
  return std::nullopt;
}

// IPv6 needs brackets here, since colons separate the fields of a resolve entry.
std::string pin_address_text(const IpAddress& ip) {
  return ip.v6 ? "[" + ip.to_string() + "]" : ip.to_string();
}

// Unread body bytes beyond which the transfer is paused until the reader catches up.
constexpr std::size_t kHighWater = 64 * 1024;

class CurlResponse final : public HttpResponse {
 public:
  CurlResponse(std::shared_ptr<HttpAgent::Pool> pool, HttpAgentTimeouts timeouts,
               std::shared_ptr<const std::atomic<bool>> abort)
      : pool_(std::move(pool)), timeouts_(timeouts), abort_(std::move(abort)) {}

  // The order matters: the easy handle leaves the multi before the multi goes back to the pool, or
  // the next request would get this transfer too. The lists are freed after the easy handle
  // because curl reads them without copying. This also cleans up after a start() that failed
  // half-way.
  ~CurlResponse() override {
    if (easy_) {
      if (multi_) curl::multi_remove_handle(multi_, easy_);
      curl::easy_cleanup(easy_);
    }
    curl::slist_free_all(headers_);
    curl::slist_free_all(resolve_);
    curl::slist_free_all(connect_to_);
    if (multi_) pool_->give_back(multi_);
  }

  AiResult<void> start(HttpRequest req, const ClientTestSettings& test) {
    // Moved into the object because curl uses the URL handle without a copy while the transfer
    // runs.
    url_ = std::move(req.url);
    if (!curl::loaded()) return ai_fail(AiError::http(curl::load_error()));
    multi_ = pool_->take();
    easy_ = curl::easy_init();
    if (!multi_ || !easy_) return ai_fail(AiError::http("out of memory"));
    if (!pool_->ca_error.empty()) return ai_fail(AiError::http(pool_->ca_error));

    // Collects what open_socket will accept: the approved addresses, a host that is itself an
    // address, and the targets of test redirections.
    allowed_ = req.pinned;
    if (url_.literal) allowed_.push_back(*url_.literal);
    for (const auto& entry : test.connect_to) {
      if (auto ip = connect_to_address(entry)) allowed_.push_back(*ip);
      connect_to_ = curl::slist_append(connect_to_, entry.c_str());
    }
    // A host that is itself an address needs no lookup and so no pin. Otherwise the entry reads
    // "host:443:A,B" for approved addresses A and B, and curl uses it instead of asking the
    // resolver.
    if (!url_.literal && !req.pinned.empty()) {
      std::string key = url_.host + ":" + std::to_string(url_.port);
      std::string pin = key + ":";
      for (std::size_t i = 0; i < req.pinned.size(); ++i)
        pin += (i ? "," : "") + pin_address_text(req.pinned[i]);
      // The multi's DNS cache outlives this request: drop an older pin first.
      resolve_ = curl::slist_append(resolve_, ("-" + key).c_str());
      resolve_ = curl::slist_append(resolve_, pin.c_str());
    }
    for (const auto& h : req.headers) headers_ = curl::slist_append(headers_, h.c_str());
    // curl would otherwise announce "Expect: 100-continue" for larger bodies and wait.
    headers_ = curl::slist_append(headers_, "Expect:");

    CURL* e = easy_;
    curl::easy_setopt(e, CURLOPT_CURLU, url_.url.get());
    curl::easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf_);
    curl::easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl::easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connect.count()));
    curl::easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    if (timeouts_.total) curl::easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts_.total->count()));
    // An empty proxy means none, and keeps the proxy variables of the environment unread.
    curl::easy_setopt(e, CURLOPT_PROXY, "");
    curl::easy_setopt(e, CURLOPT_NOPROXY, "*");
    curl::easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl::easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
    curl::easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl::easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl::easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl::easy_setopt(e, CURLOPT_USERAGENT, (std::string("libcurl/") + curl::version_info()->version).c_str());
    curl::easy_setopt(e, CURLOPT_HTTPHEADER, headers_);
    if (resolve_) curl::easy_setopt(e, CURLOPT_RESOLVE, resolve_);
    if (connect_to_) curl::easy_setopt(e, CURLOPT_CONNECT_TO, connect_to_);
    curl::easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &CurlResponse::open_socket);
    curl::easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
    if (!pool_->extra_ca.empty()) {
      curl::easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &CurlResponse::add_extra_ca);
      curl::easy_setopt(e, CURLOPT_SSL_CTX_DATA, pool_.get());
    }
    if (abort_) {
      // Curl's progress callback is off by default; without this on_progress would not run and the
      // abort flag would go unnoticed.
      curl::easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
      curl::easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &CurlResponse::on_progress);
      curl::easy_setopt(e, CURLOPT_XFERINFODATA, this);
    }
    curl::easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlResponse::on_header);
    curl::easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl::easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlResponse::on_body);
    curl::easy_setopt(e, CURLOPT_WRITEDATA, this);
    if (req.post) {
      // The size must come first: COPYPOSTFIELDS then copies that many bytes instead of stopping
      // at the first zero byte. The copy is needed because req ends with this function while the
      // transfer may go on.
      curl::easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      curl::easy_setopt(e, CURLOPT_COPYPOSTFIELDS, req.body.c_str());
    } else {
      curl::easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    if (curl::multi_add_handle(multi_, e) != CURLM_OK) return ai_fail(AiError::http("out of memory"));

    // Wait for the head of the final response; the connect time-out is curl's,
    // the silence after it ours.
    last_activity_ = Clock::now();
    while (!head_done_ && !finished_) {
      if (Clock::now() - last_activity_ >= timeouts_.read) time_out();
      else drive(last_activity_ + timeouts_.read);
    }
    // A transfer that broke after the head still counts as a response; read() gives out what
    // arrived and then the failure.
    if (!head_done_) return ai_fail(AiError::http(failure_text()));
    long code = 0;
    curl::easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    status_ = static_cast<std::uint16_t>(code);
    char* ct = nullptr;
    if (curl::easy_getinfo(e, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct) content_type_ = ct;
    char* loc = nullptr;
    if (curl::easy_getinfo(e, CURLINFO_REDIRECT_URL, &loc) == CURLE_OK && loc) redirect_url_ = loc;
    in_body_ = true;
    return {};
  }

  std::uint16_t status() const override { return status_; }
  const std::string& content_type() const override { return content_type_; }
  const std::string& redirect_url() const override { return redirect_url_; }

  // Takes buffered bytes first, so data that came before a failure is delivered before the error.
  // Only with an empty buffer does it look at the end of the transfer, a pause or the time-out,
  // and then run another round. A request for 0 bytes returns 0, which looks the same as the end.
  std::expected<std::size_t, std::string> read(char* out, std::size_t n) override {
    if (n == 0) return 0;
    auto read_start = Clock::now();
    while (true) {
      if (off_ < buf_.size()) {
        std::size_t k = std::min(n, buf_.size() - off_);
        std::memcpy(out, buf_.data() + off_, k);
        off_ += k;
        if (off_ == buf_.size()) {
          buf_.clear();
          off_ = 0;
        }
        return k;
      }
      if (finished_) {
        if (result_ == CURLE_OK) return 0;
        return std::unexpected(failure_text());
      }
      if (paused_) {
        // Cleared before the call, because on_body may run inside it and set the flag again. The
        // buffer is empty here, so the held piece is accepted.
        paused_ = false;
        curl::easy_pause(easy_, CURLPAUSE_CONT);  // may deliver the held data at once
        continue;
      }
      // Time the caller spent between reads does not count as silence: with the last bytes at 0 s
      // and a read that starts at 400 s, a 300 s limit ends at 700 s, not 300 s.
      auto since = std::max(last_activity_, read_start);
      if (Clock::now() - since >= timeouts_.read) {
        time_out();
        continue;
      }
      drive(since + timeouts_.read);
    }
  }

 private:
  // One round of transfer work; waits for the socket (at most until the
  // deadline, and a second at a time) only when the round brought nothing.
  void drive(Clock::time_point deadline) {
    int running = 0;
    curl::multi_perform(multi_, &running);
    collect_done();
    if (progressed()) return;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // With 300000 ms left it waits 1000, with 250 left 250, and past the deadline 0. The
    // one-second cap gives on_progress regular chances to see the abort flag.
    int wait = static_cast<int>(std::clamp<long long>(left, 0, 1000));
    curl::multi_poll(multi_, nullptr, 0, wait, nullptr);
    curl::multi_perform(multi_, &running);
    collect_done();
  }

  // Until start() has returned the head, its end counts as progress; afterwards only unread bytes
  // or the end of the transfer do, or drive() would never wait and read() would spin.
  bool progressed() const { return finished_ || off_ < buf_.size() || (!in_body_ && head_done_); }

  void collect_done() {
    int left = 0;
    while (CURLMsg* m = curl::multi_info_read(multi_, &left)) {
      if (m->msg == CURLMSG_DONE && m->easy_handle == easy_) {
        finished_ = true;
        result_ = m->data.result;
      }
    }
  }

  // Ends the response on this side only; the destructor drops curl's transfer later. It fills the
  // error buffer as curl would, so failure_text() works for both.
  void time_out() {
    finished_ = true;
    result_ = CURLE_OPERATION_TIMEDOUT;
    std::snprintf(errbuf_, sizeof errbuf_, "Operation timed out after %lld milliseconds with no data received",
                  static_cast<long long>(timeouts_.read.count()));
  }

  std::string failure_text() const { return curl_description(result_, errbuf_); }

  static size_t on_header(char* data, size_t size, size_t nmemb, void* user) {
    auto* self = static_cast<CurlResponse*>(user);
    std::size_t len = size * nmemb;
    self->last_activity_ = Clock::now();
    std::string_view line(data, len);
    if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl::easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &code);
      // Interim answers (100 Continue and the like) are followed by the real head.
      if (code >= 200 || code == 0) {
        self->head_done_ = true;
      }
    }
    return len;
  }

  static size_t on_body(char* data, size_t size, size_t nmemb, void* user) {
    auto* self = static_cast<CurlResponse*>(user);
    std::size_t len = size * nmemb;
    // Checked before appending, so the buffer can pass the mark by one piece: 60 KiB unread takes
    // another 16 KiB, and at 76 KiB the next piece is refused. Curl keeps a refused piece and
    // delivers it again after read() resumes.
    if (self->buf_.size() - self->off_ >= kHighWater) {
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (self->off_ > 0 && self->off_ == self->buf_.size()) {
      self->buf_.clear();
      self->off_ = 0;
    }
    self->buf_.append(data, len);
    self->last_activity_ = Clock::now();
    return len;
  }

  // Only the addresses the guard approved (or a test's explicit redirection)
  // are ever connected to, whatever the resolver says by now.
  static curl_socket_t open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    auto* self = static_cast<CurlResponse*>(user);
    auto ip = sockaddr_address(&address->addr);
    // Runs before a socket exists, so nothing has gone to a refused address.
    if (purpose != CURLSOCKTYPE_IPCXN || !ip ||
        std::find(self->allowed_.begin(), self->allowed_.end(), *ip) == self->allowed_.end()) {
      std::snprintf(self->errbuf_, sizeof self->errbuf_, "connection to %s refused: address not approved",
                    ip ? ip->to_string().c_str() : "?");
      return CURL_SOCKET_BAD;
    }
    return socket(address->family, address->socktype, address->protocol);
  }

  // Called at least once a second while the transfer runs; non-zero aborts it.
  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<CurlResponse*>(user)->abort_->load() ? 1 : 0;
  }

  static CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user) {
    auto* pool = static_cast<HttpAgent::Pool*>(user);
    // Adds to the store curl has already set up, so the system's roots stay trusted. The store
    // takes its own reference, and the pool still frees its own.
    X509_STORE* store = tls()->ssl_ctx_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    for (X509* c : pool->extra_ca) tls()->x509_store_add_cert(store, c);
    return CURLE_OK;
  }

  std::shared_ptr<HttpAgent::Pool> pool_;
  HttpAgentTimeouts timeouts_;
  std::shared_ptr<const std::atomic<bool>> abort_;
  ParsedUrl url_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  curl_slist* resolve_ = nullptr;
  curl_slist* connect_to_ = nullptr;
  std::vector<IpAddress> allowed_;
  char errbuf_[CURL_ERROR_SIZE] = {};
  std::string buf_;
  std::size_t off_ = 0;
  bool head_done_ = false;
  bool in_body_ = false;
  bool finished_ = false;
  bool paused_ = false;
  CURLcode result_ = CURLE_OK;
  std::uint16_t status_ = 0;
  std::string content_type_;
  std::string redirect_url_;
  Clock::time_point last_activity_;
};

}  // namespace

// Every client of the program is made here, so a test build's local fake
// reaches all of them through this one place.
HttpAgent::HttpAgent(ClientTestSettings test, HttpAgentTimeouts timeouts)
    : test_(with_program_test_settings(std::move(test))), timeouts_(timeouts), pool_(std::make_shared<Pool>()) {
  if (test_.extra_ca_file) {
    // One readable certificate is enough; a file that cannot be opened or yields none leaves the
    // list empty, and ca_error then fails the requests.
    BIO* bio = curl::loaded() && tls() ? tls()->bio_new_file(test_.extra_ca_file->c_str(), "r") : nullptr;
    if (bio) {
      while (X509* c = tls()->pem_read_bio_x509(bio, nullptr, nullptr, nullptr)) pool_->extra_ca.push_back(c);
      tls()->bio_free(bio);
    }
    if (pool_->extra_ca.empty())
      pool_->ca_error = "could not read the CA certificate file " + test_.extra_ca_file->string();
  }
}

HttpAgent::~HttpAgent() = default;

// The response takes the time-outs and abort flag as they are now and shares the pool, so it may
// outlive the agent. On failure it is destroyed here, which returns its multi handle to the pool.
AiResult<std::unique_ptr<HttpResponse>> HttpAgent::send(HttpRequest request) {
  auto response = std::make_unique<CurlResponse>(pool_, timeouts_, abort_);
  if (auto r = response->start(std::move(request), test_); !r) return ai_fail(r.error());
  return std::unique_ptr<HttpResponse>(std::move(response));
}

}  // namespace kelvra
