#pragma once
// The panel borders: their hit zones and cursors, the press that grabs one
// and the drag step that follows the pointer; the editor's scrollbar thumbs.
#include <cstdint>
#include <optional>

#include "app/window_layout.h"
#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;

// Which border zone holds the point, corners first.
enum class SplitterZone : std::uint8_t { None, LeftCorner, RightCorner, RightEdge, BottomEdge, SidebarEdge };
SplitterZone splitter_zone_at(const WindowLayout& l, float x, float y);

// Sets the resize cursor over a border and, with the button held and a drag
// running, performs one drag step. True only after a drag step.
bool drag_splitters(EditorState& s, float x, float y, bool left_down);
// A press on a border starts its drag; true when it did.
bool click_splitters(EditorState& s, float x, float y);

// The cursor over a border or during a drag; none leaves it to the regions.
std::optional<std::uint32_t> splitter_cursor(const EditorState& s, float x, float y);

// The editor content rectangle (region kind 4) onto the dirty list.
void mark_content_dirty(EditorState& s);
// True at most once per 8 ms for the whole process.
bool splitter_repaint_due();

// The scrollbars of the active document, none without a text area.
struct EditorScrollbars {
  LayoutRect viewport;
  ScrollMetrics metrics;
};
std::optional<EditorScrollbars> active_editor_scrollbars(const EditorState& s);
// 0 dragging, 1 hover changed, 2 unchanged.
int update_scrollbar_hover(EditorState& s, float x, float y);
void drag_scrollbar_thumb(EditorState& s, const ScrollMetrics& m, std::uint8_t axis, float x, float y, float grab);

}  // namespace kelvra
