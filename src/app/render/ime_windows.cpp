/*
 * Finds the caret of the focused text field and moves the input method's two windows there. The
 * point comes either from a caret the field's drawing recorded or from a calculation that repeats
 * the layout's offsets and measures the text before the caret. It starts in client DIPs, is scaled
 * to device pixels and is then turned into screen coordinates. It has to run after the panels are
 * drawn, since the recorded carets belong to the current frame.
 */
#include "app/render/ime_windows.h"

#include <algorithm>
#include <cmath>

#include "app/editor/viewport.h"
#include "app/editor_state.h"
#include "app/browser/browser_tabs.h"
#include "app/render/ai_panel_view.h"
#include "app/render/line_cache.h"
#include "base/text.h"
#include "platform/win/window.h"
#include "render/brush_cache.h"

namespace kelvra {

namespace gfx = platform::gfx;
namespace win = platform::win;

namespace {

struct Frame {
  float top = 0, right_x = 0, right_w = 0, tabs = 0, avail = 0;
};

// Rebuilds the offsets the calculated cases share. The height left between the top bars and the
// status bar stops at 0, so a very low window cannot turn it negative.
Frame frame_of(const EditorState& s) {
  const WindowLayout& l = s.layout;
  Frame f;
  f.top = shown_size(l.title_bar_height, l.title_bar_shown) + shown_size(l.menu_bar_height, l.menu_bar_shown);
  f.right_w = shown_size(l.right_panel_width, l.right_panel_shown);
  f.right_x = l.width - f.right_w;
  f.tabs = s.tabs.empty() ? 0.0f : 30.0f;
  f.avail = std::max(l.height - f.top - shown_size(l.status_bar_height, l.status_bar_shown), 0.0f);
  return f;
}

// Width of a text at `size`, 0 when it cannot be measured.
float width_of(const EditorState& s, std::string_view text, float size) {
  if (!s.render.formats.factory || text.empty()) return 0;
  return measure_text_width(*s.render.formats.factory, text, size, 400).value_or(0.0f);
}

// Both points share x; the candidate point lies lower by the field's height so the list does not
// cover the line being typed.
ImePoints below(gfx::PointF p, float drop) { return {p, gfx::PointF{p.x, p.y + drop}}; }

// At a caret the field's drawing recorded: the composition window at its
// line's top, the candidate list below the line.
ImePoints at_drawn(const std::optional<FieldCaret>& caret) {
  if (!caret) return {};
  return below({caret->x, caret->top}, caret->height);
}

ImePoints editor_points(const EditorState& s, const Frame& f) {
  const DocumentState& d = s.document;
  const float lh = s.editor_font.line_height;
  const std::uint64_t first = visible_lines(d.scroll_y, lh, 0, d.buffer.line_count).first;
  // Columns are counted on the cached line text, with the caret held to its length. A line that is
  // not cached counts 0 columns, which puts the point at the start of the text.
  std::uint64_t columns = 0;
  if (const std::string* text = cached_line_text(d.line_cache, d.caret.line))
    columns = display_columns_before(*text, static_cast<std::size_t>(std::min<std::uint64_t>(d.caret.column, text->size())));
  const float x = f.right_x + editor_text_inset(s) - d.scroll_x + s.editor_font.cell_width * static_cast<float>(columns);
  // A caret above the first visible line is placed on that line; the test also keeps the unsigned
  // subtraction from wrapping.
  const float rows_down = d.caret.line > first ? static_cast<float>(d.caret.line - first) : 0.0f;
  // The part of the top row already scrolled away. With line height 20 and scroll 50 it is 10, so
  // a caret 3 rows below the first visible line sits at 60 - 10 = 50.
  float offset = lh > 0 ? std::fmod(d.scroll_y, lh) : 0.0f;
  if (!std::isfinite(offset)) offset = 0;
  return below({x, f.top + f.tabs + lh * rows_down - offset}, lh);
}

}  // namespace

ImePoints ime_points(const EditorState& s) {
  const Frame f = frame_of(s);
  const WindowLayout& l = s.layout;
  const DrawnCarets& drawn = s.frame.carets;
  if (s.terminal.focused) return at_drawn(drawn.terminal);
  if (s.tree_inline_edit) return at_drawn(drawn.tree_name);
  if (const auto browser = browser_address_edit(s)) {
    // The whole address is measured, so the windows stand at its end.
    const float w = width_of(s, browser->address, 12);
    return below({browser->box_left + 12 + w, browser->box_top}, browser->box_height);
  }
  if (new_tab_input(s)) return at_drawn(drawn.new_tab);
  if (s.ai.input_focused) {
    const float bottom = shown_size(l.bottom_panel_height, l.bottom_panel_shown);
    // Measured up from the bottom of the space above the bottom panel: back by the full input
    // area, then down past its chips.
    const float box_top =
        f.top + std::max(f.avail - bottom, 0.0f) - input_area_height(s.ai) + input_chips_height(s.ai);
    const std::string_view input = s.ai.input;
    float x = shown_size(l.activity_bar_width, l.activity_bar_shown) + shown_size(l.sidebar_width, l.sidebar_shown) +
              10 + 8 + 4 + width_of(s, input.substr(0, std::min(s.ai.input_cursor, input.size())), 11);
    // Text still being composed is not part of the input yet, so its width is added to reach the
    // end of what is shown.
    if (s.ai.ime_text && !s.ai.ime_text->empty()) x += width_of(s, *s.ai.ime_text, 11);
    return below({x, box_top + 6}, std::max(s.ai.input_height, 36.0f));
  }
  return editor_points(s, f);
}

win::Point ime_device_point(gfx::PointF p, float scale) {
  const auto device = [](float v) -> std::int32_t {
    if (std::isnan(v)) return 0;
    // 2147483520 is the largest float below 2^31, so anything greater would not fit the cast. In
    // range, 10.9 at scale 1.5 is 16.35 and becomes 16.
    if (v > 2147483520.0f) return 2147483647;
    if (v < -2147483648.0f) return -2147483647 - 1;
    return static_cast<std::int32_t>(v);
  };
  return {device(p.x * scale), device(p.y * scale)};
}

void place_ime_windows(EditorState& s) {
  const ImePoints points = ime_points(s);
  const auto screen = [&](gfx::PointF p) {
    win::Point out = ime_device_point(p, s.display.dpi_scale);
    // Scaling comes first, because the window's origin is added in device pixels.
    win::client_to_screen(s.window, out);
    return out;
  };
  if (points.composition) {
    const win::Point p = screen(*points.composition);
    set_ime_composition_window(s.ime, p.x, p.y);
  }
  if (points.candidate) {
    const win::Point p = screen(*points.candidate);
    set_ime_candidate_window(s.ime, p.x, p.y);
  }
}

}  // namespace kelvra
