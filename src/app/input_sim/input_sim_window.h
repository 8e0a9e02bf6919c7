#pragma once
// A run of simulated input in the window: confirmed actions go to the queue,
// the step timer performs them, and while the run lasts a note with a stop
// button shows and Escape stops it. A run ends 120 s after its last
// confirmation. Every stop or failure lets go of the keys and buttons the
// run left down.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/input_sim/input_queue.h"
#include "platform/os/xtest_input.h"
#include "platform/win/input_stop.h"
#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;

inline constexpr std::chrono::seconds kInputRunLimit{120};
inline constexpr std::string_view kInputIndicatorText = "模拟输入执行中… 按 Esc 停止";
inline constexpr std::string_view kInputStopButton = "停止";
inline constexpr std::string_view kInputStoppedText = "模拟输入已被用户停止";
inline constexpr std::string_view kInputTimeoutText = "模拟输入失败：超时（120 秒）";

// The desktop side of a run; tests put fakes here.
struct InputSimDevices {
  std::function<Result<std::unique_ptr<platform::os::InputInjector>>()> open_injector;
  std::function<Result<std::unique_ptr<platform::win::InputStopWatch>>(std::function<void()> on_stop)> start_watch;
  // Performs one action; the default sends it through XTest.
  std::function<Result<void>(const InputAction&, platform::win::Hwnd, platform::os::InputInjector&)> run;
};
InputSimDevices& input_sim_devices();
void reset_input_sim_devices();

struct InputSimState {
  InputQueue queue;
  std::optional<SteadyTime> deadline;  // the run's end: 120 s after the last confirmation
  std::unique_ptr<platform::os::InputInjector> injector;
  std::unique_ptr<platform::win::InputStopWatch> watch;
  // Set by the stop button and Escape; read by the next step.
  std::shared_ptr<std::atomic<bool>> stop_requested = std::make_shared<std::atomic<bool>>(false);
  bool running = false;
};

// Appends actions the user confirmed and starts (or extends) the run: the
// status names the count, the step timer is armed and the note shows.
// Nothing happens for an empty list. A desktop that cannot take input
// ends at once with "模拟输入失败：{}".
void queue_input_actions(EditorState& state, std::vector<InputAction> actions);
// One tick of the step timer.
void input_sim_step(EditorState& state);
// Ends the run with `status`: the queue is dropped, held keys and buttons
// are let go, the note and the grab go away and the timer stops.
void stop_input_sim(EditorState& state, std::string status);

}  // namespace kelvra
