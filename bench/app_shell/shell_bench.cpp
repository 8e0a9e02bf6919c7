// The cost of the window procedure on an idle window: the 16 ms tick and a
// mouse move go through the input prelude, the dispatch table, the state
// cell's borrow and the current-state slot. The baseline is a plain call of
// the same work on the state. The summary prints each against the baseline.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "support/summary_reporter.h"
#include "app/editor_state.h"
#include "app/state_cell.h"
#include "app/window/dispatch.h"
#include "app/window/later_hooks.h"
#include "app/window/main_window.h"
#include "app/window/timers.h"
#include "app/window_timers.h"
#include "platform/win/fake_window.h"
#include "platform/win/window.h"
#include "support/bench_support.h"

namespace kelvra {
namespace {

namespace win = platform::win;

// One main window on a fake window, in private user folders.
struct IdleWindow {
  bench::ScratchDir dir{"app-shell"};
  win::Hwnd hwnd = win::Hwnd::None;

  IdleWindow() {
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
      setenv(v, (dir.path() / v).c_str(), 1);
    MainWindowOptions o;
    o.create_window = [](const win::WindowConfig& c) -> Result<win::Hwnd> {
      win::FakeWindowConfig f;
      f.proc = c.proc;
      return win::create_fake_window(f);
    };
    hwnd = create_main_window(o);
  }
  ~IdleWindow() {
    win::destroy_window(hwnd);
    for (std::thread& t : take_loader_threads()) t.join();
  }
  EditorState& state() const { return *window_state_cell(hwnd)->state; }
};

// The tick's own work on an idle window, called directly.
[[gnu::noinline]] bool plain_tick(EditorState& s) {
  bool changed = later_hooks().tick_pump(s);
  changed = later_hooks().tick_extras(s) || changed;
  const bool moved = step_scroll_animation(s.timers.panel_scroll, 0.25f);
  return changed || moved || !s.dirty_rects.rects.empty() || s.dirty_rects.full_repaint;
}

void plain_call(benchmark::State& b) {
  IdleWindow w;
  EditorState& s = w.state();
  clear_dirty_rects(s.dirty_rects);
  for (auto _ : b) benchmark::DoNotOptimize(plain_tick(s));
}

void dispatch_tick(benchmark::State& b) {
  IdleWindow w;
  clear_dirty_rects(w.state().dirty_rects);
  for (auto _ : b) benchmark::DoNotOptimize(handle_window_message(w.hwnd, win::WM_TIMER, TIMER_ANIMATION, 0));
}

void dispatch_mouse_move(benchmark::State& b) {
  IdleWindow w;
  for (auto _ : b) benchmark::DoNotOptimize(handle_window_message(w.hwnd, win::WM_MOUSEMOVE, 0, 0));
}

// The whole path from the window layer: the window's record, its procedure.
void send_tick(benchmark::State& b) {
  IdleWindow w;
  clear_dirty_rects(w.state().dirty_rects);
  for (auto _ : b) benchmark::DoNotOptimize(win::send_message(w.hwnd, win::WM_TIMER, TIMER_ANIMATION, 0));
}

}  // namespace
}  // namespace kelvra

int main(int argc, char** argv) {
  using namespace kelvra;
  // Slots that are not filled would say so once; the bench measures the quiet path.
  later_hooks().tick_pump = [](EditorState&) { return false; };
  later_hooks().tick_extras = [](EditorState&) { return false; };
  later_hooks().input_message = [](EditorState&, win::Hwnd, win::UINT, win::WPARAM, win::LPARAM) {
    return win::LRESULT{0};
  };
  benchmark::RegisterBenchmark("plain_call", plain_call);
  benchmark::RegisterBenchmark("dispatch_tick", dispatch_tick);
  benchmark::RegisterBenchmark("dispatch_mouse_move", dispatch_mouse_move);
  benchmark::RegisterBenchmark("send_tick", send_tick);
  benchmark::Initialize(&argc, argv);
  bench::SummaryReporter reporter([](const bench::SummaryReporter& r) {
    const double base = r.seconds("plain_call");
    std::printf("\n%-22s %10s %14s\n", "", "ns", "/ plain call");
    for (const auto& [name, s] : r.all()) std::printf("%-22s %10.1f %14.2f\n", name.c_str(), s * 1e9, base > 0 ? s / base : 0);
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
