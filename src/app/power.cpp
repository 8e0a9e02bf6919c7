/*
 * Puts an idle window to sleep, wakes it again, and arms the timers that keep pending work moving.
 * The frozen flag selects the pump: wake_tick uses TIMER_ANIMATION at 16 ms while awake and
 * TIMER_ACTIVITY at 250 ms while frozen. The function given to workers only posts a message;
 * on_work_arrived then calls wake_tick. enter_frozen and exit_frozen return at once when the
 * window is already in the wanted state.
 */
#include "app/power.h"

#include <malloc.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

#include "app/editor_state.h"
#include "app/render/end_of_frame.h"
#include "app/window/app_messages.h"
#include "app/window/caret_blink.h"
#include "app/window/later_hooks.h"
#include "app/window_timers.h"
#include "base/log.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;

namespace {
constexpr const char* kTarget = "kelvra_win32::power";

// The value in kB of one "Name:   123 kB" line, in bytes.
std::optional<std::uint64_t> status_field(std::string_view status, std::string_view name) {
  std::size_t pos = 0;
  while (pos < status.size()) {
    std::size_t end = status.find('\n', pos);
    if (end == std::string_view::npos) end = status.size();
    std::string_view line = status.substr(pos, end - pos);
    pos = end + 1;
    // The colon right after the name rules out longer names that begin the same way.
    if (line.size() <= name.size() || line.substr(0, name.size()) != name || line[name.size()] != ':') continue;
    line.remove_prefix(name.size() + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::uint64_t kb = 0;
    // Parsing stops at the blank before the unit: a line "VmRSS:   123 kB" gives 123 and returns
    // 125952. A matching line without a number ends the search with nullopt.
    auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), kb);
    if (ec != std::errc() || p == line.data()) return std::nullopt;
    return kb * 1024;
  }
  return std::nullopt;
}

double mib(std::uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

bool reply_busy(const EditorState& s) { return later_hooks().reply_busy(s); }
}  // namespace

PowerState new_power_state() {
  PowerState p;
  // Starting from now, not from a zero time, keeps a new window from counting as idle at once.
  p.last_input_time = steady_now();
  return p;
}

std::optional<MemoryCounters> parse_memory_counters(std::string_view status) {
  auto rss = status_field(status, "VmRSS");
  auto hwm = status_field(status, "VmHWM");
  auto anon = status_field(status, "RssAnon");
  if (!rss || !hwm || !anon) return std::nullopt;
  // Without swap the line is missing: nothing is swapped out.
  const std::uint64_t swap = status_field(status, "VmSwap").value_or(0);
  return MemoryCounters{*rss, *hwm, *anon + swap};
}

std::optional<MemoryCounters> read_memory_counters() {
  std::ifstream in("/proc/self/status");
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return parse_memory_counters(ss.str());
}

void log_memory_telemetry(std::string_view tag) {
  if (!log::enabled(log::Level::Info, kTarget)) return;
  auto c = read_memory_counters();
  if (!c) return;
  KLOG_INFO(kTarget, "内存遥测",
            {{"tag", tag}, {"working_set_mb", mib(c->working_set)}, {"peak_working_set_mb", mib(c->peak_working_set)},
             {"commit_mb", mib(c->commit)}});
}

std::uint64_t trim_render_cache(DocumentState& d) {
  std::uint64_t bytes = 0;
  // Only the text bytes are counted, and this must happen before the cache is replaced by an empty
  // one.
  for (const std::string& line : d.line_cache.line_texts) bytes += line.size();
  d.line_cache = LineRenderCache{};
  return bytes;
}

bool idle_long_enough(const PowerState& power, SteadyTime now) {
  if (now < power.last_input_time) return false;
  // Whole seconds are compared: 599.9 s counts as 599 and is not enough.
  const auto idle = std::chrono::duration_cast<std::chrono::seconds>(now - power.last_input_time);
  return static_cast<std::uint64_t>(idle.count()) >= kIdleFreezeSeconds;
}

