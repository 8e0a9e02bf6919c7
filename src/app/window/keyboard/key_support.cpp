/*
 * Small stateless helpers for the keyboard handlers: finding the focused terminal, reading key
 * state, removing a character and requesting redraws.
 */
#include "app/window/keyboard/key_support.h"

#include "app/editor_state.h"
#include "app/terminal/terminal_session.h"
#include "app/window/input_hooks.h"
#include "platform/win/window.h"

namespace kelvra {

void invalidate_window(const EditorState& s) {
  if (s.window != platform::win::Hwnd::None) platform::win::invalidate_rect(s.window);
}

TerminalSession* focused_terminal(EditorState& s) {
  if (!input_hooks().terminal) return nullptr;
  // The hook may give null or a session without focus, and both come back as null, so callers need
  // one test only.
  TerminalSession* t = input_hooks().terminal(s);
  return t && t->focused ? t : nullptr;
}

bool key_held(std::uint32_t vk) { return (platform::win::get_key_state(vk) & 0x8000) != 0; }

std::size_t pop_last_char(std::string& s) {
  const std::size_t old = s.size();
  if (s.empty()) return 0;
  std::size_t start = s.size() - 1;
  // Back over at most three continuation bytes to the lead byte.
  while (start > 0 && old - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  // For "aé", bytes 61 C3 A9, start goes from 2 to the lead byte at 1; the resize leaves "a" and 3
  // is returned.
  s.resize(start);
  return old;
}

void push_bottom_panel_damage(EditorState& s) {
  const LayoutRect r = bottom_panel_rect(s.layout);
  push_dirty_rect(s.dirty_rects, r.x, r.y, r.width, r.height, 8);
}

}  // namespace kelvra
