/*
 * Runs an HTTPS server on a loopback port with a CA and leaf certificate generated at
 * construction, so tests can script what a client receives. An acceptor thread gives each
 * connection its own worker, which does the TLS handshake, parses one request, records it, looks
 * up a handler and lets it write raw bytes through a Responder before closing. Routes, captured
 * requests and worker handles share one mutex, while an atomic flag tells the acceptor and any
 * pausing handler to finish. The free functions at the end build response bytes and ready-made
 * handlers to pass to route().
 */
#include "fake_provider.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace kelvra::test {

namespace {

// Prints the OpenSSL error queue as well, then aborts, so callers need no cleanup or error path
// after a failed setup step.
[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "fake provider: %s\n", what);
  ERR_print_errors_fp(stderr);
  std::abort();
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context supplies the certificates that computed values need: "hash" is derived from the
  // subject's public key, and "keyid" is copied from the issuer's subject key identifier. The key
  // must therefore be set before extensions are added, and the CA made before the leaf.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext || !X509_add_ext(cert, ext, -1)) die("certificate extension");
  // X509_add_ext stores its own copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

// A null issuer gives a self-signed CA; otherwise the result is a server certificate signed with
// issuer_key. The caller owns the returned certificate.
X509* make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  X509* cert = X509_new();
  // X.509 versions are stored from zero, so 2 means v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Starting an hour in the past keeps a small clock difference from making the certificate "not
  // yet valid".
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_set_pubkey(cert, key);
  // This points inside the certificate, so adding an entry edits the subject in place, and the
  // self-signed case can copy it as issuer below.
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509* signer = issuer ? issuer : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  if (!issuer) {
    add_ext(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(cert, cert, NID_subject_key_identifier, "hash");
  } else {
    add_ext(cert, issuer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert, issuer, NID_key_usage, "critical,digitalSignature");
    add_ext(cert, issuer, NID_ext_key_usage, "serverAuth");
    add_ext(cert, issuer, NID_subject_alt_name, "DNS:provider.test,DNS:api.deepseek.com,DNS:api.moonshot.cn,DNS:localhost,DNS:updates.test,DNS:downloads.test,IP:127.0.0.1");
    add_ext(cert, issuer, NID_authority_key_identifier, "keyid");
  }
  // Signing comes last because the signature covers every field and extension set above.
  if (!X509_sign(cert, issuer ? issuer_key : key, EVP_sha256())) die("signing");
  return cert;
}

void write_pem(const std::filesystem::path& path, X509* cert) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f || !PEM_write_X509(f, cert)) die("writing the CA file");
  std::fclose(f);
}

}  // namespace

std::optional<std::string> CapturedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // Equal lengths also keep name[i] in range in the loop below.
    if (k.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < k.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return v;
  }
  return std::nullopt;
}

// ---- Responder -----------------------------------------------------------------------

Responder::Responder(SSL* ssl, int fd, const std::atomic<bool>& stopping)
    : ssl_(ssl), fd_(fd), stopping_(stopping) {}

bool Responder::write(std::string_view bytes) {
  if (closed_) return false;
  std::size_t off = 0;
  while (off < bytes.size()) {
    // The 1 MiB cap keeps the length within the int that SSL_write takes; the loop sends the rest.
    int n = SSL_write(ssl_, bytes.data() + off, static_cast<int>(std::min<std::size_t>(bytes.size() - off, 1 << 20)));
    if (n <= 0) {
      // Remembering the failure makes later writes return at once and stops serve() from
      // attempting a TLS shutdown on a broken session.
      closed_ = true;
      return false;
    }
    off += static_cast<std::size_t>(n);
  }
  return true;
}

bool Responder::write_split(std::string_view bytes, const std::vector<std::size_t>& cuts,
                            std::chrono::milliseconds pause_between) {
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    // Cuts that would give an empty piece, go backwards or reach the end are skipped. For "abcdef"
    // with cuts {2, 2, 4, 9} the pieces are "ab", "cd" and "ef".
    if (cut <= from || cut >= bytes.size()) continue;
    if (!write(bytes.substr(from, cut - from))) return false;
    pause(pause_between);
    from = cut;
  }
  return write(bytes.substr(from));
}

void Responder::pause(std::chrono::milliseconds d) {
  // Sleeps at most 20 ms at a time so that stop() is noticed quickly; a 50 ms pause takes about
  // three such sleeps. A zero duration returns without sleeping.
  auto until = std::chrono::steady_clock::now() + d;
  while (!stopping_ && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(d, std::chrono::milliseconds(20)));
}

