#pragma once
// Presses, keys, typed and pasted text, the wheel, the caret and the 200 ms
// tick of the sandbox evaluation tab.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/window_layout.h"
#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;
struct SandboxEval;

// The export's save dialog and the file manager; tests put recorders here.
struct EvalPressHooks {
  std::function<std::optional<std::filesystem::path>(platform::win::Hwnd, const std::string& title,
                                                     const std::string& name)>
      save_dialog;
  // Shows the item in its folder; the text for the status bar.
  std::function<std::string(const std::filesystem::path& item)> reveal_folder;
};
EvalPressHooks& eval_press_hooks();
void reset_eval_press_hooks();

// True when the press was the panel's (every press inside the area is).
bool click_eval_panel(EditorState& state, platform::win::Hwnd hwnd, float x, float y, LayoutRect area);
// "沙盒评测-{}.zip" with the topic cut to 20 characters, or "结果".
std::string eval_export_file_name(std::string_view topic);

// A configuration field holds the focus and its page is the one shown: a
// field left behind on a hidden tab takes no keys.
bool eval_config_focused(const EditorState& state);
// Keys while a configuration field has the focus; every key is taken.
bool eval_config_key(EditorState& state, std::uint32_t vk, bool ctrl);
// Pasted text, one character at a time by the focused field's rule.
void eval_input_box_insert_text(SandboxEval& eval, std::string_view text);
// The wheel over the panel: `delta` DIPs added to the offset (the caller
// gives −0.5 × the wheel delta); false when the tab is not the panel's.
bool scroll_eval_panel(EditorState& state, float delta);
// One evaluation tick; true while the run plans or runs.
bool sandbox_poll_tick(EditorState& state);

}  // namespace kelvra
