#pragma once
// The request settings of one AI connection and the user's model profiles.
// Kept apart from the rest of the settings so the AI client can include it
// on its own.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvra {

struct AiSettings {
  std::string provider;                  // "deepseek", "kimi"/"moonshot", or a custom name
  std::string api_key;                   // never written to settings.json
  std::optional<std::string> base_url;   // absent: the provider kind's default endpoint
  std::string model;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::uint32_t> max_tokens;
  std::optional<std::uint32_t> max_input_tokens;
  std::optional<std::string> system_prompt;
  std::optional<bool> thinking;
  std::optional<std::string> reasoning_effort;
  std::optional<float> frequency_penalty;
  std::optional<float> presence_penalty;
  std::optional<std::vector<std::string>> stop;
  std::optional<std::string> response_format;
  std::optional<std::string> user_id;
  bool multimodal = false;

  bool operator==(const AiSettings&) const = default;
};

// The single AI block of old settings files, as it reads when the file has none.
AiSettings default_legacy_ai_settings();

struct AiModelProfile {
  std::string id;
  std::string display_name;  // may be empty
  bool enabled = true;
  AiSettings settings;

  bool operator==(const AiModelProfile&) const = default;
};

}  // namespace kelvra
