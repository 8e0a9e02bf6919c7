#include "app/render/ime_windows.h"

#include <algorithm>
#include <cmath>

#include "app/editor_state.h"
#include "app/browser/browser_tabs.h"
#include "app/render/bottom_panel.h"
#include "app/render/line_cache.h"
#include "base/text.h"
#include "core/lexer/char_width.h"
#include "platform/win/window.h"
#include "render/brush_cache.h"

namespace kelvra {

namespace gfx = platform::gfx;
namespace win = platform::win;

namespace {

struct Frame {
  float top = 0, right_x = 0, right_w = 0, tabs = 0, avail = 0;
};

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

ImePoints below(gfx::PointF p, float drop) { return {p, gfx::PointF{p.x, p.y + drop}}; }

ImePoints terminal_points(const EditorState& s, const Frame& f, const TerminalImeCaret& t) {
  gfx::TextFactory* factory = s.render.formats.factory.get();
  float cell = 7.0f;
  if (factory)
    if (auto m = measure_text_width(*factory, "M", 11, 400)) cell = *m;
  float caret_x = cell * static_cast<float>(t.column);
  if (t.row_text) {
    const std::string& line = *t.row_text;
    std::uint64_t counted = 0;
    std::size_t pos = 0;
    while (pos < line.size()) {
      std::size_t length = 1;
      const char32_t c = decode_char_at(line, pos, length);
      const std::uint64_t w = std::max<std::uint64_t>(char_display_width(c), 1);
      if (counted + w > t.column) break;
      counted += w;
      pos += length;
    }
    std::optional<float> x;
    if (factory)
      x = text_position_x(*factory, line, static_cast<std::uint32_t>(utf8_to_utf16_index(line, pos)));
    caret_x = x.value_or(cell * static_cast<float>(counted)) + cell * static_cast<float>(t.column - counted);
  }
  const std::uint64_t rows = static_cast<std::uint64_t>(std::max(std::floor((f.avail - f.tabs - 38) / 16), 1.0f));
  const std::uint64_t last = t.line_count > t.scrollback ? t.line_count - t.scrollback : 0;
  const std::uint64_t first = last > rows ? last - rows : 0;
  if (t.row >= last || t.row < first) return {};
  return below({f.right_x + 10 + caret_x, f.top + f.tabs + 32 + 16 * static_cast<float>(t.row - first)}, 16);
}

ImePoints editor_points(const EditorState& s, const Frame& f) {
  const DocumentState& d = s.document;
  const float lh = s.editor_font.line_height;
  const std::uint64_t first = visible_lines(d.scroll_y, lh, 0, d.buffer.line_count).first;
  std::uint64_t columns = 0;
  if (const std::string* text = cached_line_text(d.line_cache, d.caret.line))
    columns = display_columns_before(*text, static_cast<std::size_t>(std::min<std::uint64_t>(d.caret.column, text->size())));
  const float x = f.right_x + 40 + 5 - d.scroll_x + s.editor_font.cell_width * static_cast<float>(columns);
  const float rows_down = d.caret.line > first ? static_cast<float>(d.caret.line - first) : 0.0f;
  float offset = lh > 0 ? std::fmod(d.scroll_y, lh) : 0.0f;
  if (!std::isfinite(offset)) offset = 0;
  return below({x, f.top + f.tabs + lh * rows_down - offset}, lh);
}

// The terminal's caret while the keys go to the terminal.
std::optional<TerminalImeCaret> terminal_ime_caret(const EditorState& s) {
  const TerminalSession& t = s.terminal;
  if (!t.focused) return std::nullopt;
  const TerminalCaret caret = terminal_caret_position(t);
  TerminalImeCaret out;
  out.row = caret.row;
  out.column = caret.column;
  if (caret.row < t.screen.lines.size()) out.row_text = t.screen.lines[caret.row];
  out.line_count = t.screen.lines.size();
  out.scrollback = t.scroll_offset;
  return out;
}

}  // namespace

ImePoints ime_points(const EditorState& s, const ImeSources& src) {
  const Frame f = frame_of(s);
  const WindowLayout& l = s.layout;
  if (src.terminal) return terminal_points(s, f, *src.terminal);
  if (s.tree_inline_edit) {
    if (!src.tree_box) return {};
    const float scale = s.display.dpi_scale;
    const float x = shown_size(l.activity_bar_width, l.activity_bar_shown) + src.tree_box->name_left +
                    scale * 6 * static_cast<float>(utf8_char_count(s.tree_inline_edit->name));
    // The window layer keeps one caret rectangle, from the composition point
    // to the candidate point: both are set so it spans the edited row.
    return below({x, src.tree_box->row_offset + f.top}, 15 * scale);
  }
  if (src.browser) {
    const float w = width_of(s, src.browser->address, 12);
    return below({src.browser->box_left + 12 + w, src.browser->box_top}, src.browser->box_height);
  }
  if (src.new_tab) {
    const float left = f.right_x + (f.right_w - 200) / 2;
    const float top = f.top + f.tabs + (f.avail - f.tabs - 180) / 2;
    const float w = width_of(s, src.new_tab->text + src.new_tab->composition.value_or(std::string()), 13);
    return below({left + 36 + w - s.browser.new_tab.text_shift, top}, 36 + 2);
  }
  if (s.ai.input_focused) {
    const float bottom = shown_size(l.bottom_panel_height, l.bottom_panel_shown);
    const float box_top = f.top + std::max(f.avail - bottom, 0.0f) -
                          (s.ai.input_height + 44 + (s.ai.images.empty() ? 0.0f : 32.0f));
    const std::string_view input = s.ai.input;
    float x = shown_size(l.activity_bar_width, l.activity_bar_shown) + shown_size(l.sidebar_width, l.sidebar_shown) +
              10 + 8 + 4 + width_of(s, input.substr(0, std::min(s.ai.input_cursor, input.size())), 11);
    if (s.ai.ime_text && !s.ai.ime_text->empty()) x += width_of(s, *s.ai.ime_text, 11);
    return below({x, box_top + 6}, std::max(s.ai.input_height, 36.0f));
  }
  return editor_points(s, f);
}

win::Point ime_device_point(gfx::PointF p, float scale) {
  const auto device = [](float v) -> std::int32_t {
    if (std::isnan(v)) return 0;
    if (v > 2147483520.0f) return 2147483647;
    if (v < -2147483648.0f) return -2147483647 - 1;
    return static_cast<std::int32_t>(v);
  };
  return {device(p.x * scale), device(p.y * scale)};
}

void place_ime_windows(EditorState& s) {
  ImeSources src;
  src.terminal = terminal_ime_caret(s);
  if (!src.terminal) {
    if (s.tree_inline_edit) src.tree_box = tree_edit_box_rect(s);
    src.browser = browser_address_edit(s);
    src.new_tab = new_tab_input(s);
  }
  const ImePoints points = ime_points(s, src);
  const auto screen = [&](gfx::PointF p) {
    win::Point out = ime_device_point(p, s.display.dpi_scale);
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
