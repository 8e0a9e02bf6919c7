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

// Height of the editor's view: the viewport's height above the horizontal
// scrollbar, or, without a viewport, the window less its bars, the tab strip
// and the bottom panel.
float editor_view_height(const EditorState& state);

// The line-number gutter: at least 40 wide, wider when the document's largest
// line number needs it. The text starts 5 right of it.
float editor_gutter_width(const EditorState& state);
float editor_text_inset(const EditorState& state);
// Room for text between the gutter and the vertical scrollbar; 0 without a viewport.
float editor_text_width(const EditorState& state);

}  // namespace kelvra
