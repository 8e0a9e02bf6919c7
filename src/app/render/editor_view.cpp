/*
 * Paints the active document's text view into the content rectangle. One View, worked out at the
 * start from scroll offsets, font and line count, supplies the row and column positions.
 * Background and gutter are filled first; then, inside a clip, each visible row that damage
 * touches gets its selections, caret band, number, coloured text and underlines, with the
 * suggestion and carets following. Line text and tokens come from the document's line cache, so a
 * line missing there shows no text. Caret rectangles are also left in the frame's blink state.
 */
#include "app/render/editor_view.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "app/editor/viewport.h"
#include "app/editor_state.h"
#include "app/render/completion_popup.h"
#include "app/render/damage.h"
#include "app/render/editor_overlays.h"
#include "app/render/line_cache.h"
#include "render/brush_cache.h"

namespace kelvra {

namespace gfx = platform::gfx;

namespace {

constexpr gfx::ColorF kSeparator{0.845f, 0.91f, 0.88f, 1};
constexpr gfx::ColorF kSuggestion{0.5f, 0.5f, 0.5f, 0.6f};
// A row just outside the damage can still have overhanging pixels inside it. The changed-row bands
// in editor_rows.cpp are widened by the same 3 pixels; keep the two in step, or overhang is left
// stale.
constexpr float kRowReach = 3;  // what a row draws beyond its band (selection glow, underlines)

// Palette entry of each token kind.
constexpr std::array<std::uint8_t, kTokenKindCount> kTokenPalette = {
    18, 25, 19, 19, 20, 21, 21, 21, 24, 24, 26, 27, 23, 22, 28, 29, 23, 30, 31, 32, 33, 34, 35, 36, 37, 10, 10, 10};

gfx::ColorF token_colour(const ThemeColors& theme, TokenKind kind) {
  const auto k = static_cast<std::size_t>(kind);
  return theme[k < kTokenPalette.size() ? kTokenPalette[k] : 10];
}

using BrushRef = std::shared_ptr<gfx::Brush>;

// Gives a null reference when no brush can be had; the drawing code tests for that and leaves out
// just the part that needed it.
BrushRef brush_of(EditorState& s, gfx::RenderTarget& target, gfx::ColorF colour) {
  auto b = get_brush(s.render.brushes, target, colour);
  return b ? *b : nullptr;
}

// The rectangle is left, top, right, bottom, unlike LayoutRect with its width and height.
void fill(gfx::RenderTarget& target, const BrushRef& brush, gfx::RectF r) {
  if (brush) target.fill_rectangle(r, *brush);
}

// Where the view's rows sit this frame.
struct View {
  float x = 0, top = 0, w = 0, h = 0;
  float gutter = 0;  // the line numbers' column
  float line_height = 0, column_width = 0, origin = 0;
  float offset = 0;  // the part of the first line scrolled above the top
  VisibleLines lines;

