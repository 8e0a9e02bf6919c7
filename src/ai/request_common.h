#pragma once
// The steps every provider request shares: the "https://" rule, the two
// guard steps with the API-key test in its place, and the guarded exchange.
#include <memory>
#include <string>
#include <string_view>

#include "ai/client.h"

namespace kelvra::ai_detail {

enum class KeyCheck : std::uint8_t {
  AfterGuard,         // the streaming request
  BetweenGuardSteps,  // the blocking request and the model list
};

// Nothing is sent when this fails. Returns what the guard approved.
AiResult<ApprovedHost> admit_request(const AiClient& client, std::string_view base_url, KeyCheck when);

// Sends to `url` (the base URL with its suffix) with the bearer header, and a
// JSON content type for a POST; the connection may only reach the approved addresses.
AiResult<std::unique_ptr<HttpResponse>> open_request(const AiClient& client, const ApprovedHost& approved,
                                                     const std::string& url, bool post, std::string body);

// The whole exchange of a request answered in one document (the blocking
// chat completion, the model list): the body of a 200 answer, or the error,
// with other statuses carrying their cut body. The key never shows in an error.
AiResult<std::string> fetch_document(const AiClient& client, std::string_view suffix, bool post, std::string body);

// The configured key masked in an error's text.
AiError without_key(AiError e, std::string_view api_key);

}  // namespace kelvra::ai_detail
