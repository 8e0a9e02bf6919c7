/*
 * Breaks a path into lines that fit the window and draws them in a bordered box kept inside the
 * client area. The wrapping takes its measuring function as a parameter, so it needs no graphics
 * objects; the drawing supplies one that falls back to an estimate. Each line carries its measured
 * width, from which the box is sized.
 */
#include "app/render/path_tooltip.h"

#include <algorithm>

#include "app/editor_state.h"
#include "base/text.h"
#include "render/brush_cache.h"

namespace kelvra {

namespace gfx = platform::gfx;

namespace {
constexpr float kTextSize = 11, kLineHeight = 16, kPadX = 8, kPadY = 5;
constexpr gfx::ColorF kFill{0.12f, 0.12f, 0.15f, 0.95f};
constexpr gfx::ColorF kBorder{0.4f, 0.4f, 0.45f, 1};
constexpr gfx::ColorF kText{0.9f, 0.9f, 0.9f, 1};
}  // namespace

// Breaks at newlines, then after slashes or backslashes where a line is too wide. With wrap 10 and
// a width of 1 per character, "src/app/render" becomes "src/app/" and "render". Empty text gives
// one empty line, and a trailing newline adds one.
std::vector<PathTooltipLine> wrap_path_tooltip(std::string_view text, float wrap,
                                               const std::function<float(std::string_view)>& width) {
  std::vector<PathTooltipLine> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    const float whole = width(line);
    if (whole <= wrap) {
      out.push_back({std::string(line), whole});
    } else {
      std::string piece;
      std::size_t from = 0;
      while (from < line.size()) {
        const std::size_t sep = line.find_first_of("/\\", from);
        // The separator stays at the end of its segment, so the pieces joined together give the
        // original line back.
        const std::size_t to = sep == std::string_view::npos ? line.size() : sep + 1;
        const std::string_view segment = line.substr(from, to - from);
        from = to;
        // The first segment is taken without a width check: one wider than wrap gets a line of its
        // own, uncut, and may exceed the limit.
        if (piece.empty()) {
          piece = segment;
          continue;
        }
        const std::string joined = piece + std::string(segment);
        if (width(joined) <= wrap) {
          piece = joined;
        } else {
          // Measured first, because the move on the next line gives away piece's text.
          const float w = width(piece);
          out.push_back({std::move(piece), w});
          piece = segment;
        }
      }
      if (!piece.empty()) {
        const float w = width(piece);
        out.push_back({std::move(piece), w});
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

void draw_tree_path_tooltip(EditorState& s, gfx::RenderTarget& t) {
  const TreePathTooltip& tip = s.mouse.tree_tooltip;
  if (!tip.shown || tip.shown->empty()) return;
  const float client_w = static_cast<float>(s.display.client_width_dips);
  const float client_h = static_cast<float>(s.display.client_height_dips);
  gfx::TextFactory* factory = s.render.formats.factory.get();
  const auto width = [&](std::string_view text) {
    std::optional<float> w;
    if (factory) w = measure_text_width(*factory, text, kTextSize, 400);
    // Without a factory or a measurement, each character counts as 0.62 of the text size: 10
    // characters give 68.2.
    return w.value_or(0.62f * kTextSize * static_cast<float>(utf8_char_count(text)));
  };
  // Leaves 32 of the client width free but never wraps below 80: a client of 300 wraps at 268, one
  // of 100 at 80.
  const std::vector<PathTooltipLine> lines = wrap_path_tooltip(*tip.shown, std::max(client_w - 32, 80.0f), width);
  float widest = 0;
  for (const PathTooltipLine& l : lines) widest = std::max(widest, l.width);
  // The extra 2 matches the slack in the text rectangles below. A widest line of 200 and three
  // lines give a box of 218 by 58.
  const float box_w = widest + 2 * kPadX + 2, box_h = kLineHeight * static_cast<float>(lines.size()) + 2 * kPadY;
  float x = tip.shown_x, y = tip.shown_y;
  // Shifts the box back inside the window. If it is larger than the window it sits at 0, so the
  // start of the path stays visible.
  if (x + box_w > client_w) x = std::max(client_w - box_w, 0.0f);
  if (y + box_h > client_h) y = std::max(client_h - box_h, 0.0f);

  auto fill = get_brush(s.render.brushes, t, kFill);
  auto border = get_brush(s.render.brushes, t, kBorder);
  auto ink = get_brush(s.render.brushes, t, kText);
  // All three brushes are checked before anything is painted, so a missing one leaves no
  // half-drawn box.
  if (!fill || !border || !ink) return;
  const gfx::RectF box{x, y, x + box_w, y + box_h};
  t.fill_rectangle(box, **fill);
  t.draw_rectangle(box, **border, 1);
  auto format = get_text_format(s.render.formats, kTextSize, 400, 0, 0);
  if (!format || !*format) return;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const float top = y + kPadY + kLineHeight * static_cast<float>(i);
    t.draw_text(lines[i].text, **format, {x + kPadX, top, x + kPadX + widest + 2, top + kLineHeight}, **ink);
  }
}

}  // namespace kelvra
