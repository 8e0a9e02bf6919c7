#pragma once
// What the window's timers keep between expiries: the held press that enters
// a bar's custom-order mode, the two smooth scrolls, the editor caret's blink
// phase and the workspace watch.
#include <cstdint>
#include <optional>

#include "base/clock.h"

namespace kelvra {

enum class LongPressBar : std::uint8_t { Activity = 0, Menu = 1, None = 2 };

struct LongPress {
  bool pending = false;
  LongPressBar bar = LongPressBar::None;
  std::optional<SteadyTime> pressed_at;
  std::uint64_t item = 0;
};

// The editor's scroll animates while EditorState::smooth_scroll_active is set
// (the editing commands clear it); the panel's while its values differ.
struct ScrollAnimation {
  float target = 0;
  float current = 0;
};

struct TimerState {
  LongPress long_press;
  ScrollAnimation editor_scroll;  // copied into the document's vertical offset
  ScrollAnimation panel_scroll;
  bool editor_caret_visible = true;
  std::optional<SteadyTime> workspace_watch_deadline;
};

}  // namespace kelvra
