/*
 * Turns the texts of the AI model form into typed settings and carries them to the saved settings.
 * A full save runs in a fixed order: the form is committed to its profile, the profile list is
 * copied into the settings, and these are written to disk. Actions on the list alone skip the
 * commit, so unfinished typing in the form stays out of them. The page keeps the raw texts
 * throughout, and parsing happens on copies, so an unreadable number becomes an absent value
 * without changing what the user typed.
 */
#include "settings/model_form.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "base/clock.h"
#include "base/text.h"
#include "settings/settings_store.h"

namespace kelvra {

namespace {

std::optional<std::string> non_empty(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// Any other choice, including the form's initial "text", leaves the format absent.
std::optional<std::string> json_object_only(std::string_view s) {
  if (s == "json_object") return std::string(s);
  return std::nullopt;
}

std::string new_profile_id() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall_now().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which is raised to 0 so the id stays "model-"
  // and digits.
  return "model-" + std::to_string(std::max<std::int64_t>(ms, 0));
}

// Works from a stored row of the list, not from the open form, so it covers profiles the form is
// not editing.
AiModelProfile profile_from_form_texts(const EditableModelProfile& e) {
  AiModelProfile p;
  p.id = e.id;
  p.display_name = e.display_name;
  p.enabled = e.enabled;
  AiSettings& s = p.settings;
  s.provider = e.provider;
  s.api_key = e.api_key;
  s.model = e.model;
  s.base_url = non_empty(e.base_url);
  s.system_prompt = non_empty(e.system_prompt);
  s.reasoning_effort = non_empty(e.reasoning_effort);
  s.temperature = parse_f32(trim_white_space(e.temperature));
  s.top_p = parse_f32(trim_white_space(e.top_p));
  s.frequency_penalty = parse_f32(trim_white_space(e.frequency_penalty));
  s.presence_penalty = parse_f32(trim_white_space(e.presence_penalty));
  s.max_tokens = parse_u32(trim_white_space(e.max_tokens));
  s.max_input_tokens = parse_u32(trim_white_space(e.max_input_tokens));
  s.stop = split_stop_sequences(e.stop);
  s.response_format = json_object_only(e.response_format);
  s.user_id = non_empty(trim_white_space(e.user_id));
  s.thinking = e.thinking;
  s.multimodal = e.multimodal;
  return p;
}

}  // namespace

// A decimal floating-point number read into 32 bits: an optional sign, digits
// with an optional point and exponent, or inf, infinity, nan; nothing else
// (no blanks). Too large reads as infinity, too small as zero.
std::optional<float> parse_f32(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  // from_chars takes no leading "+", so the sign is removed here and applied at the end.
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // from_chars would still accept a minus of its own, making "+-1" a number, and also the
  // "nan(...)" form; both are refused here.
  if (body.empty() || body[0] == '+' || body[0] == '-' || body.find('(') != std::string_view::npos)
    return std::nullopt;
  float value = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // This test comes before the range check because from_chars moves past the whole number even
  // when it does not fit, so trailing text is still noticed.
  if (ptr != body.data() + body.size()) return std::nullopt;
  // from_chars leaves `value` alone when out of range and does not say in which direction. Reading
  // the text again as a double tells: "1e40" is at least 1 and becomes infinity, "1e-50" becomes
  // zero.
  if (ec == std::errc::result_out_of_range) {
    double wide = 0;
    auto [wptr, wec] = std::from_chars(body.data(), body.data() + body.size(), wide);
    // If a double cannot hold it either, the exponent's sign decides: "1e999" is infinity,
    // "1e-999" zero. The character after the "e" exists, since the whole text was already accepted
    // as a number.
    bool huge = wec == std::errc() ? std::fabs(wide) >= 1.0
                                   : body.find_first_of("eE") == std::string_view::npos ||
                                         body[body.find_first_of("eE") + 1] != '-';
    value = huge ? INFINITY : 0.0f;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// An unsigned 32-bit decimal: an optional "+", then digits only.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checking after each digit keeps the 64-bit value from overflowing, however long the text: it
    // is at most 4294967295 before a step and so below 43 billion after it. "4294967296" fails on
    // its last digit.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::vector<std::string>> split_stop_sequences(std::string_view text) {
  constexpr std::size_t kMaxStops = 16;
  std::vector<std::string> stops;
  std::size_t start = 0;
  // Only kept pieces count towards the limit. " a, ,b" gives "a" and "b", and a trailing comma
  // adds one empty piece, which is dropped.
  while (stops.size() < kMaxStops) {
    std::size_t comma = text.find(',', start);
    std::string_view piece = trim_white_space(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    if (!piece.empty()) stops.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (stops.empty()) return std::nullopt;
  return stops;
}

// The unsaved-changes notice compares results of this function, so differences that vanish in
// parsing do not count: "0.7" and "0.70" are equal.
AiSettings build_ai_config_from_form(const SettingsPageState& page) {
  AiSettings s;
  s.provider = page.provider;
  s.api_key = page.api_key;
  s.model = page.model;
  s.base_url = non_empty(page.base_url);
  // Temperature, top_p and the token limits are read as typed: blanks around
  // them make the number unreadable.
  s.temperature = parse_f32(page.temperature);
  s.top_p = parse_f32(page.top_p);
  s.max_tokens = parse_u32(page.max_tokens);
  s.max_input_tokens = parse_u32(page.max_input_tokens);
  s.system_prompt = non_empty(page.system_prompt);
  // Always present, so switching thinking off is stored as false and not as absent.
  s.thinking = page.thinking_enabled == 1;
  s.reasoning_effort = non_empty(page.reasoning_effort);
  s.frequency_penalty = parse_f32(trim_white_space(page.frequency_penalty));
  s.presence_penalty = parse_f32(trim_white_space(page.presence_penalty));
  s.stop = split_stop_sequences(page.stop);
  s.response_format = json_object_only(page.response_format);
  s.user_id = non_empty(trim_white_space(page.user_id));
  s.multimodal = page.multimodal_enabled;
  return s;
}

void ensure_model_profile(SettingsPageState& page) {
  auto& list = page.model_profiles;
  auto target = list.end();
  if (page.editing_profile_id)
    target = std::find_if(list.begin(), list.end(),
                          [&](const EditableModelProfile& p) { return p.id == *page.editing_profile_id; });
  // Reached when no profile is bound and also when the bound id is no longer in the list.
  if (target == list.end()) {
    // With both fields blank nothing is added and the form stays uncommitted, even if other fields
    // were changed.
    if (trim_white_space(page.api_key).empty() && trim_white_space(page.model).empty()) return;
    EditableModelProfile fresh;
    fresh.id = new_profile_id();
    fresh.enabled = true;
    // The id is copied before the move below empties `fresh`.
    page.editing_profile_id = fresh.id;
    list.push_back(std::move(fresh));
    // push_back can reallocate the list and invalidate `target`, so it is set again.
    target = list.end() - 1;
  }
  EditableModelProfile& p = *target;
  p.provider = page.provider;
  p.api_key = page.api_key;
  p.base_url = page.base_url;
  p.model = page.model;
  p.temperature = page.temperature;
  p.top_p = page.top_p;
  p.max_tokens = page.max_tokens;
  p.max_input_tokens = page.max_input_tokens;
  p.system_prompt = page.system_prompt;
  p.reasoning_effort = page.reasoning_effort;
  p.frequency_penalty = page.frequency_penalty;
  p.presence_penalty = page.presence_penalty;
  p.stop = page.stop;
  p.response_format = page.response_format;
  p.user_id = page.user_id;
  p.thinking = page.thinking_enabled == 1;
  p.multimodal = page.multimodal_enabled;
  // An empty name field never erases a stored name; a profile without one takes the model's name.
  if (!page.display_name.empty()) p.display_name = page.display_name;
  else if (p.display_name.empty() && !page.model.empty()) p.display_name = page.model;
}

// The list is replaced as a whole, so profiles missing from the page disappear from the settings.
// With no profile bound, none is active.
void copy_model_form(const SettingsPageState& page, AppSettings& settings) {
  std::vector<AiModelProfile> profiles;
  profiles.reserve(page.model_profiles.size());
  for (const auto& e : page.model_profiles) profiles.push_back(profile_from_form_texts(e));
  settings.ai_models = std::move(profiles);
  settings.active_model_id = page.editing_profile_id;
}

void save_ai_settings(SettingsPageState& page, AppSettings& settings, std::string& status_bar_message) {
  // Must come before the copy, which reads both the list and the bound id that this call may add.
  ensure_model_profile(page);
  copy_model_form(page, settings);
  // On failure `saved_config` keeps its old value, so the form still counts as unsaved, though
  // `settings` already holds the new profiles.
  if (auto r = save_settings(settings); !r) {
    page.status_text = "✗ 保存失败：" + r.error().message;
    return;
  }
  page.saved_config = build_ai_config_from_form(page);
  page.status_text = "✓ 设置已保存";
  status_bar_message = "AI 设置已保存";
}

void apply_model_form_and_save(SettingsPageState& page, AppSettings& settings) {
  copy_model_form(page, settings);
  if (auto r = save_settings(settings); !r) page.status_text = "✗ 保存失败：" + r.error().message;
}

// `id` is compared again after the erase, so it must not point into a string of the list or of the
// bound id.
void delete_model_profile(SettingsPageState& page, std::string_view id) {
  std::erase_if(page.model_profiles, [&](const EditableModelProfile& p) { return p.id == id; });
  if (page.editing_profile_id == id) page.editing_profile_id.reset();
}

void toggle_model_profile_enabled(std::vector<EditableModelProfile>& profiles, std::string_view id) {
  auto it = std::find_if(profiles.begin(), profiles.end(), [&](const EditableModelProfile& p) { return p.id == id; });
  // An unknown id changes nothing. Only the list in memory is touched; saving is a separate step.
  if (it != profiles.end()) it->enabled = !it->enabled;
}

}  // namespace kelvra
