#pragma once
// The models page's actions: the card hit tests, switching, adding, editing,
// deleting (after a question), enabling and evaluating a profile, leaving
// the editor, and filling the page when the settings tab opens.
#include <optional>
#include <string>
#include <utility>

#include "app/settings_pages/page_state.h"
#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;

struct CardButtonHit {
  ModelCardButton kind = ModelCardButton::None;
  std::string profile_id;  // empty for the add button
};
std::optional<CardButtonHit> hit_test_model_card_buttons(float x, float y, const SettingsPages& pages);
std::optional<std::string> hit_test_model_cards(float x, float y, const std::vector<CardRegion>& cards);

// Commits the form to its bound profile (or a new one), binds `id` and loads it.
void select_model_profile(SettingsPages& pages, const std::string& id, const AiSettings& fallback);

// The card's name: display name, else model.
std::string model_card_name(const EditableModelProfile& profile);
// "DeepSeek", "Kimi", or the provider text.
std::string provider_label(std::string_view provider);

// "← 返回模型列表": leaves the editor and drops its edits.
void leave_model_editor(EditorState& state);

// A press on the page outside the editor; true when it hit a card or a button.
bool press_models_page(EditorState& state, float x, float y);

// The question before a deletion; replaced by tests.
using ConfirmDelete = std::function<bool(platform::win::Hwnd, const std::string& name)>;
ConfirmDelete& model_delete_question();

// Fills the settings form from the selected AI model profile.
void refill_settings_form(EditorState& state);

}  // namespace kelvra
