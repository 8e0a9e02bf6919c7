#pragma once
// The frame's line render cache and what reads it: moving the cache's window,
// fetching and tokenizing one line, the per-frame preparation of the visible
// lines, the painter that puts one coloured run of a line on the monospace
// grid, the longest-line width the scrollbars need, and the column helpers the
// editor view, its overlays and the input method share.
//
// Lines are raw bytes: an ill-formed byte is one narrow character for the
// lexer, the columns, the selection and the carets; only the copy handed to
// the text layout is made valid (U+FFFD in that byte's column).
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/editor/document.h"
#include "platform/gfx/render_target.h"

namespace kelvra {

struct EditorState;
struct RenderContext;
class Lexer;

// 8001 lines or more, or more than 2 MiB of text: no tokens.
inline constexpr std::uint64_t kLargeDocumentLines = 8001;
inline constexpr std::uint64_t kLargeDocumentBytes = 2'097'152;
bool is_large_document(std::uint64_t lines, std::uint64_t bytes);

// Moves the window to lines first_line .. first_line + count − 1; slots of
// lines that stay inside it keep their text, version and tokens (moved, not
// copied), the others start empty and never fetched.
void rewindow_line_cache(LineRenderCache& cache, std::uint64_t first_line, std::uint64_t count);

// Fills slot `slot` with line `line`'s bytes (empty past the end) and, unless
// the document is large or the tokens come from elsewhere (`pre_tokenized`),
// its tokens; stamps the slot with the document's version. `holder` keeps the
// lexer for the rest of the frame. The caller keeps slot inside the window.
void tokenize_line(DocumentState& doc, std::uint64_t line, std::uint64_t slot, bool pre_tokenized,
                   const Lexer*& holder);

// Every frame, before drawing: moves the active document's cache to the
// visible lines (two lines of margin each way) and refetches what is older
// than the document, visible lines first.
void prepare_editor_text(EditorState& state);

// First visible line and end line (exclusive) of the editor for a text height.
struct VisibleLines {
  std::uint64_t first = 0;
  std::uint64_t end = 0;
};
VisibleLines visible_lines(float scroll_y, float line_height, float text_height, std::uint64_t line_count);

// ---- columns of raw bytes (tab 4, East Asian wide 2, marks and controls 0)

// Columns of text[0, end); `end` is cut to the text and moved back to the
// start of the character it falls in.
std::uint64_t display_columns_before(std::string_view text, std::size_t end);
std::uint64_t display_columns(std::string_view text);
// Byte offset after `units` UTF-16 units of the text (an ill-formed byte is
// one unit), cut to the text's end.
std::size_t byte_of_utf16_units(std::string_view text, std::uint64_t units);

// The display width of the widest line, in one pass over the pieces (the
// same as measuring every line's bytes).
std::uint64_t widest_line_columns(const PieceTable& table);

// The display width of the document's longest line, remeasured only after a
// change: a large document only widens it from the cached lines of
// [first, end); a normal one measures every line.
std::uint64_t refresh_longest_line(DocumentState& doc, std::uint64_t first, std::uint64_t end);

// ---- the run painter

// The columns that can show in a clip: the area's columns with one column of
// margin on each side.
struct VisibleColumns {
  std::uint64_t first = 0;
  std::uint64_t end = ~std::uint64_t{0};
};
VisibleColumns visible_columns(float origin_x, float clip_left, float clip_right, float column_width);

struct TextRunPainter {
  RenderContext& context;
  platform::gfx::RenderTarget& target;
  const platform::gfx::TextFormat& format;
  float origin_x = 0;
  float row_top = 0;
  float column_width = 0;
  float row_height = 0;
  float font_size = 0;
  VisibleColumns visible;
  std::uint64_t* layouts_drawn = nullptr;  // counts the layouts drawn, when given
};

// Lines are laid out in blocks of this many columns: a piece of text never
// crosses a block's edge, and every block that shows is laid out whole. What
// is laid out then depends on the text alone, not on where the view stands,
// so a view moved sideways finds its rows' layouts in the cache.
inline constexpr std::uint64_t kColumnBlock = 128;

// Draws one run of a line whose first character sits in column
// `start_column`: narrow text in as few layouts as the blocks allow, each
// wide character alone on its own column, tabs and control characters as
// blank columns; only the blocks that hold visible columns are laid out.
// Returns the column after the run, or none when the run reached past those
// blocks (nothing after it can show).
std::optional<std::uint64_t> draw_text_run(const TextRunPainter& painter, std::string_view text,
                                           std::uint64_t start_column, platform::gfx::ColorF colour);

}  // namespace kelvra
