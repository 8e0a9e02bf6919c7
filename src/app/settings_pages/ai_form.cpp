/*
 * Keeps the AI form as text and converts it at the edges: stored profiles become texts when
 * loaded, and sliders parse their text to draw and write it back when dragged. Pointer and key
 * handlers change the page state and report whether they did something, so the caller can tell
 * when a repaint is due. The slider functions share one table of ranges and steps, and they use
 * the track rectangles held in the page state, so a slider without a rectangle ignores the
 * pointer. The model choices depend on the provider, base URL and key in the form, so those must
 * be set before the choices are read.
 */
#include "app/settings_pages/ai_form.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/json.h"
#include "base/text.h"
#include "platform/win/messages.h"
#include "settings/provider_config.h"

namespace kelvra {

namespace {

// The range and rounding of one slider; fallback is shown when its text is not a number.
struct SliderSpec {
  float min, max;
  // 10 per unit gives steps of 0.1, 20 gives steps of 0.05; decimals must be enough to print one
  // step exactly.
  float steps;  // per unit
  int decimals;
  float fallback;
};

// Both penalties share the default case, so a new slider needs its own case here and in the other
// switches over Slider, or it silently acts as the presence penalty.
SliderSpec spec_of(Slider s) {
  switch (s) {
    case Slider::Temperature: return {0, 2, 10, 1, 0.7f};
    case Slider::TopP: return {0, 1, 20, 2, 1.0f};
    default: return {-2, 2, 10, 1, 0.0f};
  }
}

std::string& slider_text(SettingsPageState& f, Slider s) {
  switch (s) {
    case Slider::Temperature: return f.temperature;
    case Slider::TopP: return f.top_p;
    case Slider::FrequencyPenalty: return f.frequency_penalty;
    default: return f.presence_penalty;
  }
}
// The cast only reuses the switch above; the text goes back out as const and is not written.
const std::string& slider_text(const SettingsPageState& f, Slider s) {
  return slider_text(const_cast<SettingsPageState&>(f), s);
}

const std::optional<LayoutRect>& slider_rect(const SettingsPages& p, Slider s) {
  switch (s) {
    case Slider::Temperature: return p.temperature_slider_rect;
    case Slider::TopP: return p.top_p_slider_rect;
    case Slider::FrequencyPenalty: return p.frequency_penalty_slider_rect;
    default: return p.presence_penalty_slider_rect;
  }
}

// The value at the pointer's x, quantised to the slider's step with halves
// away from zero, in single precision.
float value_at(const LayoutRect& track, Slider s, float x) {
  // The callers check that the track's width is above zero before this divides by it.
  const SliderSpec sp = spec_of(s);
  // Clamping lets a pointer beyond either end of the track give that end's value.
  const float t = std::clamp((x - track.x) / track.width, 0.0f, 1.0f);
  const float v = sp.min + t * (sp.max - sp.min);
  const float scaled = v * sp.steps;
  // For Temperature on a track at x 100 with width 200, a pointer at 171 gives t 0.355, v 0.71 and
  // scaled 7.1; adding the near-half makes about 7.6, which is cut to 7 and returned as 0.7. The
  // constant is the float just below one half: with a full 0.5, a scaled value just under a half
  // would be rounded up by the addition itself.
  const float rounded = std::trunc(scaled + std::copysign(0.49999997f, scaled));
  return rounded / sp.steps + 0.0f;  // no "-0.0"
}

std::string fixed(float v, int decimals) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(v));
  std::string out = buf;
  // A small negative such as -0.04 prints as "-0.0" with one decimal; the sign goes when nothing
  // but zeros follows it, while "-0.1" keeps it.
  if (out.starts_with('-') && out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);
  return out;
}

std::string shortest(float v) {
  std::string t = json::format_f32(v);
  return t;
}

// An absent list and an empty list both give an empty text.
std::string join_stops(const std::optional<std::vector<std::string>>& stops) {
  std::string out;
  if (!stops) return out;
  for (std::size_t i = 0; i < stops->size(); ++i) {
    if (i) out += ", ";
    out += (*stops)[i];
  }
  return out;
}

// The edges count as inside.
bool in_zone(const LayoutRect& r, float x, float y) {
  const LayoutRect z = slider_press_zone(r);
  return x >= z.x && x <= z.x + z.width && y >= z.y && y <= z.y + z.height;
}

