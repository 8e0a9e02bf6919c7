#include "ai/web_request.h"

#include <algorithm>

#include "ai/address_guard.h"
#include "ai/blocking.h"

namespace kelvra {

AiResult<WebResponse> web_request(const WebRequest& request) {
  if (!request.url.starts_with("https://")) return ai_fail(AiError::config("只允许 HTTPS 地址: " + request.url));
  if (auto r = check_metadata_host(request.url, request.test.resolver); !r) return ai_fail(r.error());
  auto approved = check_resolved_addresses(request.url, request.test.resolver);
  if (!approved) return ai_fail(approved.error());
  auto parsed = parse_provider_url(request.url);
  if (!parsed) return ai_fail(AiError::config("无效的 URL: " + parsed.error().description));

  HttpAgentTimeouts timeouts;
  timeouts.connect = std::min(timeouts.connect, request.deadline);
  timeouts.read = request.deadline;
  timeouts.total = request.deadline;
  HttpAgent agent(request.test, timeouts);
  HttpRequest req;
  req.post = request.post;
  req.url = std::move(*parsed);
  req.headers = request.headers;
  req.body = request.body;
  if (!approved->literal) req.pinned = approved->addresses;
  auto response = agent.send(std::move(req));
  if (!response) return ai_fail(response.error());
  auto body = read_body_capped(**response);
  if (!body) return ai_fail(body.error());
  return WebResponse{(*response)->status(), std::move(*body)};
}

}  // namespace kelvra
