#pragma once
// Small helpers the keyboard handlers share.
#include <cstdint>
#include <string>

namespace kelvra {

struct EditorState;
struct TerminalSession;

// The window's terminal while it has the keyboard; none otherwise.
TerminalSession* focused_terminal(EditorState& s);

// The whole client area is drawn again (no erase).
void invalidate_window(const EditorState& s);
// The key's high bit as the window system reports it for the message being handled.
bool key_held(std::uint32_t vk);
// Removes the last UTF-8 character (one to four bytes) in place; returns the
// old length. An empty string stays empty and gives 0.
std::size_t pop_last_char(std::string& s);
// The bottom panel (region kind 8) as damage.
void push_bottom_panel_damage(EditorState& s);

}  // namespace kelvra
