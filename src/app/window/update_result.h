#pragma once
// The update check's result reaching the window (WM_APP_UPDATE_RESULT): the
// running flag is cleared, the time of the check stored, and the user told.
// A downloaded package is only shown in the file manager; nothing is run.
#include <string>

#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;
struct UpdateCheckResult;

// The window's part of the update check.
struct UpdateWindowState {
  bool check_running = false;  // a check the user started here has not answered yet
};

// Takes the record in `lparam` and frees it in every case; with no state
// (the window is going) it only frees it. Returns 0.
platform::win::LRESULT on_update_result(EditorState* state, platform::win::Hwnd window, platform::win::LPARAM lparam);

// The question asked when a verified package is on disk, and the notice
// when a newer version was found but nothing was downloaded.
std::string update_ready_question(const std::string& version, const std::string& package_path);
std::string update_found_notice(const std::string& version);

// Whether a check the user started in this window has not answered yet; the
// update page's button says "正在检查..." meanwhile. Window thread only.
bool update_check_running(const EditorState& state);

// A check the user asked for (menu command, the update page's button): the
// status line says so; while another check runs nothing more happens.
void start_manual_update_check(EditorState& state);

// The start of a check for the window (the later_hooks slot): the saved
// update policy decides whether it runs and downloads.
void spawn_update_check_for_window(platform::win::Hwnd window, bool manual);

}  // namespace kelvra
