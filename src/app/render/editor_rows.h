#pragma once
// Which rows of the editor text view a frame has to draw again. The frame
// keeps a print of what the view showed: one hash of what spans the whole
// view (its rectangle, vertical scroll offset, font, colours, selections,
// carets beyond the first, problems, the completion list, the vertical
// scrollbar), one of the horizontal scrollbar, and one per visible row (its
// line, text, colours, the caret and the caret-line band); the horizontal
// offset is kept apart. A typed character changes a row or two: the frame
// redraws those and the status bar, not the view. A view moved sideways
// moves its pixels and draws the strip the move uncovered.
#include <cstdint>
#include <optional>
#include <vector>

#include "app/window_layout.h"

namespace kelvra {

struct EditorState;

struct EditorViewPrint {
  std::uint64_t view = 0;
  float scroll_x = 0;  // apart from `view`: a view moved sideways can move its pixels
  std::uint64_t horizontal_bar = 0;
  std::optional<LayoutRect> horizontal_track;
  // Where the text scrolls (between the gutter and the scrollbars); none
  // while something drawn over it does not move with the text.
  std::optional<LayoutRect> text_area;
  std::uint64_t caret_line = 0;
  std::uint64_t first_line = 0;
  std::vector<std::uint64_t> rows;  // from `first_line` down
  friend bool operator==(const EditorViewPrint&, const EditorViewPrint&) = default;
};

// The print of the text view drawn in `content`; none when the active tab
// does not show the text view or the find bar is open over it. Measures the
// longest line as the scrollbars do (once per edit).
std::optional<EditorViewPrint> editor_view_print(EditorState& state, LayoutRect content);

// The parts of `content` that differ between what `before` showed and what
// `now` shows: each changed row with a few pixels either side (glyphs and
// underlines reach past their row), and the horizontal scrollbar's track
// when it changed. None when anything spanning the view changed.
std::optional<std::vector<LayoutRect>> changed_editor_rows(const EditorViewPrint& before, const EditorViewPrint& now,
                                                           LayoutRect content, float line_height, float scroll_y);

// A view moved sideways, with nothing else spanning it changed: the text
// area's pixels that stay in view move with the text (`area` by `distance`
// DIPs, whole device pixels at `scale`), and the frame draws `damage`: the
// strip the move uncovers, the edges of the area, the horizontal
// scrollbar, the rows that changed and the caret's. None when the view
// cannot move that way.
struct SidewaysMove {
  LayoutRect area;
  float distance = 0;
  std::vector<LayoutRect> damage;
};
std::optional<SidewaysMove> sideways_move(const EditorViewPrint& before, const EditorViewPrint& now,
                                          LayoutRect content, float line_height, float scroll_y, float scale);

}  // namespace kelvra
