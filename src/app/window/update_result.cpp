#include "app/window/update_result.h"

#include <memory>

#include <fmt/format.h>

#include "app/commands.h"
#include "app/editor/files.h"
#include "app/editor_state.h"
#include "app/menu_bar.h"
#include "app/updater/update_check.h"
#include "app/window/later_hooks.h"
#include "base/clock.h"
#include "base/log.h"
#include "platform/os/shell_open.h"
#include "platform/win/window.h"
#include "render/dirty_rects.h"
#include "settings/settings_store.h"

namespace kelvra {

namespace win = platform::win;

namespace {
constexpr const char* kTarget = "kelvra_win32::updater";

std::uint64_t now_seconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(wall_now().time_since_epoch()).count());
}

// Every finished check counts for the page's "上次检查" and for the
// start-up snooze; a settings file that cannot be written only costs that.
// Only this value changes on disk: the window's copy may be older than the
// file (another window saved since) or a second window's defaults.
void record_check_time(EditorState& s) {
  const std::uint64_t now = now_seconds();
  s.settings.update.last_check_ts = now;
  AppSettings on_disk = load_settings();
  on_disk.update.last_check_ts = now;
  if (auto saved = save_settings(on_disk); !saved)
    KLOG_WARN(kTarget, "保存检查时间失败", {{"error", saved.error().message}});
}
}  // namespace

std::string update_ready_question(const std::string& version, const std::string& package_path) {
  return fmt::format(
      "发现新版本 {}（当前 {}）。\n安装包已下载并通过 SHA-256 校验：{}\n本平台不支持应用内自动安装，请退出后手动安装。"
      "是否打开所在文件夹？",
      version, kProgramVersion, package_path);
}

std::string update_found_notice(const std::string& version) {
  return fmt::format("发现新版本 {}（当前 {}）。未下载安装包，请到发布页面手动下载。", version, kProgramVersion);
}

constexpr std::string_view kCheckingStatus = "正在检查更新...";

win::LRESULT on_update_result(EditorState* state, win::Hwnd window, win::LPARAM lparam) {
  std::unique_ptr<UpdateCheckResult> result(reinterpret_cast<UpdateCheckResult*>(lparam));
  if (!state) return 0;
  EditorState& s = *state;
  // Any result ends the wait, also that of a check the button did not start.
  s.updater.check_running = false;
  // The check is over: the status no longer says it runs.
  if (s.status_text == kCheckingStatus) s.status_text = "就绪";
  if (!result) return 0;
  record_check_time(s);

  if (std::holds_alternative<UpdateCheckResult::UpToDate>(result->outcome)) {
    if (result->manual) show_update_info_box(window, fmt::format("当前已是最新版本（{}）。", kProgramVersion));
  } else if (auto* failed = std::get_if<UpdateCheckResult::Failed>(&result->outcome)) {
    if (result->manual) show_error_box(window, "检查更新失败", failed->message);
  } else {
    // A newer version is news even to the silent start-up check.
    const auto& found = std::get<UpdateCheckResult::Available>(result->outcome);
    s.chrome.title.available_update = found.version;
    set_full_repaint(s.dirty_rects);
    win::invalidate_rect(window);
    if (!found.installer_path) {
      show_info_box(window, "发现新版本", update_found_notice(found.version));
    } else if (confirm_yes_no(window, "发现新版本", update_ready_question(found.version, found.installer_path->string()))) {
      s.status_text = platform::os::reveal_in_file_manager(*found.installer_path);
      win::invalidate_rect(window);
    }
  }
  return 0;
}

void start_manual_update_check(EditorState& s) {
  s.status_text = kCheckingStatus;
  // One check at a time: a press while one runs joins it and is answered
  // with its result, as a manual check would be (once, however often pressed).
  if (s.updater.check_running && update_check_in_flight()) return;
  later_hooks().spawn_update_check(s.window, true);
  s.updater.check_running = true;
}

bool update_check_running(const EditorState& s) { return s.updater.check_running; }

void spawn_update_check_for_window(win::Hwnd window, bool manual) {
  // The caller may hold the window's state (a menu command), so the policy
  // comes from the settings file, which every settings change is saved to.
  spawn_update_check(window, manual, load_settings().update);
}

}  // namespace kelvra
