#pragma once
// While simulated input runs: a small always-on-top note at the top centre
// of the monitor with a stop button, and Escape grabbed on the root window so
// the user can stop the run whichever window has the keyboard. Both end when
// the watch is destroyed.
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"

namespace kelvra::platform::win {

class InputStopWatch {
 public:
  virtual ~InputStopWatch() = default;
  // Lifts the Escape grab while the run itself sends Escape, so it reaches
  // its target instead of stopping the run.
  virtual void suspend_escape(bool suspended) = 0;
};

// `on_stop` runs on the window thread for the button or Escape. Errors:
// "无法打开显示", "Esc 键已被其他程序占用".
Result<std::unique_ptr<InputStopWatch>> start_input_stop_watch(const std::string& note, const std::string& button,
                                                               std::function<void()> on_stop);

}  // namespace kelvra::platform::win
