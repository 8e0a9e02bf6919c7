/*
 * Paints one frame of the bottom panel: draw_bottom_panel lays the background and top line, then
 * hands over to a single body, either search results, the terminal or the problems placeholder.
 * All helpers draw through Painter, which turns colours and sizes into cached brushes and formats.
 * The terminal view first computes a grid and may resize the shell with it, then reads the lines
 * and the caret from the session. terminal_view_end is the shared rule for which lines are
 * visible, so the drawing code and visible_terminal_lines must ask it with the same line count, or
 * the caret lands on the wrong row.
 */
#include "app/render/bottom_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>

#include "app/editor/ai_window_hooks.h"
#include "app/editor_state.h"
#include "app/terminal/ansi_parser.h"
#include "base/log.h"
#include "base/text.h"

namespace kelvra {

namespace {

constexpr const char* kLogTarget = "kelvra_win32::terminal";

constexpr gfx::ColorF kPanelBackground{0.02f, 0.02f, 0.02f, 0.96f};
constexpr gfx::ColorF kBorder{0.6f, 0.83f, 0.72f, 0.75f};
constexpr gfx::ColorF kAccent{0.3f, 0.55f, 0.85f, 1.0f};
constexpr gfx::ColorF kTabFill{0.18f, 0.18f, 0.2f, 1.0f};
constexpr gfx::ColorF kWhite{1.0f, 1.0f, 1.0f, 1.0f};
constexpr gfx::ColorF kDimGrey{0.5f, 0.5f, 0.5f, 1.0f};
constexpr gfx::ColorF kTextGrey{0.72f, 0.72f, 0.72f, 1.0f};
constexpr gfx::ColorF kPlaceholderGrey{150.0f / 255.0f, 150.0f / 255.0f, 150.0f / 255.0f, 1.0f};
constexpr gfx::ColorF kSelectedResult{0.2f, 0.3f, 0.5f, 1.0f};
constexpr gfx::ColorF kCaret{0.8f, 0.8f, 0.8f, 0.6f};

constexpr float kRowHeight = 16;
constexpr float kLabelSize = 12, kLineSize = 11, kCentredSize = 14;
constexpr float kFallbackCellWidth = 7.0f;
// Counted in characters, not bytes.
constexpr std::size_t kResultTextLimit = 200;

enum class Align : std::uint8_t { Leading, Centred };

// Brushes and formats from the window's caches. One that cannot be made
// leaves its element undrawn (said once in the log) rather than ending the
// program over a frame.
struct Painter {
  EditorState& s;
  gfx::RenderTarget& target;

