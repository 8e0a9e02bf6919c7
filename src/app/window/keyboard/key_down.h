#pragma once
// The order in which a key press is offered to the window's inputs, dialogs,
// menus and panels, and the handlers of the few lists and dialogs whose
// state the window keeps itself.
#include <cstdint>
#include <optional>

#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;

// Modifiers sampled when the key arrived. AltGr never counts as Ctrl.
struct KeyMods {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
};

KeyMods sample_key_mods();

// WM_KEYDOWN: the message's answer (0, or the default procedure's).
platform::win::LRESULT key_down(EditorState& s, platform::win::WPARAM wparam, const KeyMods& mods);
// WM_SYSKEYDOWN: Alt+Left and Alt+Right; everything else to the default procedure.
platform::win::LRESULT sys_key_down(EditorState& s, platform::win::WPARAM wparam, platform::win::LPARAM lparam);

bool search_panel_key(EditorState& s, std::uint32_t vk, bool ctrl);
bool completion_popup_key(EditorState& s, std::uint32_t vk, bool ctrl);
// None when the dialog is not open; else the message's answer.
std::optional<platform::win::LRESULT> new_project_key(EditorState& s, std::uint32_t vk, bool ctrl,
                                                      platform::win::WPARAM wparam);
bool ai_popup_key(EditorState& s, std::uint32_t vk, bool shift);
bool alt_history_key(EditorState& s, std::uint32_t vk);

}  // namespace kelvra
