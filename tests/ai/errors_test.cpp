// Error texts, credential masking and the diagnostic reports of the chat worker.
#include <gtest/gtest.h>

#include "ai/ai_error.h"
#include "ai/chat_worker.h"
#include "ai/redact.h"

namespace kelvra {
namespace {

// Compares error texts with exact expected strings, without a server or shared state. An AiError
// becomes either a short text for the user or a technical one; bodies are cut and credentials
// masked on the way, and the two report functions build the long chat message from the result.
// Because whole strings are compared, a change of wording, order or line breaks in those functions
// has to be made here as well.
TEST(AiErrorText, UserAndTechnicalTexts) {
  // The user text hides the detail of network and parse errors but passes a configuration text
  // through. Statuses 401, 402, 429 and 503 have their own wording; 418 and 502 show the general
  // one.
  struct Case {
    AiError error;
    std::string user;
    std::string technical;
  } cases[] = {
      {AiError::http("connect refused"), "网络请求失败，请检查网络连接", "HTTP error: connect refused"},
      {AiError::parse("expected value at line 1 column 1"), "API 响应解析失败",
       "Parse error: expected value at line 1 column 1"},
      {AiError::config("API Key 未设置"), "API Key 未设置", "Config error: API Key 未设置"},
      {AiError::api(401, "{}"), "HTTP 401: API Key 无效或已过期，请到设置页重新填写", "API error 401: {}"},
      {AiError::api(402, "x"), "HTTP 402: 账户余额不足，请到提供商官网充值", "API error 402: x"},
      {AiError::api(429, ""), "HTTP 429: 请求速率超限（TPM/RPM 达到上限），请稍后重试", "API error 429: "},
      {AiError::api(503, "busy"), "HTTP 503: API 服务器负载过高（服务器繁忙），请稍后重试", "API error 503: busy"},
      {AiError::api(418, "teapot"), "HTTP 418: API 请求失败", "API error 418: teapot"},
      {AiError::api(502, "bad gateway"), "HTTP 502: API 请求失败", "API error 502: bad gateway"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_to_user_text(c.error), c.user);
    EXPECT_EQ(display_ai_error(c.error), c.technical);
  }
}

TEST(AiErrorText, ErrorBodyCutOnCharacterBoundary) {
  // The limit of 200 bytes is inclusive: 200 stay untouched, and byte 201 brings the cut and the
  // mark.
  EXPECT_EQ(truncate_error_body(std::string(200, 'a')), std::string(200, 'a'));
  EXPECT_EQ(truncate_error_body(std::string(201, 'a')), std::string(200, 'a') + "...(已截断)");
  std::string chinese;
  for (int i = 0; i < 67; ++i) chinese += "错";  // 201 bytes; byte 200 is inside the 67th character
  // Each character takes 3 bytes, so 66 of them fill 198; the 67th would end at 201 and is dropped
  // whole.
  EXPECT_EQ(truncate_error_body(chinese), chinese.substr(0, 198) + "...(已截断)");
  // The leading "a" shifts the 67th character to offset 199, so 199 bytes remain instead of 198.
  std::string shifted = "a" + chinese;  // byte 200 starts a character: 199 bytes + the cut
  EXPECT_EQ(truncate_error_body(shifted), shifted.substr(0, 199) + "...(已截断)");
}

TEST(RedactSecrets, Table) {
  std::string three_byte_600;
  for (int i = 0; i < 200; ++i) three_byte_600 += "密";
  // A Bearer token ends at white space, and a second space after the word means no token, though
  // the search goes on. The two header names match in any case and mask to the end of the line; in
  // the JSON row that begins at the quote after the name. The 500-byte cap keeps 166 characters of
  // 3 bytes, 498 in all.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain text with no credentials", "plain text with no credentials"},
      {"Bearer  skipped, Bearer tok1", "Bearer  skipped, Bearer [REDACTED]"},
      {"a Bearer t1 and Bearer t2\tend", "a Bearer [REDACTED] and Bearer [REDACTED]\tend"},
      {"ends with Bearer ", "ends with Bearer "},
      {"Bearer tok\u3000after", "Bearer [REDACTED]\u3000after"},  // ideographic space ends the token
      {"X-API-KEY=abc123", "X-API-KEY=[REDACTED]"},
      {"x-api-key: \tv1\nnext line", "x-api-key: \t[REDACTED]\nnext line"},
      {R"({"x-api-key":"abc","n":1})", R"({"x-api-key[REDACTED])"},
      {"Authorization: Bearer sk-1\r\nHost: a", "Authorization: [REDACTED]\r\nHost: a"},
      {"错误 authorization: tok", "错误 authorization: [REDACTED]"},
      {"authorization:", "authorization:"},
      {three_byte_600, three_byte_600.substr(0, 498) + "..."},
      {std::string(500, 'x'), std::string(500, 'x')},
      {std::string(501, 'x'), std::string(500, 'x') + "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.in), c.out) << c.in;
}

TEST(RedactSecrets, ConfiguredKeyMasked) {
  // Every occurrence is replaced. An empty secret has to be left out, since it would match at
  // every position.
  EXPECT_EQ(mask_secret("key sk-abcdef echoed: sk-abcdef", "sk-abcdef"), "key [REDACTED] echoed: [REDACTED]");
  EXPECT_EQ(mask_secret("abc abc", "abc"), "abc abc");  // too short to mask safely
  EXPECT_EQ(mask_secret("anything", ""), "anything");
}

TEST(ChatReports, StartFailureForApiStatus) {
  EXPECT_EQ(start_failure_report(AiError::api(402, "no money")),
            "[API 错误 402] 账户余额不足\n\n"
            "🔍 错误详情:\n"
            "• HTTP 状态码: 402\n"
            "• 错误信息: no money\n\n"
            "📊 诊断分析:\n"
            "• 账户余额不足\n\n"
            "💡 建议:\n"
            "1. 到 API 提供商官网充值\n"
            "2. 检查账户余额\n"
            "3. 考虑使用其他模型或提供商\n"
            "\n⚠️ 此错误为永久性错误，请检查配置后重试\n");
  std::string r429 = start_failure_report(AiError::api(429, ""));
  EXPECT_TRUE(r429.starts_with("[API 错误 429] 请求速率超限\n\n"));
  EXPECT_TRUE(r429.ends_with("3. 考虑升级 API 套餐\n\n♻️ 此错误为暂时性错误，系统稍后可能自动重试\n"));
  // Checking the very end of the report shows that these statuses get neither the permanent note
  // of 402 nor the temporary one of 429.
  for (std::uint16_t status : {418, 502}) {
    std::string r = start_failure_report(AiError::api(status, "b"));
    EXPECT_TRUE(r.starts_with("[API 错误 " + std::to_string(status) + "] API 请求失败\n\n")) << r;
    EXPECT_TRUE(r.ends_with("• API 请求失败\n\n💡 建议:\n1. 检查请求参数\n2. 查看 API 文档\n3. 联系 API 提供商支持\n")) << r;
  }
}

TEST(ChatReports, StartFailureForOtherKinds) {
  EXPECT_EQ(start_failure_report(AiError::config("API Key 未设置")),
            "[配置错误] AI 配置无效\n\n"
            "🔍 错误详情:\n"
            "• 错误信息: API Key 未设置\n\n"
            "📊 诊断分析:\n"
            "• AI 配置参数无效或缺失\n\n"
            "💡 建议:\n"
            "1. 检查设置 → AI 配置\n"
            "2. 确认所有必填字段已填写\n"
            "3. 验证 API Key 和模型名称正确\n");
  EXPECT_TRUE(start_failure_report(AiError::http("x")).starts_with("[HTTP 错误] 网络请求失败\n\n"));
  EXPECT_TRUE(start_failure_report(AiError::parse("x")).starts_with("[解析错误] 响应数据格式错误\n\n"));
}

TEST(ChatReports, StreamErrorClassification) {
  // The rows that fit two classes fix the order of the tests: "timeout after 429" is a network
  // error, not a rate limit, and DNS is named before SSL. Upper and lower case count the same, and
  // a bare 504 inside JSON is enough for a server error.
  struct Case {
    std::string text, title, first_diagnosis;
  } cases[] = {
      {"connection reset by peer", "[网络错误] 无法连接到 API 服务器\n\n", "• 网络连接失败\n"},
      {"dns and ssl both", "[网络错误] 无法连接到 API 服务器\n\n", "• DNS 解析失败：无法解析 API 服务器域名\n"},
      {"SSL certificate problem", "[网络错误] 无法连接到 API 服务器\n\n", "• SSL/TLS 证书验证失败\n"},
      {"timeout after 429", "[网络错误] 无法连接到 API 服务器\n\n", "• 连接超时：服务器未在预期时间内响应\n"},
      {"HTTP 401 UNAUTHORIZED", "[认证错误] API Key 验证失败\n\n", "• API Key 无效、过期或权限不足\n"},
      {"Rate Limit reached", "[速率限制] 请求过于频繁\n\n", "• 已达到 API 请求速率限制（TPM/RPM）\n"},
      {"API error: {\"code\":504}", "[服务器错误] API 服务器内部错误\n\n", "• API 服务器遇到内部错误或正在维护\n"},
      {"something odd", "[API 错误] 请求失败\n\n", "• API 服务器返回错误响应\n"},
  };
  for (const auto& c : cases) {
    std::string r = stream_error_report(c.text);
    EXPECT_TRUE(r.starts_with(c.title + "🔍 错误详情:\n• 错误信息: ")) << r;
    EXPECT_NE(r.find("📊 诊断分析:\n" + c.first_diagnosis), std::string::npos) << r;
    // A stream error report carries neither closing note, whichever class it falls in.
    EXPECT_EQ(r.find("⚠️"), std::string::npos);
    EXPECT_EQ(r.find("♻️"), std::string::npos);
  }
}

TEST(ChatReports, DetailIsRedactedCappedAndKeyFree) {
  std::string r = stream_error_report(std::string(2000, 'z'));
  EXPECT_NE(r.find("• 错误信息: " + std::string(500, 'z') + "...\n\n"), std::string::npos);
  // No header name or Bearer stands before this key, so it is masked through the second argument,
  // the configured key.
  std::string echoed = start_failure_report(AiError::api(401, R"({"error":"bad key sk-live-123456"})"), "sk-live-123456");
  EXPECT_EQ(echoed.find("sk-live-123456"), std::string::npos);
  EXPECT_NE(echoed.find("bad key [REDACTED]"), std::string::npos);
  EXPECT_NE(stream_error_report("Authorization: Bearer abc").find("Authorization: [REDACTED]"), std::string::npos);
}

}  // namespace
}  // namespace kelvra