void Responder::close_abruptly() {
  if (closed_) return;
  // Only the connection is shut down here. The descriptor stays open because serve() still owns it
  // and closes it once the handler returns.
  closed_ = true;
  ::shutdown(fd_, SHUT_RDWR);
}

// ---- FakeProvider ----------------------------------------------------------------------

FakeProvider::FakeProvider() {
  ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test process
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelvra-fake-XXXXXX";
  // mkdtemp replaces the X characters in place, so templ holds the real path afterwards.
  if (!mkdtemp(templ.data())) die("mkdtemp");
  dir_ = templ;
  ca_file_ = dir_ / "ca.pem";
  foreign_ca_file_ = dir_ / "foreign-ca.pem";

  EVP_PKEY* ca_key = EVP_EC_gen("P-256");
  EVP_PKEY* leaf_key = EVP_EC_gen("P-256");
  EVP_PKEY* foreign_key = EVP_EC_gen("P-256");
  if (!ca_key || !leaf_key || !foreign_key) die("key generation");
  X509* ca = make_cert(ca_key, "Kelvra Test CA", nullptr, nullptr, 1);
  X509* leaf = make_cert(leaf_key, "provider.test", ca, ca_key, 2);
  X509* foreign = make_cert(foreign_key, "Kelvra Foreign CA", nullptr, nullptr, 3);
  write_pem(ca_file_, ca);
  write_pem(foreign_ca_file_, foreign);

  ctx_ = SSL_CTX_new(TLS_server_method());
  if (!ctx_ || SSL_CTX_use_certificate(ctx_, leaf) != 1 || SSL_CTX_use_PrivateKey(ctx_, leaf_key) != 1)
    die("server context");
  // The server context holds its own references to the leaf and its key, so all local ones can be
  // released.
  X509_free(ca);
  X509_free(leaf);
  X509_free(foreign);
  EVP_PKEY_free(ca_key);
  EVP_PKEY_free(leaf_key);
  EVP_PKEY_free(foreign_key);

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays 0, which lets the kernel pick a free one; getsockname reads it back below.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
    die("listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, since the loop uses the listening socket and its workers use the TLS context.
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeProvider::~FakeProvider() {
  // Workers create sessions from ctx_, so they must be joined before it is freed.
  stop();
  SSL_CTX_free(ctx_);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void FakeProvider::stop() {
  // Only the first call does the work, so the destructor may follow an explicit stop().
  if (stopping_.exchange(true)) return;
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Once the acceptor has ended, no worker can be added, so the list taken below is complete.
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // Taken out under the lock but joined outside it: a worker needs mutex_ to record its request,
    // and joining while holding it would deadlock.
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
}

void FakeProvider::route(const std::string& target, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[target] = std::move(handler);
}

std::vector<CapturedRequest> FakeProvider::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeProvider::accept_loop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 100 ms timeout makes the loop recheck stopping_ even when nobody connects.
    if (::poll(&p, 1, 100) <= 0) continue;
    int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    // Counts accepted TCP connections, including those whose TLS handshake then fails.
    ++connections_;
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeProvider::serve(int fd) {
  // Ten-second socket timeouts keep a silent client from blocking this worker, and the join in
  // stop(), forever.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  SSL* ssl = SSL_new(ctx_);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    SSL_free(ssl);
    ::close(fd);
    return;
  }
  std::string in;
  char buf[16384];
  std::size_t head_end;
  // Reads until the blank line that ends the headers; bytes past it already belong to the body.
  while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0 || in.size() > (1u << 20)) {
      SSL_free(ssl);
      ::close(fd);
      return;
    }
    in.append(buf, static_cast<std::size_t>(n));
  }
  CapturedRequest req;
  req.head = in.substr(0, head_end + 4);
  std::size_t line_end = in.find("\r\n");
  std::string request_line = in.substr(0, line_end);
  // Splits at the first and last space: in "GET /v1/x HTTP/1.1" these are 3 and 9, giving the
  // target "/v1/x".
  std::size_t sp1 = request_line.find(' '), sp2 = request_line.rfind(' ');
  req.method = request_line.substr(0, sp1);
  req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  // The last header's line break starts at head_end, so stepping past it ends the loop.
  for (std::size_t pos = line_end + 2; pos < head_end;) {
    std::size_t eol = in.find("\r\n", pos);
    std::string line = in.substr(pos, eol - pos);
    std::size_t colon = line.find(':');
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    req.headers.emplace_back(line.substr(0, colon), value);
    pos = eol + 2;
  }
  std::size_t length = 0;
  if (auto cl = req.header("Content-Length")) length = std::stoul(*cl);
  // Without a Content-Length, length stays 0 and the body is just what arrived along with the
  // head.
  req.body = in.substr(head_end + 4);
  while (req.body.size() < length) {
    int n = SSL_read(ssl, buf, sizeof buf);
    // A client that stops early leaves a short body, and the request is still recorded and
    // answered.
    if (n <= 0) break;
    req.body.append(buf, static_cast<std::size_t>(n));
  }
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(req);
    // The query is dropped for the lookup, so "/v1/x?a=1" finds the route "/v1/x", while
    // req.target keeps it.
    std::string path = req.target.substr(0, req.target.find('?'));
    // The handler is copied so it runs without the lock; a slow one does not hold up other
    // connections.
    if (auto it = routes_.find(path); it != routes_.end()) handler = it->second;
  }
  Responder out(ssl, fd, stopping_);
  if (handler) handler(req, out);
  else out.write(http_response(404, "application/json", R"({"error":{"message":"no such route"}})"));
  if (!out.closed()) SSL_shutdown(ssl);
  SSL_free(ssl);
  ::close(fd);
}

