/*
 * Sends one user message and waits for the whole answer: the request JSON is assembled by hand,
 * fetch_document returns the response text, and the first choice's content is picked out of the
 * parsed document. A failure at any stage ends the call with an AiError. The body reader here
 * bounds the size while reading and settles the encoding only once the body is complete.
 */
#include "ai/blocking.h"

#include "ai/json_util.h"
#include "ai/request_common.h"
#include "base/json.h"
#include "base/text.h"

namespace kelvra {

AiResult<std::string> read_body_capped(BodyReader& body, BodyText text) {
  std::string out;
  char scratch[4096];
  std::size_t total = 0;
  while (true) {
    auto n = body.read(scratch, sizeof scratch);
    if (!n) return ai_fail(AiError::http("读取响应失败: " + n.error()));
    if (*n == 0) break;
    total += *n;
    // Tested before the append, so the buffer never holds more than the limit; a body of exactly
    // 10,485,760 bytes still passes.
    if (total > kMaxResponseBody) return ai_fail(AiError::http("响应体超过 10MB 限制"));
    out.append(scratch, *n);
  }
  if (text == BodyText::Lossy) return utf8_valid(out) ? out : utf8_lossy(out);
  // Where the first ill-formed sequence starts.
  for (std::size_t i = 0; i < out.size();) {
    if (static_cast<unsigned char>(out[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    std::size_t len = utf8_decode(out, i, cp);
    // A length of zero marks an ill-formed sequence. Returning here also keeps the loop from
    // standing still, since i would not advance.
    if (len == 0)
      return ai_fail(AiError::parse("UTF-8 解码失败: invalid utf-8 sequence from index " + std::to_string(i)));
    i += len;
  }
  return out;
}

AiResult<std::string> chat_completion_blocking(const AiClient& client, std::string_view prompt,
                                               std::uint32_t max_tokens, bool thinking_off) {
  // Keys in byte order: max_tokens, messages, model, thinking.
  std::string body = "{\"max_tokens\":" + std::to_string(max_tokens) + ",\"messages\":[{\"content\":";
  json::write_string(body, prompt);
  body += ",\"role\":\"user\"}],\"model\":";
  json::write_string(body, client.config.model);
  // The flag can only turn thinking off; without it the provider decides.
  if (auto member = thinking_member(client.config.kind, thinking_off ? std::optional(false) : std::nullopt)) {
    body += ",\"thinking\":";
    body += *member;
  }
  body += "}";

  auto text = ai_detail::fetch_document(client, "/chat/completions", true, std::move(body));
  if (!text) return text;
  auto doc = json::parse(*text);
  if (!doc) return ai_fail(ai_detail::without_key(AiError::parse(doc.error().message), client.config.api_key));
  const json::Value* choices = ai_detail::pointer(*doc, "/choices");
  const std::string* content = ai_detail::string_at(*doc, "/choices/0/message/content");
  // The order matters: content found below /choices means choices is not null, so it may be
  // dereferenced once the first test has passed. The type test then refuses a choices value that
  // is not an array, even if the longer path led to a string.
  if (!content || choices->type != json::Type::Array)
    return ai_fail(AiError::parse("Unexpected API response structure"));
  return *content;
}

}  // namespace kelvra
