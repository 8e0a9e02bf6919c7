#pragma once
// The update page of the settings window: the running version, when the last
// check ran, a newer version once found, the saved policy, and the button that
// starts a check. The page shows the policy; it edits nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/render/settings_window.h"
#include "app/settings_pages/page_state.h"
#include "settings/settings.h"

namespace kelvra {

struct EditorState;


std::string update_policy_label(UpdatePolicy policy);
std::string suppress_days_label(std::uint32_t days);

// "版本信息": the version, "上次检查" ("从未", or whole seconds ago, 0 for
// a stored time ahead of the clock) and, once found, the newer version.
std::vector<SettingsRow> update_version_rows(const UpdateSettings& settings,
                                             const std::optional<std::string>& newest_found,
                                             std::uint64_t now_seconds);
// "更新策略": the policy and how often the start-up check runs.
std::vector<SettingsRow> update_policy_rows(const UpdateSettings& settings);

// A press on one of the page's buttons; only the check button acts (a
// manual check). True when it acted.
bool press_update_page_button(EditorState& state, std::uint64_t button_id);

}  // namespace kelvra
