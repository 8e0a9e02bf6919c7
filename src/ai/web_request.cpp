/*
 * Runs an HTTPS exchange as a loop of hops, each with a new agent, its own address checks and
 * whatever time the earlier hops left. Opening stops at the response head; the full request is
 * built on it and adds the capped body read. A failure at any step ends the exchange with that
 * step's error.
 */
#include "ai/web_request.h"

#include <algorithm>

#include "ai/address_guard.h"
#include "ai/blocking.h"

namespace kelvra {

namespace {

using Clock = std::chrono::steady_clock;

bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One hop: the guard's checks for this address, then the exchange up to the
// response head.
AiResult<std::unique_ptr<HttpResponse>> send_once(const WebRequest& request, const std::string& url, bool post,
                                                  std::chrono::milliseconds left) {
  if (!url.starts_with("https://")) return ai_fail(AiError::config("只允许 HTTPS 地址: " + url));
  HttpAgentTimeouts timeouts;
  // Connecting gets the agent's default limit or the time left, whichever is shorter, so one slow
  // connect can't outlast the deadline.
  timeouts.connect = std::min(timeouts.connect, left);
  timeouts.read = left;
  timeouts.total = left;
  HttpAgent agent(request.test, timeouts);
  // The guard resolves with the agent's settings, the ones its connection uses.
  const Resolver& resolver = agent.test().resolver;
  if (auto r = check_metadata_host(url, resolver); !r) return ai_fail(r.error());
  auto approved = check_resolved_addresses(url, resolver);
  if (!approved) return ai_fail(approved.error());
  auto parsed = parse_provider_url(url);
  if (!parsed) return ai_fail(AiError::config("无效的 URL: " + parsed.error().description));

  agent.set_abort(request.abort);
  HttpRequest req;
  req.post = post;
  req.url = std::move(*parsed);
  req.headers = request.headers;
  if (post) req.body = request.body;
  // Pinning ties the connection to the addresses just checked; a second lookup could give
  // different ones. A literal address has no list pinned.
  if (!approved->literal) req.pinned = approved->addresses;
  return agent.send(std::move(req));
}

}  // namespace

AiResult<OpenedWebResponse> web_request_open(const WebRequest& request) {
  // Fixed once, before the first hop: with 8000 ms and 3000 spent, the next hop gets 5000.
  const auto end = Clock::now() + request.deadline;
  std::string url = request.url;
  bool post = request.post;
  for (int hop = 0;; ++hop) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    // The cast drops fractions, so under 1 ms left already counts as a timeout.
    if (left <= std::chrono::milliseconds(0)) return ai_fail(AiError::http("请求超时: " + url));
    auto response = send_once(request, url, post, left);
    if (!response) return ai_fail(response.error());
    const auto status = (*response)->status();
    // With max_redirects 2, hops 0 and 1 may be followed and a third redirect is returned as the
    // answer. So is a redirect without a target.
    if (is_redirect(status) && hop < request.max_redirects && !(*response)->redirect_url().empty()) {
      url = (*response)->redirect_url();
      // A 303 turns the request into a GET; the others repeat it as it was.
      if (status == 303) post = false;
      continue;
    }
    return OpenedWebResponse{std::move(*response), std::move(url)};
  }
}

AiResult<WebResponse> web_request(const WebRequest& request) {
  auto opened = web_request_open(request);
  if (!opened) return ai_fail(opened.error());
  auto body = read_body_capped(*opened->response, request.lossy_text ? BodyText::Lossy : BodyText::Strict);
  if (!body) return ai_fail(body.error());
  return WebResponse{opened->response->status(), std::move(*body), std::move(opened->final_url)};
}

}  // namespace kelvra
