#pragma once
// One AI client: the resolved provider settings with a fresh HTTP agent. A
// client is built per job on the job's own thread and is not shared.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ai/http_agent.h"
#include "settings/ai_settings.h"
#include "settings/provider_config.h"

namespace kelvra {

struct AiClient {
  ProviderConfig config;
  std::shared_ptr<HttpAgent> agent;
};

// Never fails and does no network work. The API key is registered with the
// log so that no log line can show it.
AiClient build_ai_client(const AiSettings& settings, ClientTestSettings test = {});

// DeepSeek with the thinking setting not off (on or unset).
bool thinking_mode(const ProviderConfig& config);

// The "thinking" member of a request body, or nothing: only DeepSeek takes it,
// and only when the setting says on or off. An unset setting sends no member,
// although it counts as thinking mode for sampling and reasoning effort.
std::optional<std::string_view> thinking_member(ProviderKind kind, std::optional<bool> thinking);

// The config's base URL, or the DeepSeek endpoint when it has none.
std::string request_base_url(const ProviderConfig& config);

}  // namespace kelvra
