/*
 * Maps a provider's name to a kind and fills the gaps in a profile's settings with that kind's
 * defaults. The kind is worked out first, because the endpoint, the model and the list of built-in
 * models all depend on it. A name that is not recognised is no error: it becomes the custom kind,
 * which has no defaults, so its endpoint and model must come from the profile.
 */
#include "settings/provider_config.h"

#include <array>

#include "base/text.h"

namespace kelvra {

namespace {

// Whether `name` lower-cases to the ASCII word `lower`. Besides A-Z the only
// character whose lower-case form is a plain ASCII letter is the Kelvin sign
// (U+212A -> "k"), so full Unicode lower-casing reduces to this for our words.
bool lowercases_to(std::string_view name, std::string_view lower) {
  // Decodes `name` one character at a time while `lower` advances by bytes, since the Kelvin sign
  // takes three bytes: "Kimi" spelled with it has six bytes and still matches.
  std::size_t pos = 0;
  for (char want : lower) {
    if (pos >= name.size()) return false;
    char32_t cp;
    std::size_t len = utf8_decode(name, pos, cp);
    // A length of zero means nothing could be decoded, which counts as no match.
    if (len == 0) return false;
    pos += len;
    if (cp >= 'A' && cp <= 'Z') cp = cp - 'A' + 'a';
    else if (cp == U'\u212A') cp = 'k';
    if (cp != static_cast<char32_t>(want)) return false;
  }
  // Leftover characters mean a longer name, so "deepseek2" does not match.
  return pos == name.size();
}

// The first entry of each array is also the default model, so reordering changes what a profile
// with an empty model uses.
constexpr std::array<std::string_view, 3> kDeepSeekModels{"deepseek-v4-pro", "deepseek-v4-flash",
                                                          "deepseek-v4-flash-vision-exp"};
constexpr std::array<std::string_view, 4> kMoonshotModels{"moonshot-v1-8k", "moonshot-v1-32k",
                                                          "moonshot-v1-128k", "kimi-latest"};

}  // namespace

// An empty name matches no word and gives the custom kind.
ProviderKind provider_kind_from_name(std::string_view name) {
  if (lowercases_to(name, "deepseek")) return ProviderKind::DeepSeek;
  if (lowercases_to(name, "moonshot") || lowercases_to(name, "kimi")) return ProviderKind::Moonshot;
  return ProviderKind::Custom;
}

std::optional<std::string_view> default_endpoint(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::DeepSeek: return kDeepSeekEndpoint;
    case ProviderKind::Moonshot: return kMoonshotEndpoint;
    case ProviderKind::Custom: break;
  }
  return std::nullopt;
}

std::string_view default_model(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::DeepSeek: return kDeepSeekModels[0];
    case ProviderKind::Moonshot: return kMoonshotModels[0];
    case ProviderKind::Custom: break;
  }
  return {};
}

// The span refers to constant arrays that live as long as the program, so callers may keep it.
std::span<const std::string_view> builtin_models(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::DeepSeek: return kDeepSeekModels;
    case ProviderKind::Moonshot: return kMoonshotModels;
    case ProviderKind::Custom: break;
  }
  return {};
}

ProviderConfig provider_config_from_profile(const AiSettings& s) {
  ProviderConfig c;
  c.kind = provider_kind_from_name(s.provider);
  c.api_key = s.api_key;
  // For a custom provider the default is empty too, so the model stays empty.
  c.model = s.model.empty() ? std::string(default_model(c.kind)) : s.model;
  // A present base URL is kept even when empty: the request refuses it later.
  if (s.base_url) c.base_url = s.base_url;
  else if (auto endpoint = default_endpoint(c.kind)) c.base_url = std::string(*endpoint);
  c.system_prompt = s.system_prompt;
  c.reasoning_effort = s.reasoning_effort;
  c.stop = s.stop;
  c.response_format = s.response_format;
  c.user_id = s.user_id;
  c.temperature = s.temperature;
  c.top_p = s.top_p;
  c.max_tokens = s.max_tokens;
  c.frequency_penalty = s.frequency_penalty;
  c.presence_penalty = s.presence_penalty;
  c.multimodal = s.multimodal;
  c.thinking = s.thinking;
  return c;
}

}  // namespace kelvra
