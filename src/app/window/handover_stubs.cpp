/*
 * Stands in for the hand-over functions with bodies that at most write a debug line; the state and
 * the window stay untouched.
 */
#include "app/window/handover_stubs.h"

#include "base/log.h"

namespace kelvra {

namespace win = platform::win;

namespace {
constexpr const char* kTarget = "kelvra_win32::window::later_hooks";
}

win::LRESULT handle_copy_data(EditorState&, win::Hwnd, const CopyDataRecord& record) {
  KLOG_DEBUG(kTarget, "交接请求尚未接入，拒绝", {{"data_word", record.data_word}});
  // 0 is a refusal, unlike COPYDATA_STATE_BUSY, which would have the sender try again.
  return 0;
}

win::LRESULT handle_automation_message(EditorState&, win::Hwnd, win::UINT msg, win::WPARAM, win::LPARAM) {
  KLOG_DEBUG(kTarget, "自动化消息尚未接入，跳过", {{"msg", msg}});
  return 0;
}

void apply_launch_args(EditorState&, const LaunchArgs& request) {
  KLOG_DEBUG(kTarget, "启动参数的应用尚未接入", {{"paths", request.paths.size()}});
}

void install_keyboard_hook(win::Hwnd) { KLOG_DEBUG(kTarget, "键盘钩子尚未接入"); }
void uninstall_keyboard_hook(win::Hwnd) {}

}  // namespace kelvra
