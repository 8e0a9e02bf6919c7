/*
 * Supplies default settings and decides which AI profile is in effect. Settings and label are
 * looked up separately but in the same order: the enabled profile named by the active id, then the
 * first enabled one. A named profile with neither display name nor model still supplies the
 * settings, while the label moves on to the next step.
 */
#include "settings/settings.h"

namespace kelvra {

AiSettings default_legacy_ai_settings() {
  AiSettings ai;
  ai.provider = "deepseek";
  ai.model = "deepseek-v4-pro";
  ai.temperature = 0.7f;
  ai.max_tokens = 8192;
  return ai;
}

AppSettings default_app_settings() { return AppSettings{}; }

namespace {

// The pointer leads into s.ai_models, so it must not outlive that list or a change to it. A
// disabled profile is no match even when its id is the active one.
const AiModelProfile* named_active_profile(const AppSettings& s) {
  if (!s.active_model_id) return nullptr;
  for (const auto& p : s.ai_models)
    if (p.enabled && p.id == *s.active_model_id) return &p;
  return nullptr;
}

const AiModelProfile* first_enabled_profile(const AppSettings& s) {
  for (const auto& p : s.ai_models)
    if (p.enabled) return &p;
  return nullptr;
}

const std::string* profile_label(const AiModelProfile& p) {
  if (!p.display_name.empty()) return &p.display_name;
  if (!p.settings.model.empty()) return &p.settings.model;
  return nullptr;
}

}  // namespace

AiSettings active_ai_settings(const AppSettings& settings) {
  if (const auto* p = named_active_profile(settings)) return p->settings;
  if (const auto* p = first_enabled_profile(settings)) return p->settings;
  return settings.ai;
}

std::string active_model_label(const AppSettings& settings) {
  if (const auto* p = named_active_profile(settings))
    if (const auto* label = profile_label(*p)) return *label;
  // Only the first enabled profile is asked; a later one is not searched.
  if (const auto* p = first_enabled_profile(settings))
    if (const auto* label = profile_label(*p)) return *label;
  return "未配置模型";
}

}  // namespace kelvra