  void fail_once(const char* what, const Error& e) {
    // The flag is shared by brushes and formats, so the first failure of either kind silences the
    // later ones of both.
    static bool told = false;
    if (told) return;
    told = true;
    KLOG_ERROR(kLogTarget, "底部面板绘制资源创建失败", {{"what", what}, {"error", e.message}});
  }
  const gfx::Brush* brush(gfx::ColorF c) {
    // The returned pointer is borrowed and null on failure; the callers use it for one draw call
    // and do not keep it.
    auto b = get_brush(s.render.brushes, target, c);
    if (!b) {
      fail_once("brush", b.error());
      return nullptr;
    }
    return b->get();
  }
  void fill(gfx::RectF r, gfx::ColorF c) {
    if (const gfx::Brush* b = brush(c)) target.fill_rectangle(r, *b);
  }
  void outline(gfx::RectF r, gfx::ColorF c) {
    if (const gfx::Brush* b = brush(c)) target.draw_rectangle(r, *b, 1.0f);
  }
  void text(std::string_view utf8, float size, gfx::RectF r, gfx::ColorF c, Align align = Align::Leading,
            bool clip = false) {
    const std::uint8_t a = align == Align::Centred ? 2 : 0;
    auto format = get_text_format(s.render.formats, size, 400, a, a);
    if (!format) {
      fail_once("text format", format.error());
      return;
    }
    if (const gfx::Brush* b = brush(c))
      target.draw_text(utf8, **format, r, *b, clip ? gfx::DrawTextOptions::Clip : gfx::DrawTextOptions::None);
  }
};

std::size_t byte_offset_of_char(std::string_view s, std::size_t chars) {
  // Stops at the end of the text when there are fewer than `chars` characters. For "终端$" and 2
  // characters the result is 6, as each of the first two takes three bytes.
  std::size_t pos = 0;
  for (std::size_t i = 0; i < chars && pos < s.size(); ++i) pos += utf8_char_len(s, pos);
  return pos;
}

// Characters before byte `pos`.
std::size_t chars_before(std::string_view s, std::size_t pos) { return utf8_char_count(s.substr(0, pos)); }

std::uint64_t text_cells(std::string_view s) { return terminal_line_cells(s); }

// The x offset of the end of `prefix` in 11-DIP text, or `fallback_cells`
// cells when it cannot be measured.
float prefix_x(const EditorState& s, std::string_view prefix, float cell, std::uint64_t fallback_cells) {
  if (prefix.empty()) return 0;
  if (s.render.formats.factory) {
    // The position is asked for in UTF-16 units, so the byte length of the prefix has to be
    // converted first.
    const auto u16 = static_cast<std::uint32_t>(utf8_to_utf16_index(prefix, prefix.size()));
    if (auto x = text_position_x(*s.render.formats.factory, prefix, u16)) return *x;
  }
  return cell * static_cast<float>(fallback_cells);
}

std::string result_path_text(const std::filesystem::path& path, const std::optional<std::filesystem::path>& root) {
  if (root && !root->empty()) {
    // This compares path text only and does not touch the disk. With root /w, /w/src/a.cpp becomes
    // src/a.cpp, while /x/a.cpp would become ../x/a.cpp and is shown in full instead. An empty
    // result means the two paths have no relative form.
    auto rel = path.lexically_relative(*root);
    if (!rel.empty() && *rel.begin() != "..") return utf8_lossy(rel.string());
  }
  return utf8_lossy(path.string());
}

void draw_search_view(Painter& p, float x, float y, float right, float bottom) {
  const SearchPanel& sp = p.s.search_panel;
  p.fill({x + 10, y + 6, right - 10, y + 30}, kTabFill);
  p.fill({x + 10, y + 6, right - 10, y + 7}, kAccent);
  p.fill({x + 10, y + 29, right - 10, y + 30}, kAccent);
  p.fill({x + 10, y + 6, x + 11, y + 30}, kAccent);
  p.fill({right - 11, y + 6, right - 10, y + 30}, kAccent);
  p.text("🔍 ", kLabelSize, {x + 16, y + 10, x + 40, y + 28}, kDimGrey);
  if (sp.query.empty())
    p.text("输入搜索内容...", kLabelSize, {x + 40, y + 10, right - 110, y + 28}, kDimGrey);
  else
    p.text(sp.query, kLabelSize, {x + 40, y + 10, right - 110, y + 28}, kWhite);
  p.text(sp.case_sensitive ? "Aa✓" : "Aa", kLabelSize, {right - 100, y + 10, right - 60, y + 28},
         sp.case_sensitive ? kWhite : kDimGrey);
  p.text(sp.use_regex ? ".*✓" : ".*", kLabelSize, {right - 55, y + 10, right - 15, y + 28},
         sp.use_regex ? kWhite : kDimGrey);
  // A running search hides the message of an earlier one, and the key hint appears only when there
  // is neither.
  const std::string status = sp.searching          ? std::string("搜索中...")
                             : !sp.message.empty() ? sp.message
                                                   : std::string("按 Enter 搜索 · Esc 关闭");
  p.text(status, kLabelSize, {x + 10, y + 34, right - 10, y + 50}, kDimGrey);

  const auto root = chat_window_hooks().workspace_root(p.s);
  const float limit = bottom - 6;
  for (std::size_t i = 0; i < sp.results.size(); ++i) {
    // A result takes 34 units: 16 for its path, 16 for its text and a gap of 2. Rows that do not
    // fit whole are left out, so the last result may show its path alone. In a panel 150 high the
    // limit is y + 144: the third result starts at y + 120, its path ends at y + 136, but its text
    // would end at y + 152.
    const float top = y + 52 + 34 * static_cast<float>(i);
    if (top + 16 > limit) break;
    const SearchMatch& hit = sp.results[i];
    const bool selected = i == sp.selected;
    if (selected) p.fill({x + 4, top - 1, right - 4, top + 15}, kSelectedResult);
    p.text(fmt::format("{}:{}:{}", result_path_text(hit.path, root), hit.line, hit.column), kLineSize,
           {x + 12, top, right - 12, top + 16}, selected ? kWhite : kTextGrey);
    if (top + 32 > limit) break;
    // Trailing white space goes first so that it does not count towards the limit. A line of
    // exactly 200 characters is shown whole; one of 201 is cut after the 200th, at a character
    // boundary, and gets the dots.
    std::string_view line = trim_white_space_end(hit.text);
    std::string shown;
    if (utf8_char_count(line) > kResultTextLimit)
      shown = fmt::format("{}...", line.substr(0, byte_offset_of_char(line, kResultTextLimit)));
    else
      shown = std::string(line);
    p.text(shown, kLineSize, {x + 24, top + 16, right - 12, top + 32}, kDimGrey);
  }
}

void draw_tab_strip(Painter& p, float x, float y, bool problems) {
  struct Tab {
    const char* label;
    float left, right;
    bool selected;
  };
  // The two flags are opposites, so exactly one tab is drawn as selected.
  const Tab tabs[] = {{"终端", x + 10, x + 70, !problems}, {"问题", x + 74, x + 134, problems}};
  for (const Tab& tab : tabs) {
    if (tab.selected) {
      p.fill({tab.left, y + 2, tab.right, y + 26}, kTabFill);
      p.fill({tab.left, y + 2, tab.right, y + 4}, kWhite);
    }
    p.text(tab.label, kLabelSize, {tab.left + 8, y + 4, tab.right - 4, y + 24}, tab.selected ? kWhite : kDimGrey);
  }
}

float measure_cell_width(const EditorState& s) {
  if (!s.render.formats.factory) return kFallbackCellWidth;
  // One "M" stands for every cell, measured at the size the rows are drawn in. The result is above
  // zero in every case, which terminal_grid relies on when it divides by it.
  auto w = measure_text_width(*s.render.formats.factory, "M", kLineSize, 400);
  return w && *w > 0 ? *w : kFallbackCellWidth;
}

// One terminal row; the caret's row is split into a dim prompt and the
// white input after it.
void draw_terminal_row(Painter& p, const std::string& line, gfx::RectF row, std::size_t prompt, float cell) {
  // A prompt of 0 marks a row without the caret or without a prompt. In line-input mode the length
  // comes from the local prompt rather than from this line, so the line can be shorter; it is then
  // drawn in one colour.
  if (prompt == 0 || utf8_char_count(line) < prompt) {
    p.text(line, kLineSize, row, kTextGrey, Align::Leading, true);
    return;
  }
  const std::size_t split = byte_offset_of_char(line, prompt);
  const std::string_view head = std::string_view(line).substr(0, split);
  p.text(head, kLineSize, row, kDimGrey, Align::Leading, true);
  if (split >= line.size()) return;
  // The input starts where the prompt's measured text ends, so the two parts join without a gap
  // even when glyphs are not exactly one cell wide.
  const float offset = prefix_x(p.s, head, cell, prompt);
  p.text(std::string_view(line).substr(split), kLineSize, {row.left + offset, row.top, row.right, row.bottom},
         kWhite, Align::Leading, true);
}

// Returns the caret's cell.
gfx::RectF draw_terminal_caret(Painter& p, const TerminalSession& t, const std::vector<std::string>& lines,
                               std::uint64_t first, TerminalCaret caret, float x, float top, float cell) {
  // The caller has checked that caret.row is not before `first`; the unsigned subtraction would
  // wrap otherwise.
  const float caret_top = top + kRowHeight * static_cast<float>(caret.row - first);
  float caret_x = x + 10 + cell * static_cast<float>(caret.column);
  float caret_w = cell;
  const std::uint64_t index = caret.row - first;
  if (index < lines.size()) {
    const std::string_view line = lines[index];
    std::uint64_t w = 0;
    std::size_t pos = 0;
    std::optional<std::uint64_t> next_width;
    while (pos < line.size()) {
      std::size_t len = 1;
      const char32_t ch = decode_char_at(line, pos, len);
      const std::uint64_t cw = terminal_char_cells(ch);
      // Stops at the character that covers the caret's column. For cell widths 1, 2, 1 and column
      // 1, the first character is passed and the second stops the walk (1 + 2 > 1), giving a caret
      // two cells wide. A character of zero cells cannot stop it, as w never exceeds the column,
      // so it stays with the text before it.
      if (w + cw > caret.column) {
        next_width = cw;
        break;
      }
      w += cw;
      pos += len;
    }
    // Measured text up to `pos`, then whole cells for what is left. With two single-cell
    // characters and column 5, the walk ends at w = 2 and the caret stands three cells past the
    // text.
    caret_x = x + 10 + prefix_x(p.s, line.substr(0, pos), cell, w) + cell * static_cast<float>(caret.column - w);
    // Past the line's end there is no character to take the width from, so the caret is one cell
    // wide.
    caret_w = cell * static_cast<float>(std::max<std::uint64_t>(1, next_width.value_or(1)));
  }
  const gfx::RectF r{caret_x, caret_top, caret_x + caret_w, caret_top + kRowHeight};
  if (t.focused)
    p.fill(r, kCaret);
  else
    p.outline(r, kCaret);
  return r;
}

// With a terminal tab open and the bottom panel shown the same terminal is
// drawn twice a frame; only the tab's view sizes the shell, or the two would
// resize it back and forth.
bool view_sizes_the_shell(const EditorState& s, float x, float y, float width, float height) {
  const bool terminal_tab = s.active_tab < s.tabs.size() && s.tabs[s.active_tab].kind == TabKind::Terminal;
  if (!terminal_tab || !s.layout.bottom_panel_shown) return true;
  // The caller is told apart by its rectangle alone: the one matching the bottom panel's gives
  // way, and a view drawn anywhere else sizes the shell.
  return bottom_panel_rect(s.layout) != LayoutRect{x, y, width, height};
}

void draw_terminal_view(Painter& p, float x, float y, float right, float bottom, float height) {
  TerminalSession& t = p.s.terminal;
  const float top = y + 32;
  const float cell = measure_cell_width(p.s);
  const TerminalGrid grid = terminal_grid(right - x, top, bottom - 6, cell);
  const bool main_view = view_sizes_the_shell(p.s, x, y, right - x, height);
  // This comes before the check for a running shell, so a stopped terminal is given the size as
  // well.
  if (grid.cols >= 1 && grid.rows >= 1 && main_view) set_size(t, grid.cols, static_cast<std::int16_t>(grid.rows));

  if (t.running) {
    const auto slots = static_cast<std::uint64_t>(grid.slots);
    const std::uint64_t end = terminal_view_end(t, slots);
    const std::uint64_t first = end > slots ? end - slots : 0;
    const std::vector<std::string> lines = visible_terminal_lines(t, static_cast<std::size_t>(slots));
    const TerminalCaret caret = terminal_caret_position(t);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const float row_top = top + kRowHeight * static_cast<float>(i);
      if (row_top + kRowHeight > bottom - 6) break;
      const gfx::RectF row{x + 10, row_top, right - 10, row_top + kRowHeight};
      // Only the caret's row is searched for a prompt; the others pass 0 and come out in plain
      // grey.
      const bool caret_row = first + i == caret.row;
      draw_terminal_row(p, lines[i], row, caret_row ? terminal_prompt_length(t, lines[i]) : 0, cell);
    }
    // Scrolled back, the caret may lie below the view and is then not drawn. An empty screen has
    // end = 0, so it shows no caret either.
    if (caret.row >= first && caret.row < end) {
      const float caret_top = top + kRowHeight * static_cast<float>(caret.row - first);
      if (caret_top + kRowHeight <= bottom - 6) {
        const gfx::RectF cell_rect = draw_terminal_caret(p, t, lines, first, caret, x, top, cell);
        // When the terminal is drawn twice in a frame, only the view that sizes the shell records
        // the caret, or the other would overwrite its position.
        if (main_view) p.s.frame.carets.terminal = FieldCaret{cell_rect.left, cell_rect.top, kRowHeight};
      }
    }
    if (t.scroll_offset != 0) {
      // Scrolled back: the banner takes the first row's place.
      p.fill({x, top - 2, right, top + kRowHeight}, kPanelBackground);
      p.text("↑ 历史输出（回车回到最新）", kLabelSize, {x + 12, top - 2, right - 12, top + 16}, kWhite);
    }
    return;
  }
  if (t.screen.lines.empty()) {
    p.text("按 Ctrl+` 启动终端", kCentredSize, {x, top, right, top + height - 40}, kPlaceholderGrey, Align::Centred);
    return;
  }
  // A stopped terminal keeps its last output on show; the 24 units at the bottom are reserved for
  // the restart line. In a panel 200 high, rows run from y + 32 to y + 176, which makes 9 slots.
  const float raw = std::floor((bottom - 24 - top) / kRowHeight);
  const std::size_t slots = raw >= 1 ? static_cast<std::size_t>(raw) : 1;
  const std::vector<std::string> lines = visible_terminal_lines(t, slots);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const float row_top = top + kRowHeight * static_cast<float>(i);
    if (row_top + kRowHeight > bottom - 24) break;
    p.text(lines[i], kLineSize, {x + 10, row_top, right - 10, row_top + kRowHeight}, kTextGrey, Align::Leading,
           true);
  }
  p.text("点击此处重新启动终端", kLabelSize, {x + 10, bottom - 22, right - 10, bottom - 6}, kAccent);
}

}  // namespace