// ---- helpers --------------------------------------------------------------------------

std::string http_head(int status, std::string_view content_type, std::optional<std::size_t> content_length,
                      std::string_view extra_headers) {
  std::string h = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  if (!content_type.empty()) h += "Content-Type: " + std::string(content_type) + "\r\n";
  h += "Connection: close\r\n";
  if (content_length) h += "Content-Length: " + std::to_string(*content_length) + "\r\n";
  // Each extra header line must bring its own "\r\n", as none is added here.
  h += extra_headers;
  return h + "\r\n";
}

std::string http_response(int status, std::string_view content_type, std::string_view body,
                          std::string_view extra_headers) {
  return http_head(status, content_type, body.size(), extra_headers) + std::string(body);
}

std::string http_chunk(std::string_view data) {
  char size[32];
  // Chunk sizes are hexadecimal: 26 bytes give "1a", and empty data gives "0\r\n\r\n".
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + std::string(data) + "\r\n";
}

Handler reply_with(std::string response) {
  return [response = std::move(response)](const CapturedRequest&, Responder& out) { out.write(response); };
}

Handler stream_with(std::string body, std::vector<std::size_t> cuts, std::chrono::milliseconds pause) {
  return [body = std::move(body), cuts = std::move(cuts), pause](const CapturedRequest&, Responder& out) {
    if (out.write(http_head(200, "text/event-stream", std::nullopt))) out.write_split(body, cuts, pause);
  };
}

Handler stalls_unless(std::string quick_marker, std::string first, std::chrono::milliseconds pause, std::string late,
                      std::string quick) {
  // Captures by copy because the handler outlives this call and runs on worker threads.
  return [=](const CapturedRequest& req, Responder& out) {
    if (!out.write(http_head(200, "text/event-stream", std::nullopt))) return;
    // An empty marker is found in any body, so every request would then get the quick answer.
    if (req.body.find(quick_marker) != std::string::npos) {
      out.write(quick);
      return;
    }
    if (!first.empty()) out.write(first);
    out.pause(pause);
    if (!late.empty()) out.write(late);
  };
}

std::string sse_data(std::string_view json) { return "data: " + std::string(json) + "\n\n"; }

namespace {
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Quotes and backslashes get a backslash before being copied below, while a newline is
    // replaced by the two characters \n.
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}
}  // namespace

std::string delta_json(std::string_view content, std::string_view reasoning) {
  std::string delta;
  if (!reasoning.empty()) delta += "\"reasoning_content\":" + quoted(reasoning);
  // The comma is needed only after reasoning: "a" and "hi" give
  // "reasoning_content":"a","content":"hi". With both empty, delta is an empty object.
  if (!content.empty()) delta += std::string(delta.empty() ? "" : ",") + "\"content\":" + quoted(content);
  return R"({"choices":[{"index":0,"delta":{)" + delta + "}}]}";
}

}  // namespace kelvra::test
