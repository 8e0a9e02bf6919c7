/*
 * Answers presses on the model cards and moves profiles between the saved settings and the form.
 * refill_settings_form copies the profiles into form.model_profiles, and editing_profile_id names
 * the one the form's texts are bound to. Card actions change that working list or the binding, and
 * save_model_cards then writes the form back to the settings. Code that changes the binding loads
 * the newly bound profile afterwards, so that texts and binding stay in step.
 */
#include "app/settings_pages/models_page.h"

#include <algorithm>

#include "app/editor/ai_panel_window.h"
#include "app/editor/tabs.h"
#include "app/editor_state.h"
#include "app/sandbox_eval/run.h"
#include "app/settings_pages/ai_form.h"
#include "platform/win/dialogs.h"

namespace kelvra {

namespace win = platform::win;

namespace {

// The cards' changes are saved at once; a key they bring is masked from now on.
void save_model_cards(EditorState& s) {
  apply_model_form_and_save(s.settings_pages.form, s.settings);
  register_window_secrets(s);
}

// The pointer points into model_profiles and lasts only until that list changes; null when no
// profile has the id.
const EditableModelProfile* find_profile(const SettingsPages& p, std::string_view id) {
  auto it = std::ranges::find(p.form.model_profiles, id, &EditableModelProfile::id);
  return it == p.form.model_profiles.end() ? nullptr : &*it;
}

bool ask_delete(win::Hwnd owner, const std::string& name) {
  return win::message_box(owner, "确定删除模型「" + name + "」？其 API 密钥将一并删除。", "删除模型",
                          win::MB_YESNO | win::MB_ICONQUESTION) == win::IDYES;
}
}  // namespace

// Returns a reference to the one stored function, so assigning to the result replaces the question
// for later deletions.
ConfirmDelete& model_delete_question() {
  static ConfirmDelete ask = ask_delete;
  return ask;
}

std::optional<CardButtonHit> hit_test_model_card_buttons(float x, float y, const SettingsPages& p) {
  for (const HitRect& b : p.card_button_regions) {
    // The left and top edges belong to the button, the right and bottom ones do not: x = 10 with
    // width 5 covers 10 up to, but not including, 15.
    if (!(x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height)) continue;
    // A button region carries only its kind, so the profile comes from the card under the same
    // point. Outside the cards only the add button counts.
    for (const CardRegion& c : p.card_regions)
      if (in_rect(c.rect, x, y)) return CardButtonHit{static_cast<ModelCardButton>(b.id), c.profile_id};
    if (b.id == static_cast<std::uint64_t>(ModelCardButton::Add)) return CardButtonHit{ModelCardButton::Add, {}};
  }
  return std::nullopt;
}

std::optional<std::string> hit_test_model_cards(float x, float y, const std::vector<CardRegion>& cards) {
  for (const CardRegion& c : cards)
    if (in_rect(c.rect, x, y)) return c.profile_id;
  return std::nullopt;
}

void select_model_profile(SettingsPages& p, const std::string& id, const AiSettings& fallback) {
  // Must come before the binding changes: it commits the form's texts under the old binding, which
  // would otherwise be overwritten by the load below.
  ensure_model_profile(p.form);
  p.form.editing_profile_id = id;
  load_model_profile_into_form(p, fallback);
}

std::string model_card_name(const EditableModelProfile& e) { return e.display_name.empty() ? e.model : e.display_name; }

std::string provider_label(std::string_view provider) {
  if (provider == "deepseek") return "DeepSeek";
  if (provider == "kimi") return "Kimi";
  return std::string(provider);
}

void leave_model_editor(EditorState& s) {
  SettingsPages& p = s.settings_pages;
  p.editing_model = false;
  p.open_dropdown = kNoDropdown;
  if (p.form.editing_profile_id) {
    load_model_profile_into_form(p, active_ai_settings(s.settings));
  } else {
    // Kept across the reset so that the status message is still there once the editor has closed.
    const std::string status = p.form.status_text;
    reset_ai_form_defaults(p);
    p.form.display_name.clear();
    p.form.status_text = status;
  }
}

bool press_models_page(EditorState& s, float x, float y) {
  SettingsPages& p = s.settings_pages;
  // Buttons are tested before cards because they lie inside them; the other way round, a press on
  // a card's delete button would select the card.
  if (auto hit = hit_test_model_card_buttons(x, y, p)) {
    if (hit->kind != ModelCardButton::None) s.mouse.press_taker = "settings card button";
    switch (hit->kind) {
      case ModelCardButton::Add:
        reset_ai_form_defaults(p);
        p.form.display_name.clear();
        p.editing_model = true;
        break;
      case ModelCardButton::Edit:
        p.form.editing_profile_id = hit->profile_id;
        load_model_profile_into_form(p, active_ai_settings(s.settings));
        p.editing_model = true;
        break;
      case ModelCardButton::Delete: {
        const EditableModelProfile* e = find_profile(p, hit->profile_id);
        if (!e) break;
        // The key goes with the profile for good: ask first.
        if (!model_delete_question()(s.window, model_card_name(*e))) break;
        delete_model_profile(p.form, hit->profile_id);
        // A binding that survives the deletion is kept. If the bound profile was the one deleted,
        // the first remaining one takes over: deleting bound B from A, B binds A. An empty list
        // leaves no binding.
        if (!p.form.editing_profile_id || !find_profile(p, *p.form.editing_profile_id)) {
          if (p.form.model_profiles.empty()) p.form.editing_profile_id.reset();
          else p.form.editing_profile_id = p.form.model_profiles.front().id;
        }
        // Loaded before the save, which reads the form, so the texts already belong to the new
        // binding.
        load_model_profile_into_form(p, active_ai_settings(s.settings));
        save_model_cards(s);
        break;
      }
      case ModelCardButton::Toggle:
        toggle_model_profile_enabled(p.form.model_profiles, hit->profile_id);
        save_model_cards(s);
        break;
      case ModelCardButton::Evaluate: {
        const EditableModelProfile* e = find_profile(p, hit->profile_id);
        std::string label = e ? model_card_name(*e) : hit->profile_id;
        // A profile with neither display name nor model is labelled by its id, as is one no longer
        // in the list.
        if (label.empty()) label = hit->profile_id;
        // The run is cleared; the model stays as part of its configuration.
        s.sandbox_eval.model_id = hit->profile_id;
        s.sandbox_eval.model_label = std::move(label);
        reset_sandbox_eval(s.sandbox_eval);
        open_sandbox_eval_tab(s);
        break;
      }
      case ModelCardButton::None: return false;
    }
    return true;
  }
  if (auto id = hit_test_model_cards(x, y, p.card_regions)) {
    s.mouse.press_taker = "settings model card";
    select_model_profile(p, *id, active_ai_settings(s.settings));
    save_model_cards(s);
    return true;
  }
  return false;
}

void refill_settings_form(EditorState& s) {
  SettingsPages& p = s.settings_pages;
  p.editing_model = false;
  p.form.model_profiles.clear();
  for (const AiModelProfile& m : s.settings.ai_models) p.form.model_profiles.push_back(editable_from_profile(m));
  const auto& list = p.form.model_profiles;
  // The active model is bound only if the list has it; otherwise the first profile, or none for an
  // empty list.
  if (s.settings.active_model_id && find_profile(p, *s.settings.active_model_id))
    p.form.editing_profile_id = s.settings.active_model_id;
  else if (!list.empty())
    p.form.editing_profile_id = list.front().id;
  else
    p.form.editing_profile_id.reset();
  load_model_profile_into_form(p, active_ai_settings(s.settings));
  // Built from the form after the load, so the baseline matches what the form now shows.
  p.form.saved_config = build_ai_config_from_form(p.form);
  p.memory_reload = true;
}

}  // namespace kelvra
