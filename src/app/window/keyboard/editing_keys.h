#pragma once
// Plain editing keys by focus: the AI input's cursor keys, then the
// terminal, the chat history fields, the chat message list, and one table
// shared by the find bar, the AI input and the active document.
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvra {

struct EditorState;
struct TerminalSession;

bool ai_input_key(EditorState& s, std::uint32_t vk);
void editor_edit_key(EditorState& s, std::uint32_t vk, bool shift);

// A key for the focused terminal: true when it is a terminal key. Backspace,
// Delete and the arrows are taken before the window sees them and relayed
// on their own path, so here they are consumed without being sent again.
bool terminal_edit_key(TerminalSession& t, std::uint32_t vk);

}  // namespace kelvra
