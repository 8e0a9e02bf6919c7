#include "app/window/bottom_panel.h"

#include "app/editor/files.h"
#include "app/editor_state.h"
#include "app/keyboard_hook.h"
#include "app/window/input_hooks.h"
#include "app/window/later_hooks.h"
#include "app/window_timers.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;

void hide_bottom_panel(EditorState& s) {
  WindowLayout& l = s.layout;
  l.bottom_panel_shown = false;
  l.bottom_panel_height = 0;
  // The input wiring's terminal when it is installed, else the window's own.
  InputHooks& h = input_hooks();
  TerminalSession& t = h.terminal ? *h.terminal(s) : s.terminal;
  t.focused = false;
  if (h.set_terminal_input_mode)
    h.set_terminal_input_mode(s, false);
  else
    set_terminal_input_mode(s.window, false);
  set_hook_terminal_focus(s.window, false);
  // A running shell needs no tick of its own: its output wakes the window.
  if (!later_hooks().pending_work(s)) win::kill_timer(s.window, TIMER_ANIMATION);
}

}  // namespace kelvra
