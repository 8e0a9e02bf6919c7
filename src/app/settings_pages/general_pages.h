#pragma once
// The appearance page's one switch: the taskbar while maximized.
namespace kelvra {

struct EditorState;

// Flips the setting, saves it, reports in the status line and re-places a
// maximized window over the work area (shown) or the whole monitor (hidden).
void toggle_taskbar_setting(EditorState& state);

}  // namespace kelvra
