#pragma once
// The resolved settings of one AI client: the provider kind decided from the
// provider's name, with the kind's endpoint and model filling what the
// settings leave open.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/ai_settings.h"

namespace kelvra {

enum class ProviderKind : std::uint8_t { DeepSeek = 0, Moonshot = 1, Custom = 2 };

struct ProviderConfig {
  std::string api_key;
  std::string model;
  std::optional<std::string> base_url;
  std::optional<std::string> system_prompt;
  std::optional<std::string> reasoning_effort;
  std::optional<std::vector<std::string>> stop;
  std::optional<std::string> response_format;
  std::optional<std::string> user_id;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> frequency_penalty;
  std::optional<float> presence_penalty;
  bool multimodal = false;
  ProviderKind kind = ProviderKind::Custom;
  std::optional<bool> thinking;

  bool operator==(const ProviderConfig&) const = default;
};

inline constexpr std::string_view kDeepSeekEndpoint = "https://api.deepseek.com/v1";
inline constexpr std::string_view kMoonshotEndpoint = "https://api.moonshot.cn/v1";

// "deepseek" -> DeepSeek, "moonshot" or "kimi" -> Moonshot, compared after
// lower-casing; every other name (the empty one too) -> Custom.
ProviderKind provider_kind_from_name(std::string_view name);

// The endpoint used when the settings give no base URL (none for Custom).
std::optional<std::string_view> default_endpoint(ProviderKind kind);
// The model used when the settings' model is empty (empty for Custom).
std::string_view default_model(ProviderKind kind);
// The models the settings pages offer for a kind when no fetched list applies.
std::span<const std::string_view> builtin_models(ProviderKind kind);

// Never fails; the settings are copied, not changed.
ProviderConfig provider_config_from_profile(const AiSettings& settings);

}  // namespace kelvra