TerminalCaret terminal_caret_position(const TerminalSession& t) {
  const std::uint64_t n = t.screen.lines.size();
  const std::uint64_t last = n > 0 ? n - 1 : 0;
  // The screen's cursor row is clamped to the last line, or to 0 when there are no lines. In
  // line-input mode the caret follows the typed text on the last line instead: a prompt of two
  // cells and three cells of input put it at column 5.
  if (!t.line_input) return {std::min(t.screen.cursor_row, last), t.screen.cursor_col};
  return {last, text_cells(terminal_prompt(t)) + text_cells(t.input_line)};
}

std::uint64_t terminal_view_end(const TerminalSession& t, std::uint64_t count) {
  const std::uint64_t n = t.screen.lines.size();
  // An offset reaching past the oldest line gives 0, an empty view. With 100 lines and an offset
  // of 30 the view ends at 70.
  if (t.scroll_offset != 0) return n > t.scroll_offset ? n - t.scroll_offset : 0;
  // A screen a little taller than the view (its size follows the view in
  // steps) keeps the cursor in view: after a clear it stands at the
  // screen's top, above the last lines.
  const std::uint64_t caret = terminal_caret_position(t).row;
  // With 40 lines, a view of 30 and the caret on row 5, the view ends at 35 and starts with the
  // caret's row. With the caret on row 12, 12 + 30 passes the last line, so the view ends at 40 as
  // usual.
  return count > 0 && caret + count < n ? caret + count : n;
}

