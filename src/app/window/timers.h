#pragma once
// WM_TIMER: what each of the window's timers does when it expires.
#include "app/state_cell.h"

namespace kelvra {

struct ScrollAnimation;

platform::win::LRESULT on_timer(const WindowMessage& m);

// One 16 ms step of a scroll animation; false once it has arrived. The
// editor's scroll closes 0.128 of the gap per step, the panel's a quarter.
bool step_scroll_animation(ScrollAnimation& a, float fraction);

}  // namespace kelvra
