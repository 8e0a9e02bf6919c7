/*
 * Drives the new-project dialog from opening to the finished folder. A bad or already used name is
 * reported inside the open dialog; once the checks pass, the dialog closes and later failures go
 * to the status text and a message box. The new folder becomes the workspace only after the trust
 * question is answered with yes.
 */
#include "app/editor/new_project.h"

#include <fmt/format.h>

#include <system_error>

#include "app/editor/trust.h"
#include "app/editor/workspace_open.h"
#include "app/editor_state.h"
#include "app/window/caret_blink.h"
#include "app/window_timers.h"
#include "base/text.h"
#include "platform/win/dialogs.h"
#include "platform/win/window.h"

namespace kelvra {

namespace fs = std::filesystem;
namespace win = platform::win;

std::string check_project_name(std::string_view name) {
  const std::string_view trimmed = trim_white_space(name);
  if (trimmed.empty()) return "请输入项目名称";
  // Refusing "/" keeps the name a single component; with a leading slash, joining it to the
  // location would discard the location.
  if (trimmed.find_first_of("\"*/:<>?\\|") != std::string_view::npos) return "项目名称包含非法字符";
  return {};
}

void open_new_project_dialog(EditorState& s) {
  NewProjectDialog& d = s.new_project;
  d = init_new_project_dialog();
  d.name.clear();
  d.error.reset();
  d.caret_shown = true;
  d.location = default_projects_folder();
  d.open = true;
  s.status_text = "新建项目...";
  push_repaint_request(s.repaint_requests, RepaintRequest{RepaintKind::FullRepaint});
  arm_caret_blink(s);
}

void create_new_project(EditorState& s) {
  NewProjectDialog& d = s.new_project;
  if (std::string err = check_project_name(d.name); !err.empty()) {
    d.error = std::move(err);
    return;
  }
  const fs::path project = d.location / d.name;
  std::error_code ec;
  // The link itself is examined, so a dangling symbolic link also counts as existing.
  if (fs::exists(fs::symlink_status(project, ec))) {
    d.error = "该项目已存在";
    return;
  }
  d.open = false;
  win::kill_timer(s.window, TIMER_CARET_BLINK);
  push_repaint_request(s.repaint_requests, RepaintRequest{RepaintKind::FullRepaint});
  auto fail_with = [&](const char* what, const std::error_code& e) {
    s.status_text = fmt::format("{}: {}", what, e.message());
    win::message_box(s.window, s.status_text, "新建项目", win::MB_OK | win::MB_ICONERROR);
  };
  fs::create_directories(d.location, ec);
  if (ec) return fail_with("创建项目目录失败", ec);
  if (!fs::create_directory(project, ec) || ec) {
    // `create_directory` returns false without an error when the folder already exists, for
    // instance if it appeared after the check above; the message then needs an error of its own.
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    return fail_with("创建项目失败", ec);
  }
  s.status_text = fmt::format("项目已创建: {}", utf8_lossy(project.native()));
  // Declining leaves the created folder on disk and the current workspace as it is.
  if (auto trusted = confirm_workspace_trust(s.window, project)) open_folder(s, std::move(*trusted));
  else s.status_text = "已取消打开不受信任的工作区";
}

}  // namespace kelvra
