#include "ai/blocking.h"

#include "ai/json_util.h"
#include "ai/request_common.h"
#include "base/json.h"
#include "base/text.h"

namespace kelvra {

AiResult<std::string> read_body_capped(BodyReader& body) {
  std::string out;
  char scratch[4096];
  std::size_t total = 0;
  while (true) {
    auto n = body.read(scratch, sizeof scratch);
    if (!n) return ai_fail(AiError::http("读取响应失败: " + n.error()));
    if (*n == 0) break;
    total += *n;
    if (total > kMaxResponseBody) return ai_fail(AiError::http("响应体超过 10MB 限制"));
    out.append(scratch, *n);
  }
  // Where the first ill-formed sequence starts.
  for (std::size_t i = 0; i < out.size();) {
    if (static_cast<unsigned char>(out[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    std::size_t len = utf8_decode(out, i, cp);
    if (len == 0)
      return ai_fail(AiError::parse("UTF-8 解码失败: invalid utf-8 sequence from index " + std::to_string(i)));
    i += len;
  }
  return out;
}

AiResult<std::string> chat_completion_blocking(const AiClient& client, std::string_view prompt,
                                               std::uint32_t max_tokens, bool thinking_off) {
  const std::string& key = client.config.api_key;
  auto failed = [&](AiError e) { return ai_fail(ai_detail::without_key(std::move(e), key)); };

  std::string base = request_base_url(client.config);
  auto approved = ai_detail::admit_request(client, base, ai_detail::KeyCheck::BetweenGuardSteps);
  if (!approved) return failed(approved.error());

  // Keys in byte order: max_tokens, messages, model, thinking.
  std::string body = "{\"max_tokens\":" + std::to_string(max_tokens) + ",\"messages\":[{\"content\":";
  json::write_string(body, prompt);
  body += ",\"role\":\"user\"}],\"model\":";
  json::write_string(body, client.config.model);
  if (thinking_off && client.config.kind == ProviderKind::DeepSeek) body += R"(,"thinking":{"type":"disabled"})";
  body += "}";

  auto response = ai_detail::open_request(client, *approved, base + "/chat/completions", true, std::move(body));
  if (!response) return failed(response.error());
  auto text = read_body_capped(**response);
  if (!text) return failed(text.error());
  if ((*response)->status() != 200) return failed(AiError::api((*response)->status(), truncate_error_body(*text)));

  auto doc = json::parse(*text);
  if (!doc) return failed(AiError::parse(doc.error().message));
  const std::string* content = ai_detail::string_at(*doc, "/choices/0/message/content");
  if (!content || ai_detail::pointer(*doc, "/choices")->type != json::Type::Array)
    return failed(AiError::parse("Unexpected API response structure"));
  return *content;
}

}  // namespace kelvra
