#include "app/render/editor_rows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <type_traits>

#include "app/editor/viewport.h"
#include "app/editor_state.h"
#include "app/render/editor_overlays.h"
#include "app/render/line_cache.h"
#include "app/render/renderer_hooks.h"
#include "base/hash.h"

namespace kelvra {

namespace {

// Pixels a row's drawing may reach beyond its band.
constexpr float kRowBleed = 3;

struct Hash {
  std::uint64_t h = kFnvOffsetBasis;
  void bytes(std::string_view b) { h = fnv1a64(b, h); }
  template <typename T>
    requires std::is_trivially_copyable_v<T>
  void value(const T& v) {
    bytes({reinterpret_cast<const char*>(&v), sizeof v});
  }
  void text(std::string_view t) {
    value(t.size());
    bytes(t);
  }
  void rect(const std::optional<LayoutRect>& r) {
    value(r.has_value());
    if (r) value(std::array<float, 4>{r->x, r->y, r->width, r->height});
  }
  void position(const TextPosition& p) { value(std::array<std::uint64_t, 2>{p.line, p.column}); }
  // Only a selection that shows counts: an empty one follows the caret.
  void selection(const Selection& s) {
    value(selection_counts(s));
    if (!selection_counts(s)) return;
    position(s.anchor);
    position(s.head);
  }
};

// The viewport leaves out previews (images, Markdown) and pages.
bool shows_text_view(const EditorState& s) {
  if (!active_editor_viewport_rect(s)) return false;
  return s.active_tab >= s.tabs.size() || s.tabs[s.active_tab].kind == TabKind::Document;
}

// Everything the view draws that does not belong to one row.
std::uint64_t view_hash(const EditorState& s, LayoutRect content, const ScrollMetrics& bars) {
  const DocumentState& d = s.document;
  Hash h;
  h.rect(content);
  h.value(std::array<float, 5>{d.scroll_y, s.editor_font.line_height, s.editor_font.cell_width, s.editor_font.size,
                               editor_gutter_width(s)});
  h.value(editor_text_inset(s));
  h.value(s.theme);
  // The line count itself draws nothing: what it changes on the screen (the
  // rows, the gutter's width, the scrollbar) is in this print already.
  h.value(std::array<std::uint64_t, 2>{s.active_tab, s.tabs.size()});
  h.selection(d.selection);
  // A lone caret belongs to its row; more blink together over the view.
  h.value(d.carets.carets.size());
  if (d.carets.carets.size() > 1) {
    h.value(s.timers.editor_caret_visible);
    for (const TextPosition& p : d.carets.carets) h.position(p);
  }
  for (const auto& sel : d.carets.selections) {
    h.value(sel.has_value());
    if (sel) h.selection(*sel);
  }
  h.value(d.ime_composition.has_value());
  if (d.ime_composition) h.text(*d.ime_composition);
  h.value(d.inline_suggestion.has_value());
  if (d.inline_suggestion) {
    h.text(d.inline_suggestion->text);
    h.value(std::array<std::uint64_t, 2>{d.inline_suggestion->line, d.inline_suggestion->column});
  }
  if (d.path) {
    const auto it = s.lsp_editor.problems_by_path.find(path_problem_key(*d.path));
    if (it != s.lsp_editor.problems_by_path.end())
      for (const ProblemEntry& p : it->second) {
        h.text(p.message);
        h.value(std::array<std::uint64_t, 4>{p.start_line, p.start_character, p.end_line, p.end_character});
        h.value(p.severity);
      }
  }
  // The completion list sits at the caret, over the rows below it.
  const CompletionPopup& popup = s.lsp_editor.completion;
  const bool popup_shown = popup.shown && !popup.items.empty();
  h.value(popup_shown);
  if (popup_shown) {
    h.position(d.caret);
    h.value(popup.selected);
    for (const lsp::CompletionItem& item : popup.items) {
      h.text(item.label);
      h.text(item.detail.value_or(std::string()));
    }
  }
  h.rect(bars.vertical_track);
  h.rect(bars.vertical_thumb);
  h.value(std::array<std::uint8_t, 2>{s.scrollbar_drag_axis, s.scrollbar_hover_axis});
  return h.h;
}

std::uint64_t row_hash(const EditorState& s, std::uint64_t line) {
  const DocumentState& d = s.document;
  const LineRenderCache& cache = d.line_cache;
  Hash h;
  h.value(line);
  const std::string* text = cached_line_text(cache, line);
  h.value(text != nullptr);
  if (text) {
    h.text(*text);
    const std::size_t i = static_cast<std::size_t>(line - cache.window_first_line);
    if (i < cache.line_tokens.size())
      for (const Token& t : cache.line_tokens[i])
        h.value(std::array<std::uint32_t, 3>{t.start, t.length, static_cast<std::uint32_t>(t.kind)});
  }
  h.value(line == d.caret.line);
  if (line == d.caret.line) {
    h.value(d.caret.column);
    h.value(s.timers.editor_caret_visible);
  }
  return h.h;
}

// Whether all the view draws over its text area moves with the text: no
// selection (its glow reaches into the gutter), one caret, no completion
// list, and none of the menus, dialogs and tooltips that may lie over it.
bool moves_with_text(const EditorState& s) {
  const DocumentState& d = s.document;
  if (selection_counts(d.selection) || d.carets.carets.size() > 1) return false;
  for (const auto& sel : d.carets.selections)
    if (sel && selection_counts(*sel)) return false;
  if (s.lsp_editor.completion.shown && !s.lsp_editor.completion.items.empty()) return false;
  const RendererHooks& hooks = renderer_hooks();
  if (hooks.menu_dropdown_open(s) || hooks.command_palette_open(s) || hooks.clone_dialog_open(s) ||
      hooks.account_menu_open(s) || hooks.history_window_open(s) || s.new_project.open)
    return false;
  for (int menu = 1; menu <= 4; ++menu)
    if (hooks.context_menu_rect(s, menu)) return false;
  if (s.mouse.tooltip.shown || s.mouse.tree_tooltip.shown) return false;
  return d.language != LanguageId::Markdown;  // its mode button sits over the text
}

// A row's band with what its drawing may reach beyond it, inside the view.
std::optional<LayoutRect> row_band(std::size_t index, LayoutRect content, float line_height, float offset) {
  const float top = content.y + static_cast<float>(index) * line_height - offset;
  const float y0 = std::max(content.y, top - kRowBleed);
  const float y1 = std::min(content.y + content.height, top + line_height + kRowBleed);
  if (!(y1 > y0)) return std::nullopt;
  return LayoutRect{content.x, y0, content.width, y1 - y0};
}

float first_row_offset(float line_height, float scroll_y) {
  return line_height > 0 ? std::fmod(std::max(scroll_y, 0.0f), line_height) : 0.0f;
}

}  // namespace

std::optional<EditorViewPrint> editor_view_print(EditorState& s, LayoutRect content) {
  if (!shows_text_view(s) || renderer_hooks().find_bar_open(s)) return std::nullopt;
  if (!(content.width > 0) || !(content.height > 0)) return std::nullopt;
  const float lh = s.editor_font.line_height;
  const DocumentState& d = s.document;
  const ScrollMetrics bars = editor_view_scroll_metrics(s, content);
  EditorViewPrint p;
  p.view = view_hash(s, content, bars);
  Hash bar;
  bar.rect(bars.horizontal_track);
  bar.rect(bars.horizontal_thumb);
  p.horizontal_bar = bar.h;
  p.horizontal_track = bars.horizontal_track;
  p.scroll_x = d.scroll_x;
  p.caret_line = d.caret.line;
  if (moves_with_text(s)) {
    const float left = content.x + editor_gutter_width(s);
    const float right = bars.vertical_track ? bars.vertical_track->x : content.x + content.width;
    const float bottom = bars.horizontal_track ? bars.horizontal_track->y : content.y + content.height;
    if (right > left && bottom > content.y) p.text_area = LayoutRect{left, content.y, right - left, bottom - content.y};
  }
  const VisibleLines lines = visible_lines(d.scroll_y, lh, std::max(lh, content.height), d.buffer.line_count);
  p.first_line = lines.first;
  for (std::uint64_t line = lines.first; line < lines.end; ++line) p.rows.push_back(row_hash(s, line));
  return p;
}

std::optional<std::vector<LayoutRect>> changed_editor_rows(const EditorViewPrint& before, const EditorViewPrint& now,
                                                           LayoutRect content, float line_height, float scroll_y) {
  if (before.view != now.view || before.scroll_x != now.scroll_x || before.first_line != now.first_line ||
      before.rows.size() != now.rows.size())
    return std::nullopt;
  std::vector<LayoutRect> out;
  const float offset = first_row_offset(line_height, scroll_y);
  for (std::size_t i = 0; i < now.rows.size(); ++i) {
    if (before.rows[i] == now.rows[i]) continue;
    if (const auto band = row_band(i, content, line_height, offset)) out.push_back(*band);
  }
  if (before.horizontal_bar != now.horizontal_bar) {
    for (const auto& track : {before.horizontal_track, now.horizontal_track})
      if (track) out.push_back(*track);
    // A bar that appears or goes away changes the rows it covers too.
    if (!before.horizontal_track != !now.horizontal_track) return std::nullopt;
  }
  return out;
}

std::optional<SidewaysMove> sideways_move(const EditorViewPrint& before, const EditorViewPrint& now,
                                          LayoutRect content, float line_height, float scroll_y, float scale) {
  if (before.view != now.view || before.first_line != now.first_line || before.rows.size() != now.rows.size())
    return std::nullopt;
  if (!before.text_area || before.text_area != now.text_area || !(scale > 0)) return std::nullopt;
  // Only whole device pixels move: a text drawn at another fraction of a
  // pixel would not be the pixels it showed.
  const float distance = before.scroll_x - now.scroll_x, pixels = distance * scale;
  if (distance == 0 || std::fabs(pixels - std::round(pixels)) > 1e-3f) return std::nullopt;
  if (!before.horizontal_track != !now.horizontal_track) return std::nullopt;
  const LayoutRect& text = *now.text_area;
  // The whole pixels of the text area move; those partly in it are drawn.
  const float x0 = std::ceil(text.x * scale - 1e-3f) / scale, y0 = std::ceil(text.y * scale - 1e-3f) / scale;
  const float x1 = std::floor((text.x + text.width) * scale + 1e-3f) / scale;
  const float y1 = std::floor((text.y + text.height) * scale + 1e-3f) / scale;
  if (std::fabs(distance) >= x1 - x0 || !(y1 > y0)) return std::nullopt;
  // A text area starting inside a pixel would need that column drawn
  // beside the rows: rarer than it is worth.
  if (x0 - text.x > 1e-3f) return std::nullopt;
  SidewaysMove move{{x0, y0, x1 - x0, y1 - y0}, distance, {}};
  // The pieces never overlap: overlapping damage merges into the box
  // around it, which would draw the whole view again.
  const float right = content.x + content.width, bottom = content.y + content.height;
  std::vector<LayoutRect>& out = move.damage;
  const auto add = [&](float l, float t, float r, float b) {
    if (r > l && b > t) out.push_back({l, t, r - l, b - t});
  };
  // The strip the move uncovers: new columns on the right when the text
  // went left, on the left when it went right.
  const float strip0 = distance < 0 ? x1 + distance : x0, strip1 = distance < 0 ? x1 : x0 + distance;
  add(strip0, y0, strip1, y1);
  add(x1, y0, right, y1);                // the vertical scrollbar, over text that moved
  add(content.x, content.y, right, y0);  // a part of a pixel above the area
  add(content.x, y1, right, bottom);     // the horizontal scrollbar
  // The caret may stand over the gutter: its rows are drawn, as are rows
  // whose text changed, beside the strip.
  const float offset = first_row_offset(line_height, scroll_y);
  for (std::size_t i = 0; i < now.rows.size(); ++i) {
    const std::uint64_t line = now.first_line + i;
    if (before.rows[i] == now.rows[i] && line != before.caret_line && line != now.caret_line) continue;
    const auto band = row_band(i, content, line_height, offset);
    if (!band) continue;
    const float top = std::max(band->y, y0), end = std::min(band->y + band->height, y1);
    add(content.x, top, strip0, end);
    add(strip1, top, x1, end);
  }
  return move;
}

}  // namespace kelvra
