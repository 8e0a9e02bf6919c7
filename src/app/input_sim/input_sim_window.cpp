/*
 * Runs queued input actions against the system from a window timer, under a stop watch and a time
 * limit. queue_input_actions opens the devices and sets the timer; each tick calls input_sim_step,
 * which checks for a stop and the deadline before letting the queue perform an action. Completion,
 * failure, stop and timeout all go through end_run, which brings InputSimState back to rest.
 */
#include "app/input_sim/input_sim_window.h"

#include <fmt/format.h>

#include "app/editor_state.h"
#include "app/input_sim/run_input_action.h"
#include "app/window_timers.h"
#include "base/clock.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;
namespace os = platform::os;

namespace {

InputSimDevices default_devices() {
  InputSimDevices d;
  d.open_injector = [] { return os::open_xtest_injector(); };
  d.start_watch = [](std::function<void()> on_stop) {
    return win::start_input_stop_watch(std::string(kInputIndicatorText), std::string(kInputStopButton),
                                       std::move(on_stop));
  };
  d.run = [](const InputAction& a, win::Hwnd hwnd, os::InputInjector& injector) {
    return run_input_action(a, hwnd, injector);
  };
  return d;
}

// Escape may be the key itself or one of its modifiers, so both are checked.
bool sends_escape(const InputAction& action) {
  const auto* key = std::get_if<InputAction::Key>(&action.value);
  if (!key) return false;
  constexpr std::uint16_t kEscape = 0x1B;
  if (virtual_key_for_name(key->key) == kEscape) return true;
  for (const auto& m : key->modifiers)
    if (virtual_key_for_name(m) == kEscape) return true;
  return false;
}

// Held keys are released first so that none stays pressed after the run. Lowering the flag keeps a
// stop meant for this run from ending the next one at its first tick. The injector is kept for
// reuse.
void end_run(EditorState& s) {
  InputSimState& in = s.input_sim;
  in.queue.actions.clear();
  in.queue.hold_until.reset();
  if (in.injector) in.injector->release_held();
  in.watch.reset();
  in.deadline.reset();
  in.running = false;
  in.stop_requested->store(false);
  win::kill_timer(s.window, TIMER_INPUT_SIM);
}

void set_status(EditorState& s, std::string text) {
  s.status_text = std::move(text);
  win::invalidate_rect(s.window);
}

}  // namespace

// The reference is mutable, so a caller can put other functions in place of the real devices;
// reset_input_sim_devices restores them.
InputSimDevices& input_sim_devices() {
  static InputSimDevices devices = default_devices();
  return devices;
}

void reset_input_sim_devices() { input_sim_devices() = default_devices(); }

void queue_input_actions(EditorState& s, std::vector<InputAction> actions) {
  InputSimState& in = s.input_sim;
  auto status = queue_input_actions(in.queue, std::move(actions));
  if (!status) return;
  // Appending to a run in progress starts the time limit anew for the whole queue.
  in.deadline = clock().steady_now() + kInputRunLimit;
  if (!in.injector) {
    auto injector = input_sim_devices().open_injector();
    if (!injector) {
      // Also drops actions that were already waiting from earlier calls.
      end_run(s);
      set_status(s, fmt::format("模拟输入失败：{}", injector.error().message));
      return;
    }
    in.injector = std::move(*injector);
  }
  if (!in.watch) {
    // The callback holds the flag weakly, so a stop that arrives after the state is gone does
    // nothing.
    std::weak_ptr<std::atomic<bool>> flag = in.stop_requested;
    auto watch = input_sim_devices().start_watch([flag] {
      if (auto f = flag.lock()) f->store(true);
    });
    // Without the note and the grab the user could not stop the run.
    if (!watch) {
      end_run(s);
      set_status(s, fmt::format("模拟输入失败：{}", watch.error().message));
      return;
    }
    in.watch = std::move(*watch);
  }
  in.running = true;
  set_status(s, std::move(*status));
  win::set_timer(s.window, TIMER_INPUT_SIM, static_cast<std::uint32_t>(kInputStepPeriod.count()));
}

void stop_input_sim(EditorState& s, std::string status) {
  end_run(s);
  set_status(s, std::move(status));
}

void input_sim_step(EditorState& s) {
  InputSimState& in = s.input_sim;
  // A tick that arrives after the run has ended only removes the timer.
  if (!in.running) {
    win::kill_timer(s.window, TIMER_INPUT_SIM);
    return;
  }
  if (in.stop_requested->load()) {
    stop_input_sim(s, std::string(kInputStoppedText));
    return;
  }
  const SteadyTime now = clock().steady_now();
  // Checked before the queue's own hold, so a long sleep cannot carry the run past its limit.
  if (in.deadline && now >= *in.deadline) {
    stop_input_sim(s, std::string(kInputTimeoutText));
    return;
  }
  const auto run = [&](const InputAction& action) -> Result<void> {
    // The watch's hold on Escape is lifted just for an action that sends this key, and taken up
    // again even if the action fails, because the result is returned only afterwards.
    const bool lift = in.watch && sends_escape(action);
    if (lift) in.watch->suspend_escape(true);
    auto done = input_sim_devices().run(action, s.window, *in.injector);
    if (lift) in.watch->suspend_escape(false);
    return done;
  };
  InputStep step = input_queue_step(in.queue, now, run);
  if (!step.finished) return;
  // Has to come before the status is set only in the sense that `step` owns its text, which
  // clearing the queue does not affect.
  end_run(s);
  if (step.status) set_status(s, std::move(*step.status));
}

}  // namespace kelvra
