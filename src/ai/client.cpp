/*
 * Resolves the AI settings into a client with a fresh HTTP agent, and derives the thinking member
 * and base URL for its requests.
 */
#include "ai/client.h"

#include "base/log.h"

namespace kelvra {

AiClient build_ai_client(const AiSettings& settings, ClientTestSettings test) {
  AiClient client{provider_config_from_profile(settings), std::make_shared<HttpAgent>(std::move(test))};
  // Done before the client is handed out, so the log knows the key before a request can use it; an
  // empty key is skipped.
  if (!client.config.api_key.empty()) log::register_secret(client.config.api_key);
  return client;
}

bool thinking_mode(const ProviderConfig& config) {
  return config.kind == ProviderKind::DeepSeek && config.thinking.value_or(true);
}

std::optional<std::string_view> thinking_member(ProviderKind kind, std::optional<bool> thinking) {
  if (kind != ProviderKind::DeepSeek || !thinking) return std::nullopt;
  return *thinking ? R"({"type":"enabled"})" : R"({"type":"disabled"})";
}

std::string request_base_url(const ProviderConfig& config) {
  return config.base_url ? *config.base_url : std::string(kDeepSeekEndpoint);
}

}  // namespace kelvra
