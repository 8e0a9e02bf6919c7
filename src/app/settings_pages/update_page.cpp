/*
 * Turns the update settings into text rows for the update page and handles its one button. The row
 * builders read no clock and start no check: the caller passes in the current time and any newer
 * version found. A press goes on to start_manual_update_check only for kCheckUpdateButton.
 */
#include "app/settings_pages/update_page.h"

#include <fmt/format.h>

#include "app/commands.h"
#include "app/editor_state.h"
#include "app/window/update_result.h"

namespace kelvra {

std::string update_policy_label(UpdatePolicy policy) {
  switch (policy) {
    case UpdatePolicy::auto_install: return "自动下载并安装（推荐）";
    case UpdatePolicy::notify_only: return "仅通知，手动下载";
    case UpdatePolicy::disabled: return "关闭自动更新";
  }
  return {};
}

std::string suppress_days_label(std::uint32_t days) {
  if (days == 0) return "每次启动检查";
  return fmt::format("{} 天内不再提醒", days);
}

std::vector<SettingsRow> update_version_rows(const UpdateSettings& settings,
                                             const std::optional<std::string>& newest_found,
                                             std::uint64_t now_seconds) {
  std::string last = "从未";
  // A timestamp of 0 means no check yet. The comparison keeps the unsigned subtraction from
  // wrapping: last 100 and now 160 give 60, now 90 gives 0.
  if (settings.last_check_ts != 0)
    last = fmt::format("{} 秒前", now_seconds > settings.last_check_ts ? now_seconds - settings.last_check_ts : 0);
  std::vector<SettingsRow> rows{{std::string(kProgramVersion), "当前版本", 2}, {std::move(last), "上次检查", 2}};
  if (newest_found) rows.push_back({*newest_found, "发现新版本", 1});
  return rows;
}

std::vector<SettingsRow> update_policy_rows(const UpdateSettings& settings) {
  return {{update_policy_label(settings.policy), "更新策略", 2},
          {suppress_days_label(settings.suppress_days), "检查频率", 2}};
}

bool press_update_page_button(EditorState& state, std::uint64_t button_id) {
  if (button_id != kCheckUpdateButton) return false;
  start_manual_update_check(state);
  return true;
}

}  // namespace kelvra
