/*
 * Takes the editor process from start to exit code. run() brings up logging, crash handling and
 * the window system, creates the main window, applies the launch request to its state and then
 * blocks in the message loop. The icon and the update check are put off to a callback after the
 * first paint. Once the loop ends, the helpers are stopped in order and finish_workers comes last,
 * because it may end the process itself.
 */
#include "app/run.h"

#include <chrono>
#include <cstdlib>

#include "app/app_icon.h"
#include "app/crash_guard.h"
#include "app/editor/recovery.h"
#include "app/editor/workspace_open.h"
#include "app/logging.h"
#include "app/handover_listener.h"
#include "app/launch_apply.h"
#include "app/session_keep.h"
#include "app/state_cell.h"
#include "app/window/input_wiring.h"
#include "app/window/later_hooks.h"
#include "app/window/main_window.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/panic.h"
#include "platform/gfx/text.h"
#include "platform/os/memory_policy.h"
#include "platform/os/user_dirs.h"
#include "platform/win/session_end.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;

namespace {
constexpr const char* kTarget = "kelvra_win32::window";
constexpr const char* kWindowClass = "KelvraEditor";

std::uint64_t ms_since(SteadyTime start) {
  auto d = steady_now() - start;
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// The icon beside the program, else in the temporary product folder; every
// frame becomes the windows' icon list.
void prepare_app_icon() {
  auto file = ensure_app_icon(app_icon_dir(program_path()));
  if (!file) file = ensure_app_icon(app_icon_dir(std::nullopt));
  if (!file) return;
  if (auto frames = load_ico_frames(*file)) set_app_icon_frames(std::move(*frames));
}

// The shared state is made current before it is borrowed, and the inner block ends the borrow
// before the window is invalidated. A window without a state cell is passed over, but a state that
// is already borrowed is a panic, since the launch request would otherwise be lost.
void apply_launch_request(win::Hwnd hwnd, const LaunchArgs& request) {
  StateCell* cell = window_state_cell(hwnd);
  if (!cell) return;
  set_current_state(StateRef::share(cell));
  {
    auto borrow = StateBorrow::take(cell);
    if (!borrow) panic("run: EditorState 已被借用");
    apply_launch_args(borrow->state(), request);
  }
  win::invalidate_rect(hwnd);
}

// Where the documents an earlier session could not save went, told once.
void tell_recovered_documents(win::Hwnd hwnd) {
  if (auto borrow = StateBorrow::take(window_state_cell(hwnd))) show_recovery_notice(borrow->state());
  win::invalidate_rect(hwnd);
}
}  // namespace

void finish_workers(std::chrono::milliseconds grace) {
  // These joins have no time limit; `grace` applies only to the spawned threads waited for below.
  for (std::thread& t : take_loader_threads())
    if (t.joinable()) t.join();
  stop_listing_pool();
  if (wait_for_spawned_threads(grace)) return;
  KLOG_WARN(kTarget, "仍有后台线程在运行，直接结束进程", {{"threads", running_spawned_threads()}});
  // quick_exit runs no static destructors, so buffered log lines have to be written out by hand
  // first.
  log::flush();
  std::quick_exit(0);
}

int run(LaunchArgs request) {
  // Common starting point of the startup timings logged below, so each figure is the total so far
  // and not the length of one step.
  const SteadyTime start = steady_now();
  platform::os::return_large_blocks_when_freed();
  // Read while logging starts and the window is made.
  platform::gfx::begin_font_setup();
  // Comes ahead of the steps that report through the log. A failure is reported and startup goes
  // on without it, unlike the cursor and window system further down, which are fatal.
  if (auto r = init_logging(); r) {
    KLOG_INFO(kTarget, "Kelvra Studio 启动（run 函数入口）");
  } else {
    report_logging_failure(r.error());
  }
  install_crash_guard();
  if (auto r = win::watch_session_end(); !r)
    KLOG_WARN(kTarget, "无法监听结束信号，结束信号将直接终止进程", {{"error", r.error().message}});
  install_display_lost_end();
  install_session_give_up_keep();
  win::set_program_class(kWindowClass);
  if (win::load_cursor(win::IDC_ARROW) == win::Cursor::None) panic("无法加载箭头光标");
  if (auto r = win::init_window_system(); !r) panic(r.error().message);

  // The hooks go in before the window is created, so the window never exists without them.
  install_window_input_hooks();
  const win::Hwnd hwnd = create_main_window(real_window_options(false));
  KLOG_INFO(kTarget, "启动耗时：窗口创建 + 状态初始化完成", {{"ms", ms_since(start)}});
  start_handover_listener();
  apply_launch_request(hwnd, request);
  tell_recovered_documents(hwnd);
  KLOG_INFO(kTarget, "启动耗时：启动参数应用完成", {{"ms", ms_since(start)}});
  // Neither the icon's frames nor the update check are needed for the first
  // frame: they wait until the user sees the window.
  win::after_first_paint(hwnd, [hwnd, start] {
    KLOG_INFO(kTarget, "启动耗时：首帧已上屏", {{"ms", ms_since(start)}});
    prepare_app_icon();
    later_hooks().spawn_update_check(hwnd, false);
  });

  const int code = win::run_message_loop();
  stop_handover_listener();
  clear_session_sentinel();
  win::stop_watching_session_end();
  // Must stay last: if workers outlast the two seconds the process ends inside this call with code
  // 0 and `code` is never returned. Clean-up that has to happen belongs above it.
  finish_workers(std::chrono::seconds(2));
  return code;
}

}  // namespace kelvra
