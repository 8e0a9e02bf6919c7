#pragma once
// The editor text view's two overlays: the problem underlines of one row
// (inside the view's clip, right after the row's text) and the scrollbars
// (after the caret, outside the clip).
#include <optional>
#include <string>
#include <vector>

#include "app/editor/lsp.h"
#include "app/window_layout.h"
#include "platform/gfx/render_target.h"

namespace kelvra {

struct EditorState;

// The colour a problem's severity is underlined in.
platform::gfx::ColorF problem_colour(std::uint8_t severity);

// Display columns [start, end) a problem underlines on its first line, from
// its UTF-16 characters (1-based) through the row's text; without the text
// the characters count as columns. Always at least one column.
struct UnderlineColumns {
  std::uint64_t start = 0;
  std::uint64_t end = 1;
};
UnderlineColumns problem_columns(const ProblemEntry& problem, const std::string* row_text);

// The geometry the underlines need of the view.
struct UnderlineRow {
  float origin_x = 0;    // text origin
  float area_left = 0;   // x + 40
  float area_right = 0;  // x + w
  float column_width = 0;
  float bottom = 0;      // the row's bottom
};

// The zigzag of every problem that starts on `line` (0-based).
void draw_problem_underlines(EditorState& state, platform::gfx::RenderTarget& target,
                             const std::vector<ProblemEntry>& problems, std::uint64_t line,
                             const std::string* row_text, const UnderlineRow& row);

// The scrollbars' tracks and thumbs over the content rectangle, the longest
// line measured first (once per edit).
ScrollMetrics editor_view_scroll_metrics(EditorState& state, LayoutRect content);

// The vertical and horizontal scrollbars of the content rectangle, for a
// document or welcome tab (or no tab); the longest line is measured first.
void draw_editor_scrollbars(EditorState& state, platform::gfx::RenderTarget& target, LayoutRect content);

}  // namespace kelvra