std::vector<std::string> visible_terminal_lines(const TerminalSession& t, std::size_t count) {
  const auto& lines = t.screen.lines;
  const std::uint64_t n = lines.size();
  if (count == 0 || n == 0) return {};
  const std::uint64_t end = terminal_view_end(t, count);
  const std::uint64_t start = end > count ? end - count : 0;
  return {lines.begin() + static_cast<std::ptrdiff_t>(start), lines.begin() + static_cast<std::ptrdiff_t>(end)};
}

std::size_t terminal_prompt_length(const TerminalSession& t, std::string_view line) {
  if (t.line_input) return utf8_char_count(terminal_prompt(t));
  // The order of the marks decides, not their place in the line. In "PS C:\> dir" the first mark
  // is found after 6 characters, so the prompt is 8 long, its space included.
  for (std::string_view mark : {"> ", "$ ", "% "}) {
    const std::size_t at = line.rfind(mark);
    if (at != std::string_view::npos) return chars_before(line, at) + 2;
  }
  // Reached for prompts without a space after the mark: "C:\>dir" gives 4.
  const std::size_t at = line.rfind('>');
  if (at != std::string_view::npos) return chars_before(line, at) + 1;
  return 0;
}

void set_size(TerminalSession& t, std::int16_t cols, std::int16_t rows) {
  if (cols < 1 || rows < 1) return;
  const auto c = static_cast<std::uint16_t>(cols), r = static_cast<std::uint16_t>(rows);
  if (!t.size_synced) {
    KLOG_INFO(kLogTarget, "set_size: 首次同步尺寸", {{"cols", c}, {"rows", r}});
    t.size_synced = true;
    terminal_resize(t, c, r);
    t.screen.rows = r;
    return;
  }
  // Small changes are dropped so that dragging a border does not resize the shell at every step.
  // Against 80 columns and equal rows, 82 is ignored and 83 is applied. One side moving far enough
  // applies both new values.
  const int dc = std::abs(static_cast<int>(c) - t.size.cols), dr = std::abs(static_cast<int>(r) - t.size.rows);
  if (dc < 3 && dr < 3) return;
  terminal_resize(t, c, r);
  t.screen.rows = r;
}

