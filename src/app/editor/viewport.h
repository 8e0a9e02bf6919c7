#pragma once
// Where the active document's text is shown, for scrolling and hit tests.
#include <optional>

#include "app/window_layout.h"

namespace kelvra {

struct EditorState;

// The text area of the active tab: the right-panel column below the 30-pixel
// tab strip (the bottom panel is not subtracted). None without tabs, for the
// settings, evaluation, terminal, browser and new-tab pages, for a Markdown
// preview and for an image.
std::optional<LayoutRect> active_editor_viewport_rect(const EditorState& state);

// Height of the editor's view: the viewport's height, or, without one, the
// window less its bars, the tab strip and the bottom panel.
float editor_view_height(const EditorState& state);

}  // namespace kelvra
