/*
 * Renders an AiError for two readers: a technical line that keeps the payload, and a Chinese
 * sentence for the user that drops it in some cases. For an API failure the user's sentence is
 * chosen from the status code alone, so the response body appears only in the technical line.
 */
#include "ai/ai_error.h"

#include "ai/curl_api.h"
#include "base/text.h"

namespace kelvra {

std::string display_ai_error(const AiError& e) {
  // Each kind returns from its own case; the return after the switch serves only a value outside
  // the enum.
  switch (e.kind) {
    case AiErrorKind::Http: return "HTTP error: " + e.text;
    case AiErrorKind::Parse: return "Parse error: " + e.text;
    case AiErrorKind::Config: return "Config error: " + e.text;
    case AiErrorKind::Api: return "API error " + std::to_string(e.status) + ": " + e.text;
  }
  return e.text;
}

namespace {

std::string_view status_sentence(std::uint16_t status) {
  switch (status) {
    case 400: return "请求体格式错误，请检查模型名和参数设置";
    case 401: return "API Key 无效或已过期，请到设置页重新填写";
    case 402: return "账户余额不足，请到提供商官网充值";
    case 403: return "API Key 权限不足，请检查模型访问权限";
    case 404: return "请求的资源不存在，请检查 Base URL 和模型名";
    case 422: return "参数错误，请检查 temperature/max_tokens 等参数范围";
    case 429: return "请求速率超限（TPM/RPM 达到上限），请稍后重试";
    case 500: return "API 服务器内部故障，请稍后重试";
    case 503: return "API 服务器负载过高（服务器繁忙），请稍后重试";
    default: return "API 请求失败";
  }
}

}  // namespace

std::string error_to_user_text(const AiError& e) {
  switch (e.kind) {
    // Advice to check the connection would mislead when the network library itself is not loaded,
    // so the payload is shown instead.
    case AiErrorKind::Http: return curl::loaded() ? "网络请求失败，请检查网络连接" : e.text;
    case AiErrorKind::Parse: return "API 响应解析失败";
    case AiErrorKind::Config: return e.text;
    case AiErrorKind::Api:
      return "HTTP " + std::to_string(e.status) + ": " + std::string(status_sentence(e.status));
  }
  return e.text;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // Byte max_bytes is the first one left out; back up to the start of its character.
  std::size_t cut = utf8_char_start(text, max_bytes);
  return text.substr(0, cut);
}

std::string truncate_error_body(std::string_view body) {
  if (body.size() <= 200) return std::string(body);
  // The marker comes on top of the 200 bytes. For 67 three-byte characters (201 bytes) byte 200
  // lies inside the last one, so the cut falls at 198 and 66 characters remain.
  return std::string(utf8_prefix(body, 200)) + "...(已截断)";
}

}  // namespace kelvra
