#pragma once
// The AI model form of the settings page and its list of model profiles,
// all values kept as the user typed them, and the rules that turn them into
// typed settings and save them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/ai_settings.h"
#include "settings/provider_config.h"
#include "settings/settings.h"

namespace kelvra {

// The page's working copy of one model profile.
struct EditableModelProfile {
  std::string id;
  std::string model;
  std::string display_name;
  std::string provider;
  std::string api_key;
  std::string base_url;
  std::string temperature;
  std::string top_p;
  std::string max_tokens;
  std::string max_input_tokens;
  std::string system_prompt;
  std::string reasoning_effort;
  std::string frequency_penalty;
  std::string presence_penalty;
  std::string stop;
  std::string response_format;
  std::string user_id;
  bool enabled = true;
  bool thinking = true;
  bool multimodal = false;

  bool operator==(const EditableModelProfile&) const = default;
};
using ModelFormProfile = EditableModelProfile;

inline constexpr std::uint8_t kNoFocusedField = 255;

// The settings page's state that the model form and the models page share.
// Drawing state (regions, hover, scrolling) belongs to the pages themselves.
struct SettingsPageState {
  // The form's texts, initially those of a new profile.
  std::string provider = "deepseek";
  std::string api_key;
  std::string base_url = std::string(kDeepSeekEndpoint);
  std::string model;
  std::string display_name;
  std::string temperature = "0.7";
  std::string max_tokens = "8192";
  std::string max_input_tokens = "24000";
  std::string system_prompt;
  std::string stop;  // comma-separated stop sequences
  std::string user_id;
  std::string top_p = "1.0";
  std::string reasoning_effort = "high";
  std::string frequency_penalty = "0.0";
  std::string presence_penalty = "0.0";
  std::string response_format = "text";
  std::uint8_t thinking_enabled = 1;  // 0 or 1
  bool multimodal_enabled = false;
  std::uint8_t focused_field = kNoFocusedField;
  bool dev_params_expanded = false;  // the section with penalties, stop, format and user id is open

  std::string status_text;
  // What the form described at its last successful save; the page shows its
  // unsaved-changes notice while build_ai_config_from_form differs from it.
  std::optional<AiSettings> saved_config;

  // The models page: the profiles in display order and the one the form edits.
  std::vector<EditableModelProfile> model_profiles;
  std::optional<std::string> editing_profile_id;
};

// A decimal floating-point number as typed: sign, digits, point, exponent,
// inf or nan, nothing else (no blanks).
std::optional<float> parse_f32(std::string_view text);
// An optional "+" and digits only, at most 4294967295.
std::optional<std::uint32_t> parse_u32(std::string_view text);

// The pieces between commas, trimmed, empty ones dropped, at most the first
// 16; none when no piece is left.
std::optional<std::vector<std::string>> split_stop_sequences(std::string_view text);

// The settings the form's texts and switches describe; a number that does not
// read leaves its field absent. Never fails.
AiSettings build_ai_config_from_form(const SettingsPageState& page);

// Commits the form to the profile it edits, first adding a profile
// ("model-<milliseconds>") when none is bound and the API key or the model
// is filled in.
void ensure_model_profile(SettingsPageState& page);

// Replaces ai_models with the page's profiles and makes the edited one active.
void copy_model_form(const SettingsPageState& page, AppSettings& settings);

// The form's save: commit, copy, save_settings. Success sets the page's
// saved configuration, "✓ 设置已保存", and `status_bar_message` (the window's
// status-bar text) "AI 设置已保存"; failure shows "✗ 保存失败：" and the error.
void save_ai_settings(SettingsPageState& page, AppSettings& settings, std::string& status_bar_message);

// Saves the page's profile list as it is (after an action on a model card);
// shows only a failure.
void apply_model_form_and_save(SettingsPageState& page, AppSettings& settings);

// Removes every profile with this id; unbinds the form when it edited it.
void delete_model_profile(SettingsPageState& page, std::string_view id);
// Flips `enabled` of the first profile with this id.
void toggle_model_profile_enabled(std::vector<EditableModelProfile>& profiles, std::string_view id);

}  // namespace kelvra