  float row_top(std::uint64_t line) const {
    const double diff = static_cast<double>(line) - static_cast<double>(lines.first);
    return top + static_cast<float>(diff * line_height) - offset;
  }
  float column_x(std::uint64_t columns) const { return origin + static_cast<float>(columns) * column_width; }
};

View view_of(const EditorState& s, LayoutRect content) {
  const DocumentState& d = s.document;
  View v;
  v.x = content.x;
  v.top = content.y;
  v.w = content.width;
  v.h = content.height;
  v.line_height = s.editor_font.line_height;
  v.column_width = s.editor_font.cell_width;
  v.gutter = editor_gutter_width(s);
  // Scrolling right moves the origin left, possibly beyond the gutter or the view; the clips cut
  // off what falls outside.
  v.origin = content.x + editor_text_inset(s) - d.scroll_x;
  // The rows fill the area they are drawn in.
  v.lines = visible_lines(d.scroll_y, v.line_height, std::max(v.line_height, content.height), d.buffer.line_count);
  v.offset = v.line_height > 0 ? std::fmod(std::max(d.scroll_y, 0.0f), v.line_height) : 0.0f;
  // fmod of an infinite scroll offset is NaN, which would spread through row_top to every row's
  // position.
  if (!std::isfinite(v.offset)) v.offset = 0;
  return v;
}

// Columns before a byte column of a line (0 when the line is not cached).
std::uint64_t columns_at(const std::string* text, std::uint64_t column) {
  return text ? display_columns_before(*text, static_cast<std::size_t>(std::min<std::uint64_t>(column, text->size())))
              : 0;
}

// The selections to show: the document's and those of the other carets.
std::vector<Selection> shown_selections(const EditorState& s) {
  std::vector<Selection> out;
  if (selection_counts(s.document.selection)) out.push_back(s.document.selection);
  // Equal ranges are listed once: painting one twice would lay the translucent glow over itself
  // and strengthen it.
  for (const auto& sel : s.document.carets.selections)
    if (sel && selection_counts(*sel) && std::find(out.begin(), out.end(), *sel) == out.end()) out.push_back(*sel);
  return out;
}

void draw_selection_row(gfx::RenderTarget& target, const View& v, const Selection& sel, std::uint64_t line,
                        const std::string* text, float y, const BrushRef& glow, const BrushRef& fill_brush) {
  TextPosition start = sel.anchor, end = sel.head;
  // The head may lie before the anchor; the row test and both clamps need the ends in document
  // order.
  if (position_before(end, start)) std::swap(start, end);
  if (line < start.line || line > end.line) return;
  const std::uint64_t length = text ? text->size() : 0;
  const std::uint64_t from = line == start.line ? std::min(start.column, length) : 0;
  const std::uint64_t to = line == end.line ? std::min(end.column, length) : length;
  const float x0 = v.column_x(columns_at(text, from)), x1 = v.column_x(columns_at(text, to));
  fill(target, glow, {x0 - 2, y - 2, x1 + 2, y + v.line_height + 2});
  fill(target, fill_brush, {x0, y, x1, y + v.line_height});
}

// The line in colour runs: tokens give pieces, gaps and the rest are plain
// text, and neighbouring pieces of one colour are drawn as one run.
void draw_row_text(EditorState& s, const TextRunPainter& painter, const std::string& text,
                   const std::vector<Token>& tokens) {
  const gfx::ColorF plain = s.theme[10];
  std::size_t pos = 0, ti = 0, run_start = 0;
  std::uint64_t run_column = 0;
  gfx::ColorF run_colour = plain;
  bool have_run = false;
  // Draws the run and keeps the column it ended at, where the next run starts. Runs must therefore
  // be flushed left to right, and after a failure the rest of the row is left out.
  const auto flush_run = [&](std::size_t run_end) -> bool {
    const auto next = draw_text_run(painter, std::string_view(text).substr(run_start, run_end - run_start), run_column,
                                    run_colour);
    if (!next) return false;
    run_column = *next;
    return true;
  };
  // Tokens ending at or before pos are skipped first, so end is past pos and the loop finishes.
  // The single index ti needs tokens sorted by position. For "int x" with one token over bytes 0
  // to 3, the pieces are 0 to 3 in the token's colour and 3 to 5 in plain text.
  while (pos < text.size()) {
    while (ti < tokens.size() && tokens[ti].end() <= pos) ++ti;
    std::size_t end = text.size();
    gfx::ColorF colour = plain;
    if (ti < tokens.size() && tokens[ti].start <= pos) {
      end = std::min<std::size_t>(tokens[ti].end(), text.size());
      colour = token_colour(s.theme, tokens[ti].kind);
    } else if (ti < tokens.size()) {
      end = std::min<std::size_t>(tokens[ti].start, text.size());
    }
    if (!have_run || !(colour == run_colour)) {
      if (have_run && !flush_run(pos)) return;
      run_start = pos;
      run_colour = colour;
      have_run = true;
    }
    pos = end;
  }
  if (have_run) flush_run(text.size());
}

}  // namespace

void draw_editor_view(EditorState& s, gfx::RenderTarget& target, LayoutRect content) {
  DocumentState& d = s.document;
  const ThemeColors& theme = s.theme;
  const View v = view_of(s, content);
  const BrushRef background = brush_of(s, target, theme[0]), gutter = brush_of(s, target, theme[3]),
                 separator = brush_of(s, target, kSeparator), caret_line = brush_of(s, target, theme[1]),
                 numbers = brush_of(s, target, theme[2]), caret = brush_of(s, target, theme[5]);
  gfx::ColorF glow_colour = theme[15];
  glow_colour.a *= 0.3f;
  const BrushRef selection = brush_of(s, target, theme[15]), glow = brush_of(s, target, glow_colour);
  auto number_format = get_text_format(s.render.formats, s.editor_font.size, 400, 1, 0);
  const gfx::TextFormat* code = s.editor_font.format.get();

  const float right = v.x + v.w, bottom = v.top + v.h;
  fill(target, background, {v.x, v.top, right, bottom});
  fill(target, gutter, {v.x, v.top, v.x + v.gutter, bottom});
  fill(target, separator, {v.x + v.gutter - 1, v.top, v.x + v.gutter, bottom});
  // Popped after the carets. Each push needs its pop before the frame ends: Direct2D reports a
  // mismatch from EndDraw, and end_frame then rebuilds the target.
  target.push_axis_aligned_clip({v.x, v.top, right, bottom}, gfx::AntialiasMode::Aliased);

  const std::vector<Selection> selections = shown_selections(s);
  const std::vector<ProblemEntry>* problems = nullptr;
  if (d.path) {
    const auto it = s.lsp_editor.problems_by_path.find(path_problem_key(*d.path));
    if (it != s.lsp_editor.problems_by_path.end()) problems = &it->second;
  }
  const VisibleColumns columns = visible_columns(v.origin, v.x + v.gutter, right, v.column_width);
  std::uint64_t layouts_drawn = 0;

  for (std::uint64_t line = v.lines.first; line < v.lines.end; ++line) {
    const float y = v.row_top(line);
    if (y > bottom) break;
    if (y + v.line_height < v.top) continue;
    // Rows the frame does not repaint keep their pixels (a typed character
    // repaints its own row).
    if (!damage_touches(s, {v.x, y - kRowReach, v.w, v.line_height + 2 * kRowReach})) continue;
    // Null when the line is not cached: the row then keeps its number, caret band and underlines
    // but has no text.
    const std::string* text = cached_line_text(d.line_cache, line);
    for (const Selection& sel : selections) draw_selection_row(target, v, sel, line, text, y, glow, selection);
    if (line == d.caret.line) fill(target, caret_line, {v.x + v.gutter, y, right, y + v.line_height});
    if (numbers && number_format && *number_format)
      target.draw_text(std::to_string(line + 1), **number_format, {v.x + 5, y, v.x + v.gutter - 5, y + v.line_height},
                       *numbers);
    if (text && code) {
      // Text scrolled sideways can start left of the gutter's edge; this inner clip keeps it off
      // the line numbers.
      target.push_axis_aligned_clip({v.x + v.gutter, y, right, y + v.line_height}, gfx::AntialiasMode::Aliased);
      const TextRunPainter painter{s.render, target, *code, v.origin, y, v.column_width, v.line_height,
                                   s.editor_font.size, columns, &layouts_drawn};
      draw_row_text(s, painter, *text, d.line_cache.line_tokens[line - d.line_cache.window_first_line]);
      target.pop_axis_aligned_clip();
    }
    if (problems)
      draw_problem_underlines(s, target, *problems, line, text,
                              {v.origin, v.x + v.gutter, right, v.column_width, y + v.line_height});
  }

  // A big screen draws more runs than one generation of the layout cache
  // holds: the next frame would evict what it is about to use.
  s.render.layouts.generation_limit =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(layouts_drawn, kLayoutGenerationSize, kLayoutGenerationMax));

