#pragma once
// Ids of the main window's timers. Each id is one timer: setting it again
// re-arms it with the new period.
#include <cstdint>

namespace kelvra {

inline constexpr std::uintptr_t TIMER_LONG_PRESS = 0xA001;      // 500 ms, once: custom-order mode of a bar
inline constexpr std::uintptr_t TIMER_ANIMATION = 0xA002;       // the 16 ms tick
inline constexpr std::uintptr_t TIMER_HOVER = 0xA003;           // 500 ms, once: file-tree path tooltip
inline constexpr std::uintptr_t TIMER_CARET_BLINK = 0xA004;     // 530 ms
inline constexpr std::uintptr_t TIMER_ACTIVITY = 0xA005;        // repaint while something is busy
inline constexpr std::uintptr_t TIMER_AUTOSAVE = 0xA006;        // periodic autosave check
inline constexpr std::uintptr_t TIMER_HOT_DATA_FLUSH = 0xA007;  // conversations to the memory worker
inline constexpr std::uintptr_t TIMER_SMOOTH_SCROLL = 0xA008;   // 16 ms scroll and hover-fade animation
inline constexpr std::uintptr_t TIMER_IDLE_CHECK = 0xA009;      // 30 s: the idle state
inline constexpr std::uintptr_t TIMER_SANDBOX_POLL = 0xA00A;    // 200 ms
inline constexpr std::uintptr_t TIMER_TOOLTIP = 0xA00B;         // 500 ms, once: bar tooltips
inline constexpr std::uintptr_t TIMER_INPUT_SIM = 0xA00C;       // 30 ms: one simulated-input step
// Restarted by every edit of a saved document; its firing runs the autosave
// check. Kept apart from TIMER_ACTIVITY, whose period belongs to the reply
// repaint.
inline constexpr std::uintptr_t TIMER_EDIT_DEBOUNCE = 0xA00D;

}  // namespace kelvra