// Copies the values only: the entry's id and enabled flag stay behind, and the form's
// editing_profile_id is left as it was, so the caller decides what the form is bound to.
void copy_editable_into_form(SettingsPageState& f, const EditableModelProfile& e) {
  f.provider = e.provider;
  f.api_key = e.api_key;
  f.base_url = e.base_url;
  f.model = e.model;
  f.display_name = e.display_name;
  f.temperature = e.temperature;
  f.top_p = e.top_p;
  f.max_tokens = e.max_tokens;
  f.max_input_tokens = e.max_input_tokens;
  f.system_prompt = e.system_prompt;
  f.reasoning_effort = e.reasoning_effort;
  f.frequency_penalty = e.frequency_penalty;
  f.presence_penalty = e.presence_penalty;
  f.stop = e.stop;
  f.response_format = e.response_format;
  f.user_id = e.user_id;
  f.thinking_enabled = e.thinking ? 1 : 0;
  f.multimodal_enabled = e.multimodal;
}

}  // namespace

void reset_ai_form_defaults(SettingsPages& p) {
  SettingsPageState& f = p.form;
  // A profile with nothing set reads as the defaults.
  AiModelProfile fresh;
  fresh.settings.provider = "deepseek";
  fresh.settings.base_url = std::string(kDeepSeekEndpoint);
  // The copy below overwrites the display name with the fresh profile's, so it is saved first and
  // put back after.
  const std::string name = f.display_name;
  copy_editable_into_form(f, editable_from_profile(fresh));
  f.display_name = name;
  f.editing_profile_id.reset();
  f.status_text.clear();
  f.focused_field = kNoFocusedField;
}

std::vector<std::pair<std::string, std::string>> model_choices(const SettingsPages& p) {
  const SettingsPageState& f = p.form;
  std::vector<std::pair<std::string, std::string>> out;
  // The fetched list is offered only while the form still has the provider, URL and key it was
  // fetched for. The joined key must be built exactly as in fetch_model_list, or the list would
  // never match.
  if (!p.fetched_models.empty() && p.fetched_for == f.provider + "|" + f.base_url + "|" + f.api_key) {
    for (const auto& id : p.fetched_models) out.emplace_back(id, id);
    return out;
  }
  switch (provider_kind_from_name(f.provider)) {
    case ProviderKind::DeepSeek:
      for (const char* id : {"deepseek-v4-pro", "deepseek-v4-flash", "deepseek-v4-flash-vision-exp"}) out.emplace_back(id, id);
      break;
    case ProviderKind::Moonshot:
      for (const char* id : {"moonshot-v1-8k", "moonshot-v1-32k", "moonshot-v1-128k", "kimi-latest"}) out.emplace_back(id, id);
      break;
    // Without a built-in list the present model is the single choice, so selecting it changes
    // nothing.
    default: out.emplace_back(f.model, f.model);
  }
  return out;
}

void select_provider_by_index(SettingsPages& p, std::size_t index) {
  if (index >= std::size(kProviderChoices)) return;
  p.form.provider = std::string(kProviderChoices[index].id);
  p.form.base_url = std::string(kProviderChoices[index].base_url);
  // The provider and URL are set first because the choices are computed from them. For a provider
  // without a built-in list the first choice is the present model, which therefore stays.
  if (auto choices = model_choices(p); !choices.empty()) p.form.model = choices.front().first;
}

void select_model_by_index(SettingsPages& p, std::size_t index) {
  auto choices = model_choices(p);
  if (index < choices.size()) p.form.model = choices[index].first;
}

std::string* form_field_text(SettingsPageState& f, std::uint8_t field) {
  switch (field) {
    case 1: return &f.api_key;
    case 2: return &f.base_url;
    case 4: return &f.display_name;
    case 6: return &f.max_tokens;
    case 7: return &f.max_input_tokens;
    case 8: return &f.system_prompt;
    case 9: return &f.stop;
    case 10: return &f.user_id;
    default: return nullptr;
  }
}

// Typing appends at the end of the field; there is no caret position inside the text. Without a
// focused text field the input is dropped.
void settings_form_insert_text(SettingsPages& p, std::string_view text) {
  std::string* field = form_field_text(p.form, p.form.focused_field);
  if (!field) return;
  *field += text;
  p.caret_visible = true;
}