void enter_frozen(EditorState& s) {
  if (s.power.frozen) return;
  log_memory_telemetry("enter_frozen:before");
  // Runs before the timers are stopped, so work it starts is seen by the pending check below.
  if (s.auto_save.enabled && s.auto_save.focus_loss_save) later_hooks().autosave_check(s);
  for (std::uintptr_t id : {TIMER_SMOOTH_SCROLL, TIMER_CARET_BLINK, TIMER_HOVER, TIMER_TOOLTIP, TIMER_LONG_PRESS,
                            TIMER_ANIMATION})
    win::kill_timer(s.window, id);
  // Nothing that only the pump moves on may stall: while anything is pending,
  // the activity timer keeps pumping at the slow pace.
  if (reply_busy(s) || later_hooks().pending_work(s))
    win::set_timer(s.window, TIMER_ACTIVITY, 250);
  else
    win::kill_timer(s.window, TIMER_ACTIVITY);
  if (!s.language.services_frozen) {
    freeze_language_services(s.language);
    later_hooks().drop_language_results(s);
  }
  std::uint64_t trimmed = trim_render_cache(s.document);
  for (TabRecord& tab : s.tabs)
    if (tab.kind == TabKind::Document) trimmed += trim_render_cache(tab.document);
  KLOG_INFO(kTarget, "标签页渲染缓存已裁剪", {{"trimmed_kb", trimmed >> 10}});
  release_cached_resources(s.render);
  s.render.layouts.current.clear();
  s.render.layouts.previous.clear();
  later_hooks().shrink_memory(s);
  s.power.frozen = true;
  // Called after the caches are released, so glibc can return freed pages to the system before the
  // second memory reading.
  malloc_trim(0);
  log_memory_telemetry("enter_frozen:after");
}

void exit_frozen(EditorState& s) {
  if (!s.power.frozen) return;
  s.power.frozen = false;
  // Without this the old input time could freeze the window again at the next idle check.
  s.power.last_input_time = steady_now();
  set_full_repaint(s.dirty_rects);
  if (reply_busy(s)) win::set_timer(s.window, TIMER_ACTIVITY, 80);
  // The tick comes back while anything only it moves on is pending (a running
  // shell's output among them).
  if (later_hooks().pending_work(s)) win::set_timer(s.window, TIMER_ANIMATION, 16);
  arm_caret_blink(s);
  win::invalidate_rect(s.window);
  log_memory_telemetry("exit_frozen");
}

void wake_tick(EditorState& s) {
  if (s.window == win::Hwnd::None) return;
  if (s.power.frozen) {
    // Only an unarmed timer is set, so repeated calls neither restart its wait nor change its
    // period.
    if (!win::timer_armed(s.window, TIMER_ACTIVITY)) win::set_timer(s.window, TIMER_ACTIVITY, 250);
  } else if (!win::timer_armed(s.window, TIMER_ANIMATION)) {
    win::set_timer(s.window, TIMER_ANIMATION, 16);
  }
}

std::function<void()> work_arrived_poster(win::Hwnd window) {
  // Captures only the window handle, so a worker thread can call it without touching EditorState.
  return [window] { win::post_message(window, WM_APP_WORK_ARRIVED, 0, 0); };
}

void on_work_arrived(EditorState& s) { wake_tick(s); }

void keep_tick_for_work(EditorState& s, bool painted) {
  const auto& pending = later_hooks().pending_work;
  if (pending && pending(s)) wake_tick(s);
  // Pending work is handled above even when frozen, but a frozen window is not asked for frames.
  // Right after a paint, invalidating again could repaint without pause, so that case waits for
  // the tick.
  if (s.power.frozen || !damage_wants_frame(s)) return;
  // Damage a frame could not draw is tried again at the tick's pace.
  if (painted)
    wake_tick(s);
  else
    win::invalidate_rect(s.window);
}

bool pending_work_polled(const EditorState& s) {
  const auto& pending = later_hooks().pending_work;
  // With no window, no hook or nothing pending there is nothing to poll, which counts as polled.
  if (s.window == win::Hwnd::None || !pending || !pending(s)) return true;
  // A frozen window's tick stops itself; an awake window's activity timer only repaints.
  return win::timer_armed(s.window, s.power.frozen ? TIMER_ACTIVITY : TIMER_ANIMATION);
}

}  // namespace kelvra