  const auto caret_point = [&](TextPosition p) {
    return gfx::PointF{v.column_x(columns_at(cached_line_text(d.line_cache, p.line), p.column)), v.row_top(p.line)};
  };
  const gfx::PointF primary = caret_point(d.caret);
  // The suggestion shows only while the caret is at the position it was recorded for; after a
  // caret move it stays hidden even if still set.
  if (d.inline_suggestion && d.inline_suggestion->line == d.caret.line &&
      d.inline_suggestion->column == d.caret.column && code) {
    if (const BrushRef grey = brush_of(s, target, kSuggestion)) {
      const float width = static_cast<float>(d.inline_suggestion->text.size()) * v.column_width + 10;
      target.draw_text(d.inline_suggestion->text, *code,
                       {primary.x, primary.y, primary.x + width, primary.y + v.line_height}, *grey);
    }
  }
  // Typing goes to every caret, so every caret blinks together. A lone
  // entry is the document's caret itself. Where each stands is kept in
  // either phase: the blink repaints just those places.
  const auto shows = [&](gfx::PointF at) { return at.y >= v.top && at.y <= bottom && at.x + 2 > v.x && at.x < right; };
  // A missing caret brush counts as the off phase, since the fills below dereference it without
  // another test.
  const bool blink_on = s.timers.editor_caret_visible && caret;
  std::vector<LayoutRect>& places = s.frame.blink.editor;
  for (const TextPosition& p : s.document.carets.carets) {
    if (s.document.carets.carets.size() < 2 || p == d.caret) continue;
    const gfx::PointF at = caret_point(p);
    if (!shows(at)) continue;
    places.push_back({at.x, at.y, 2, v.line_height});
    if (blink_on) target.fill_rectangle({at.x, at.y, at.x + 2, at.y + v.line_height}, *caret);
  }
  if (shows(primary)) {
    if (d.ime_composition && !d.ime_composition->empty() && code) {
      const float width = static_cast<float>(display_columns(*d.ime_composition)) * v.column_width;
      // The place to repaint is a little wider than the drawing. For 4 columns of 8 pixels, width
      // is 32: the text box ends at x + 36, the place runs from x - 1 to x + 37.
      places.push_back({primary.x - 1, primary.y, width + 6, v.line_height});
      if (blink_on) {
        target.draw_text(*d.ime_composition, *code,
                         {primary.x, primary.y, primary.x + width + 4, primary.y + v.line_height}, *caret);
        target.fill_rectangle(
            {primary.x, primary.y + v.line_height - 2, primary.x + width, primary.y + v.line_height - 1}, *caret);
      }
    } else {
      places.push_back({primary.x, primary.y, 2, v.line_height});
      if (blink_on) target.fill_rectangle({primary.x, primary.y, primary.x + 2, primary.y + v.line_height}, *caret);
    }
  }
  // The completion list is drawn after the scrollbars and so lies over them.
  target.pop_axis_aligned_clip();
  draw_editor_scrollbars(s, target, content);
  draw_completion_popup(s, target);
}

}  // namespace kelvra