std::vector<std::uint8_t> form_focus_order(const SettingsPageState& f) {
  std::vector<std::uint8_t> order{1};
  if (f.provider == "custom") order.push_back(2);
  for (std::uint8_t id : {4, 7, 6, 8}) order.push_back(id);
  if (f.dev_params_expanded) {
    order.push_back(9);
    order.push_back(10);
  }
  return order;
}

bool settings_form_key(SettingsPages& p, std::uint32_t vk, bool shift) {
  namespace win = platform::win;
  SettingsPageState& f = p.form;
  std::string* field = form_field_text(f, f.focused_field);
  if (!field) return false;
  switch (vk) {
    case win::VK_BACK:
      // Removes the whole last UTF-8 character, not its last byte: "a中" has 4 bytes, the last
      // character starts at index 1, and "a" remains.
      if (!field->empty()) field->erase(utf8_char_start(*field, field->size() - 1));
      break;
    // Delete empties the whole field, since there is no caret position to delete at.
    case win::VK_DELETE: field->clear(); break;
    case win::VK_RETURN:
    case win::VK_ESCAPE:
      // Enter and Escape both just leave the field; the typed text stays in either case.
      f.focused_field = kNoFocusedField;
      p.caret_visible = false;
      return true;
    case win::VK_TAB: {
      const auto order = form_focus_order(f);
      auto it = std::ranges::find(order, f.focused_field);
      // The focused field can be missing from the order, for example field 9 after the developer
      // section was closed. Tab then goes to the first field and Shift+Tab to the last.
      std::size_t i = it == order.end() ? 0 : static_cast<std::size_t>(it - order.begin());
      // Adding the size before subtracting keeps the unsigned index from wrapping below zero: with
      // 5 fields, Shift+Tab from index 0 gives (0 + 4) % 5 = 4.
      i = shift ? (i + order.size() - 1) % order.size() : (it == order.end() ? 0 : (i + 1) % order.size());
      f.focused_field = order[i];
      break;
    }
    default: return false;
  }
  p.caret_visible = true;
  return true;
}

// Unset values become their default texts, so the form cannot show whether a value was absent or
// stored as the default.
EditableModelProfile editable_from_profile(const AiModelProfile& profile) {
  const AiSettings& s = profile.settings;
  EditableModelProfile e;
  e.id = profile.id;
  e.display_name = profile.display_name;
  e.enabled = profile.enabled;
  e.provider = s.provider;
  e.api_key = s.api_key;
  e.model = s.model;
  e.base_url = s.base_url.value_or("");
  e.temperature = s.temperature ? shortest(*s.temperature) : "0.7";
  e.top_p = s.top_p ? shortest(*s.top_p) : "1.0";
  e.max_tokens = s.max_tokens ? std::to_string(*s.max_tokens) : "8192";
  e.max_input_tokens = s.max_input_tokens ? std::to_string(*s.max_input_tokens) : "24000";
  e.reasoning_effort = s.reasoning_effort.value_or("high");
  e.frequency_penalty = s.frequency_penalty ? fixed(*s.frequency_penalty, 1) : "0.0";
  e.presence_penalty = s.presence_penalty ? fixed(*s.presence_penalty, 1) : "0.0";
  e.stop = join_stops(s.stop);
  e.response_format = s.response_format.value_or("text");
  e.system_prompt = s.system_prompt.value_or("");
  e.user_id = s.user_id.value_or("");
  e.thinking = s.thinking.value_or(true);
  e.multimodal = s.multimodal;
  return e;
}

void load_model_profile_into_form(SettingsPages& p, const AiSettings& fallback) {
  SettingsPageState& f = p.form;
  // A bound id with no entry in the working list falls through to the fallback; the binding itself
  // is not cleared.
  if (f.editing_profile_id) {
    auto it = std::ranges::find(f.model_profiles, *f.editing_profile_id, &EditableModelProfile::id);
    if (it != f.model_profiles.end()) {
      copy_editable_into_form(f, *it);
      return;
    }
  }
  const std::string name = f.display_name;
  copy_editable_into_form(f, editable_from_profile(AiModelProfile{.settings = fallback}));
  f.display_name = name;
}

