#pragma once
// The AI model form's controls: defaults, provider and model choices, typing,
// sliders, loading a profile, the unsaved-changes test and the focus order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/settings_pages/page_state.h"

namespace kelvra {

struct ProviderChoice {
  std::string_view id;
  std::string_view label;
  std::string_view base_url;  // set on selection
};
inline constexpr ProviderChoice kProviderChoices[] = {
    {"deepseek", "DeepSeek", kDeepSeekEndpoint}, {"kimi", "Kimi", kMoonshotEndpoint}, {"custom", "自定义", ""}};

// The form of a new profile: defaults, unbound, no status, no focus; the
// display name stays.
void reset_ai_form_defaults(SettingsPages& pages);
void select_provider_by_index(SettingsPages& pages, std::size_t index);
// (id, label) of the model drop-down's entries.
std::vector<std::pair<std::string, std::string>> model_choices(const SettingsPages& pages);
void select_model_by_index(SettingsPages& pages, std::size_t index);

// The text of a typed field (1 key, 2 base URL, 4 name, 6, 7 tokens, 8 prompt,
// 9 stop, 10 user id); none for the others.
std::string* form_field_text(SettingsPageState& form, std::uint8_t field);
void settings_form_insert_text(SettingsPages& pages, std::string_view text);
// Tab order: 1, 2 (custom only), 4, 7, 6, 8, then 9, 10 with the developer section open.
std::vector<std::uint8_t> form_focus_order(const SettingsPageState& form);
// Back, Del, Enter, Esc, Tab (Shift+Tab backwards) on the focused field; true when taken.
bool settings_form_key(SettingsPages& pages, std::uint32_t vk, bool shift);

// Texts for the form from a stored profile, and the working copy of one.
EditableModelProfile editable_from_profile(const AiModelProfile& profile);
// From the bound working-list entry when there is one, else from `fallback`.
void load_model_profile_into_form(SettingsPages& pages, const AiSettings& fallback);

bool form_has_unsaved_changes(const SettingsPageState& form);
// Sampling does not apply: DeepSeek with thinking on.
bool sampling_disabled(const SettingsPageState& form);
// A token text that trims to an integer in [1, max].
bool token_text_valid(std::string_view text, std::uint32_t max);

enum class Slider : std::uint8_t { Temperature, TopP, FrequencyPenalty, PresencePenalty };
// The value a slider shows: its text trimmed and parsed, the fallback when
// it does not parse, clamped to its range.
float slider_display_value(const SettingsPageState& form, Slider slider);
// The slider's fraction of its track for the shown value.
float slider_fraction(Slider slider, float value);
std::string format_slider_value(Slider slider, float value);
// The value under a point in the slider's hit zone; none outside or without a track.
std::optional<float> hit_slider(const SettingsPages& pages, Slider slider, float x, float y);
// Where a press grabs a slider: its track and a margin around it.
LayoutRect slider_press_zone(const LayoutRect& track);
// Sets the text from the pointer's x; true when it changed.
bool drag_slider(SettingsPages& pages, Slider slider, float x);
bool& slider_dragging(SettingsPages& pages, Slider slider);

// The pointer over the form: toggle hover, slider drags, chip hover; true when something changed.
bool hover_ai_form(SettingsPages& pages, float x, float y, bool left_down);

}  // namespace kelvra
