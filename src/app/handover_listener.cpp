/*
 * Passes requests from later program starts to one window and turns its answer into a delivery or
 * a refusal with a reason. start_handover_listener gives deliver_handover_frame to the single
 * server object, which calls it for the requests it receives. A stop request ends both the
 * blocking send and the pause between tries, so shutdown need not wait for a busy window.
 */
#include "app/handover_listener.h"

#include <condition_variable>
#include <mutex>

#include "app/window/copy_data.h"
#include "base/log.h"
#include "platform/win/blocking_send.h"
#include "platform/win/window.h"

namespace kelvra {

namespace os = platform::os;
namespace win = platform::win;

namespace {

constexpr const char* kTarget = "kelvra_win32::single_instance";

os::HandoverServer& server() {
  static os::HandoverServer s;
  return s;
}

// False when `stop` came first.
bool pause(std::stop_token stop, std::chrono::milliseconds how_long) {
  // Nothing notifies this local condition variable, and its predicate is always false; it serves
  // as a sleep that the stop token can cut short.
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock l(m);
  return !cv.wait_for(l, stop, how_long, [] { return false; }) && !stop.stop_requested();
}

}  // namespace

os::HandoverDelivery deliver_handover_frame(os::HandoverFrame frame, std::stop_token stop) {
  auto refused = [](std::string reason) { return os::HandoverDelivery{false, {}, std::move(reason)}; };
  const auto windows = win::windows_by_recent_focus();
  if (windows.empty()) return refused("编辑器没有可以接收请求的窗口");
  // Chosen once: retries stay with this window even if the focus moves meanwhile.
  const win::Hwnd target = windows.front();
  const os::HandoverKind kind = frame.kind;
  // The message carries only the address of this record, so it lives outside the loop and serves
  // every retry.
  const win::CopyDataRecord record{static_cast<std::uintptr_t>(frame.kind), std::move(frame.text)};
  for (;;) {
    const auto answer =
        win::send_message_blocking(target, win::WM_COPYDATA, 0, reinterpret_cast<win::LPARAM>(&record), stop);
    if (!answer) return refused("窗口已关闭或编辑器正在退出");
    if (*answer == COPYDATA_STATE_BUSY) {
      if (!pause(stop, os::kHandoverPollInterval)) return refused("编辑器正在退出");
      continue;
    }
    if (*answer == COPYDATA_USER_REFUSED && kind == os::HandoverKind::Script) return refused("用户拒绝了模拟输入");
    if (*answer != 1) {
      switch (kind) {
        case os::HandoverKind::Launch: return refused("启动请求无法读取");
        case os::HandoverKind::Script: return refused("输入脚本无效或无法执行");
        case os::HandoverKind::Automation: return refused("不是可用的自动化消息");
      }
    }
    // The handle is captured by value, so the receiver of the result can ask later whether the
    // window still exists.
    return {true, [target] { return win::is_window(target); }, {}};
  }
}

void start_handover_listener() {
  // Without the instance lock, or when already listening, the call does nothing.
  const auto dir = os::held_instance_lock_dir();
  if (!dir || server().running()) return;
  if (auto r = server().start(*dir, &deliver_handover_frame); !r)
    KLOG_WARN(kTarget, "无法监听单实例套接字，本次运行不接收交接", {{"error", r.error().message}});
  else
    KLOG_INFO(kTarget, "单实例套接字开始监听", {{"dir", dir->string()}});
}

void stop_handover_listener() { server().stop(); }

bool handover_listener_running() { return server().running(); }

}  // namespace kelvra