// Without a saved configuration nothing counts as changed. The comparison is between
// configurations, not between the raw texts.
bool form_has_unsaved_changes(const SettingsPageState& f) {
  return f.saved_config && build_ai_config_from_form(f) != *f.saved_config;
}

bool sampling_disabled(const SettingsPageState& f) { return f.provider == "deepseek" && f.thinking_enabled == 1; }

bool token_text_valid(std::string_view text, std::uint32_t max) {
  auto v = parse_u32(trim_white_space(text));
  return v && *v >= 1 && *v <= max;
}

float slider_display_value(const SettingsPageState& f, Slider s) {
  const SliderSpec sp = spec_of(s);
  auto v = parse_f32(trim_white_space(slider_text(f, s)));
  // Text that does not parse and NaN give the fallback; an infinity gets it too, but the next line
  // replaces that with the end of the range on its side.
  float value = v && std::isfinite(*v) ? *v : sp.fallback;
  if (v && std::isinf(*v)) value = *v > 0 ? sp.max : sp.min;
  return std::clamp(value, sp.min, sp.max);
}

// The inverse of the pointer mapping before rounding: a penalty of 0 in the range -2 to 2 sits at
// (0 + 2) / 4 = 0.5.
float slider_fraction(Slider s, float value) {
  const SliderSpec sp = spec_of(s);
  return (value - sp.min) / (sp.max - sp.min);
}

std::string format_slider_value(Slider s, float value) { return fixed(value, spec_of(s).decimals); }

LayoutRect slider_press_zone(const LayoutRect& r) { return {r.x - 4, r.y - 8, r.width + 8, r.height + 16}; }

std::optional<float> hit_slider(const SettingsPages& p, Slider s, float x, float y) {
  const auto& r = slider_rect(p, s);
  if (!r || r->width <= 0 || !in_zone(*r, x, y)) return std::nullopt;
  return value_at(*r, s, x);
}

// Unlike hit_slider this does not check the zone, so a drag goes on when the pointer leaves the
// track. Movement within one step yields the same text and reports no change.
bool drag_slider(SettingsPages& p, Slider s, float x) {
  const auto& r = slider_rect(p, s);
  if (!r || r->width <= 0) return false;
  std::string text = format_slider_value(s, value_at(*r, s, x));
  std::string& current = slider_text(p.form, s);
  if (text == current) return false;
  current = std::move(text);
  return true;
}

bool& slider_dragging(SettingsPages& p, Slider s) {
  switch (s) {
    case Slider::Temperature: return p.dragging_temperature;
    case Slider::TopP: return p.dragging_top_p;
    case Slider::FrequencyPenalty: return p.dragging_frequency_penalty;
    default: return p.dragging_presence_penalty;
  }
}

bool hover_ai_form(SettingsPages& p, float x, float y, bool left_down) {
  bool changed = false;
  const bool toggle = p.api_key_toggle_rect && in_rect(*p.api_key_toggle_rect, x, y);
  if (toggle != p.api_key_toggle_hovered) {
    p.api_key_toggle_hovered = toggle;
    changed = true;
  }
  for (Slider s : {Slider::Temperature, Slider::TopP, Slider::FrequencyPenalty, Slider::PresencePenalty}) {
    bool& dragging = slider_dragging(p, s);
    if (!dragging) continue;
    // The drag comes first in the expression so that an earlier change cannot short-circuit it
    // away.
    if (left_down) changed = drag_slider(p, s, x) || changed;
    else dragging = false;
  }
  const auto chip_under = [&](const std::vector<ChipRect>& chips) -> std::optional<std::string> {
    for (const auto& c : chips)
      if (in_rect(c.rect, x, y)) return c.value;
    return std::nullopt;
  };
  auto effort = chip_under(p.effort_chip_regions);
  auto format = chip_under(p.format_chip_regions);
  // Both chips are compared against the last hover, so moving within one chip causes no repaint,
  // and leaving it clears the hover.
  if (effort != p.hovered_effort_chip || format != p.hovered_format_chip) {
    p.hovered_effort_chip = std::move(effort);
    p.hovered_format_chip = std::move(format);
    changed = true;
  }
  return changed;
}

}  // namespace kelvra
