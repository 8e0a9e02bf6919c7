#pragma once
// The window's idle state ("frozen" in the log): a window that is minimized,
// or unfocused without input for 600 s, stops its frequent timers, stops its
// language servers, drops its render caches, shrinks the memory store and
// gives memory back. Restoring, focus or input bring it back. Around these
// moves the process logs its memory counters.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/clock.h"
#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;
struct DocumentState;

struct PowerState {
  bool frozen = false;
  bool window_focused = true;  // a focused window never freezes by the idle timer
  SteadyTime last_input_time{};
};

// The idle threshold of the idle-check timer.
inline constexpr std::uint64_t kIdleFreezeSeconds = 600;

PowerState new_power_state();

// Process memory in bytes, from /proc/self/status: working set VmRSS, peak
// VmHWM, committed RssAnon + VmSwap.
struct MemoryCounters {
  std::uint64_t working_set = 0;
  std::uint64_t peak_working_set = 0;
  std::uint64_t commit = 0;
};
std::optional<MemoryCounters> parse_memory_counters(std::string_view proc_status);
std::optional<MemoryCounters> read_memory_counters();

// Info event "内存遥测" with the tag and the counters in MiB; nothing when the
// counters cannot be read.
void log_memory_telemetry(std::string_view tag);

// Empties one document's per-line render caches; returns the bytes they held.
std::uint64_t trim_render_cache(DocumentState& document);

void enter_frozen(EditorState& state);
void exit_frozen(EditorState& state);

// Every start of work that only the tick moves on (a chat request, a shell,
// agent commands, a verification, a page read, a connection test, a language
// server) calls this: the tick runs while the window is awake, the slow
// activity pump while it is idle. A timer already running keeps its period.
void wake_tick(EditorState& state);
// What a worker calls, from its own thread, when something waits in its
// channel for the tick (a shell's output, a language server's event): it
// posts the window a wake-up, so the tick sleeps while nothing comes.
std::function<void()> work_arrived_poster(platform::win::Hwnd window);
// The wake-up's handler: the tick (or the idle pump) takes what arrived.
void on_work_arrived(EditorState& state);
// Whether the pump that moves pending work on is armed: the tick while the
// window is awake, the slow activity pump while it is idle. True when
// nothing is pending.
bool pending_work_polled(const EditorState& state);
// After each message: pending work arms the pump, and damage left behind
// asks for a frame (`painted`: the message was the frame, which left it
// undrawn, so the tick tries again). An idle window has neither and its
// tick stays asleep.
void keep_tick_for_work(EditorState& state, bool painted = false);

// True when at least 600 whole seconds passed since the last input.
bool idle_long_enough(const PowerState& power, SteadyTime now);

}  // namespace kelvra