TerminalGrid terminal_grid(float width, float top, float limit, float cell_width) {
  TerminalGrid g;
  // The 20 units taken off are the 10-unit margins on either side of the rows. A width of 720 with
  // cells of 7 gives 100 columns; a narrow view still reports 20.
  const float cols = std::max(20.0f, (width - 20) / cell_width);
  // Clamped before the cast, because converting a float outside the integer's range is undefined.
  g.cols = static_cast<std::int16_t>(std::clamp(cols, -32768.0f, 32767.0f));
  const float slots = std::floor((limit - top) / kRowHeight);
  g.slots = slots >= 1 ? static_cast<std::int32_t>(std::min(slots, 1.0e6f)) : 1;
  // The shell gets at least 5 rows even when fewer fit: 50 units of height make 3 slots but 5
  // rows. The screen can then be taller than the view, which is the case terminal_view_end handles
  // by following the cursor.
  g.rows = g.slots < 6 ? 5 : g.slots;
  return g;
}

void draw_bottom_panel(EditorState& s, gfx::RenderTarget& target, float x, float y, float width, float height) {
  Painter p{s, target};
  const float right = x + width, bottom = y + height;
  p.fill({x, y, right, bottom}, kPanelBackground);
  p.fill({x, y, right, y + 2}, s.terminal.focused ? kAccent : kBorder);
  // The search view replaces the tab strip and the terminal, so while it is shown this panel
  // neither sizes the shell nor records a caret.
  if (s.search_panel.shown) {
    draw_search_view(p, x, y, right, bottom);
    return;
  }
  const bool problems = s.bottom_panel_tab == BottomPanelTab::Problems;
  draw_tab_strip(p, x, y, problems);
  if (!problems) {
    draw_terminal_view(p, x, y, right, bottom, height);
    return;
  }
  p.text("问题面板（待实现）", kCentredSize, {x, y + 32, right, y + 32 + height - 40}, kPlaceholderGrey, Align::Centred);
}

}  // namespace kelvra
