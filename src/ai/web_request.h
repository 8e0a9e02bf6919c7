#pragma once
// One guarded HTTPS exchange for the editor's own services (vulnerability
// database, endpoint probes, updates): the address guard's two steps, the
// approved addresses pinned, certificates checked, no proxy, an overall
// deadline and the 10 MiB body cap. Redirects are followed only when the
// caller allows some, and each hop passes the same checks as the first
// address (HTTPS only, guard, pinned addresses); a 3xx beyond the allowance
// is returned as it is.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ai/ai_error.h"
#include "ai/http_agent.h"

namespace kelvra {

struct WebRequest {
  bool post = false;
  std::string url;  // must begin with "https://"
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // POST only
  std::chrono::milliseconds deadline{8000};  // the whole exchange, every hop included
  int max_redirects = 0;
  // Once set, the exchange ends with an error within about a second.
  std::shared_ptr<const std::atomic<bool>> abort;
  ClientTestSettings test;
  // A body that is not UTF-8 is read with U+FFFD in place of the bad bytes
  // instead of failing the exchange.
  bool lossy_text = false;
};

struct WebResponse {
  std::uint16_t status = 0;
  std::string body;  // UTF-8 text
  std::string final_url;  // the address that gave this answer
};

// An answer whose body has not been read yet, for bodies too big to hold.
struct OpenedWebResponse {
  std::unique_ptr<HttpResponse> response;
  std::string final_url;  // the address that gave this answer
};

// The same exchange as web_request, up to the response head of the last hop;
// the caller reads the body itself, with no cap.
AiResult<OpenedWebResponse> web_request_open(const WebRequest& request);

// Any status is an answer; errors are for what kept one from arriving (the
// guard's refusal as Config, transport and TLS failures as Http, a body that
// is too big or, unless `lossy_text` is set, not UTF-8).
AiResult<WebResponse> web_request(const WebRequest& request);

}  // namespace kelvra
