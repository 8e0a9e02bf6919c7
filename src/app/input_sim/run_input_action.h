#pragma once
// Runs one simulated-input action: its key, pointer and wheel events are
// built as one list and injected in one go, so nothing of ours interleaves
// with them. Window-relative points bring our window forward first.
#include <functional>
#include <vector>

#include "app/agent_tools/input_script.h"
#include "base/error.h"
#include "platform/os/xtest_input.h"
#include "platform/win/messages.h"

namespace kelvra {

// Screen pixels of a point: unchanged without `win:`; otherwise our window
// is restored when minimised and presented, and the point is taken from its
// top-left corner. Error: "读取应用窗口位置失败: {}".
Result<platform::win::Point> resolve_input_point(const InputPoint& point, platform::win::Hwnd hwnd);

using PointResolver = std::function<Result<platform::win::Point>(const InputPoint&)>;

// The events of one action in sending order. Typing sends each code point
// as one press and release; a key combination presses the modifiers in
// written order and releases them in reverse; a drag moves in eight equal
// steps (truncated toward zero) to its end; one wheel notch is one click of
// button 4 (up) or 5 (down); a sleep has no events. Errors: "未知按键 `{}`",
// "未知修饰键 `{}`" and those of `resolve`.
Result<std::vector<platform::os::SynthEvent>> input_events_for_action(const InputAction& action,
                                                                      const PointResolver& resolve);

// Runs the action through `injector`. The key presses it sends are announced
// to the key pre-filter first, so they reach the window as typed. A short
// injection releases whatever the run holds down and fails with
// "XTest 仅注入 {}/{} 个事件".
Result<void> run_input_action(const InputAction& action, platform::win::Hwnd hwnd,
                              platform::os::InputInjector& injector);

}  // namespace kelvra
