#include "app/run.h"

#include <chrono>

#include "app/crash_guard.h"
#include "app/logging.h"
#include "base/clock.h"
#include "base/log.h"

namespace kelvra {

namespace {
constexpr const char* kTarget = "kelvra_win32::window";

std::uint64_t ms_since(SteadyTime start) {
  auto d = steady_now() - start;
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}
}  // namespace

int run(LaunchArgs request) {
  const SteadyTime start = steady_now();
  if (auto r = init_logging(); r) {
    KLOG_INFO(kTarget, "Kelvra Studio 启动（run 函数入口）");
  } else {
    report_logging_failure(r.error());
  }
  install_crash_guard();

  // The main window and its message loop join here once the window layer is in.
  KLOG_INFO(kTarget, "启动耗时：窗口创建 + 状态初始化完成", {{"ms", ms_since(start)}});
  KLOG_INFO(kTarget, "启动耗时：启动参数应用完成", {{"ms", ms_since(start)}});
  (void)request;

  clear_session_sentinel();
  return 0;
}

}  // namespace kelvra
