#pragma once
// The bottom panel: the workspace search box with its results, or the tab
// strip ("终端", "问题") over the terminal view or the problems placeholder.
// A terminal tab shows the same view in the editor area. Drawing only reads
// the state, except that the terminal view hands the grid size it computes
// to the terminal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gfx/render_target.h"

namespace kelvra {

struct EditorState;
struct TerminalSession;

// The caret in the line list (row) and in display cells (column).
struct TerminalCaret {
  std::uint64_t row = 0;
  std::uint64_t column = 0;
  friend bool operator==(const TerminalCaret&, const TerminalCaret&) = default;
};

TerminalCaret terminal_caret_position(const TerminalSession& t);

// Where a view of `count` lines ends (one past its last line): `scroll_offset`
// lines before the newest one, or, not scrolled back, at the newest line
// unless the cursor would stand above the view.
std::uint64_t terminal_view_end(const TerminalSession& t, std::uint64_t count);
// Copies of at most `count` lines ending where terminal_view_end says.
std::vector<std::string> visible_terminal_lines(const TerminalSession& t, std::size_t count);

// Characters of the prompt at the start of the caret's line: up to the last
// "> ", "$ " or "% " (in that order of preference), else the last ">"; the
// local prompt in line-input mode. 0 when there is none.
std::size_t terminal_prompt_length(const TerminalSession& t, std::string_view line);

// The view's grid: the first size after a start is taken as it is, later
// ones only when the columns or rows move by 3 or more (a running shell is
// resized with them).
void set_size(TerminalSession& t, std::int16_t cols, std::int16_t rows);

// Line slots and grid rows of a terminal view whose rows start at `top`
// with their lower limit at `limit`.
struct TerminalGrid {
  std::int32_t slots = 1;
  std::int32_t rows = 5;
  std::int16_t cols = 20;
};
TerminalGrid terminal_grid(float width, float top, float limit, float cell_width);

void draw_bottom_panel(EditorState& state, platform::gfx::RenderTarget& target, float x, float y, float width,
                       float height);

}  // namespace kelvra
