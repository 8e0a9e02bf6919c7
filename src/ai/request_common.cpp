/*
 * Takes a provider request from its base URL to a response, and for single-document answers on to
 * the body. admit_request has to run first: open_request needs the ApprovedHost it returns,
 * compares the final URL with it and pins the connection to its addresses. fetch_document runs the
 * whole chain and masks the key in each error it returns; a caller that uses the two steps
 * directly must do that masking itself.
 */
#include "ai/request_common.h"

#include "ai/blocking.h"
#include "ai/redact.h"

namespace kelvra::ai_detail {

namespace {

// Tab and bytes from 0x80 up pass; the other control bytes and DEL are refused.
AiResult<void> check_key(const std::string& key) {
  if (key.empty()) return ai_fail(AiError::config("API Key 未设置"));
  // A line break in the key would let it write further request headers.
  for (unsigned char c : key)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return ai_fail(AiError::config("API Key 含有无效字符"));
  return {};
}

}  // namespace

// The key is tested before success under either order; `when` decides which error wins if both the
// key and the resolved addresses are bad.
AiResult<ApprovedHost> admit_request(const AiClient& client, std::string_view base_url, KeyCheck when) {
  if (!base_url.starts_with("https://"))
    return ai_fail(AiError::config("API base URL 必须使用 HTTPS: " + std::string(base_url)));
  const Resolver& resolver = client.agent->test().resolver;
  if (auto r = check_metadata_host(base_url, resolver); !r) return ai_fail(r.error());
  if (when == KeyCheck::BetweenGuardSteps)
    if (auto r = check_key(client.config.api_key); !r) return ai_fail(r.error());
  auto approved = check_resolved_addresses(base_url, resolver);
  if (!approved) return approved;
  if (when == KeyCheck::AfterGuard)
    if (auto r = check_key(client.config.api_key); !r) return ai_fail(r.error());
  return approved;
}

AiResult<std::unique_ptr<HttpResponse>> open_request(const AiClient& client, const ApprovedHost& approved,
                                                     const std::string& url, bool post, std::string body) {
  auto parsed = parse_provider_url(url);
  // Joining a suffix never moves the host, but the connection must go where the guard looked.
  if (!parsed || parsed->host != approved.host || parsed->port != approved.port)
    return ai_fail(AiError::config("无效的 URL: " + (parsed ? std::string("host changed by the request path")
                                                            : parsed.error().description)));
  HttpRequest req;
  req.post = post;
  req.url = std::move(*parsed);
  req.headers.push_back("Authorization: Bearer " + client.config.api_key);
  if (post) req.headers.push_back("Content-Type: application/json");
  req.body = std::move(body);
  // Pinning a named host to the approved addresses keeps a later lookup with a different answer
  // from moving the connection.
  if (!approved.literal) req.pinned = approved.addresses;
  return client.agent->send(std::move(req));
}

AiResult<std::string> fetch_document(const AiClient& client, std::string_view suffix, bool post, std::string body) {
  auto failed = [&](AiError e) { return ai_fail(without_key(std::move(e), client.config.api_key)); };
  std::string base = request_base_url(client.config);
  auto approved = admit_request(client, base, KeyCheck::BetweenGuardSteps);
  if (!approved) return failed(approved.error());
  auto response = open_request(client, *approved, base + std::string(suffix), post, std::move(body));
  if (!response) return failed(response.error());
  // The body is read before the status is tested because a non-200 error quotes it.
  auto text = read_body_capped(**response);
  if (!text) return failed(text.error());
  if ((*response)->status() != 200) return failed(AiError::api((*response)->status(), truncate_error_body(*text)));
  return text;
}

AiError without_key(AiError e, std::string_view api_key) {
  e.text = mask_secret(e.text, api_key);
  return e;
}

}  // namespace kelvra::ai_detail
