/*
 * Draws the history window in a fixed order: frame and title bar, search box, age filters, the
 * clipped list of the current page, then the footer. Each control's rectangle goes into the
 * panel's hits beside its drawing, and the carets' rectangles go into the frame's blink list. Both
 * are emptied before anything else, so a closed window leaves nothing to press. The list step also
 * corrects the panel's scroll offset before any row is placed with it.
 */
#include "app/render/ai_history_window.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "ai_panel/ai_panel.h"
#include "ai_panel/conversation_history.h"
#include "ai_panel/reply_layout.h"
#include "app/editor_state.h"
#include "app/render/chrome.h"
#include "app/render/chrome_paint.h"
#include "app/render/draw_helpers.h"
#include "base/text.h"

namespace kelvra {

namespace {

constexpr gfx::ColorF kBackground{0.13f, 0.13f, 0.15f, 1};
constexpr gfx::ColorF kBorder{0.3f, 0.3f, 0.34f, 1};
constexpr gfx::ColorF kTitleBar{0.17f, 0.17f, 0.2f, 1};
constexpr gfx::ColorF kText{0.92f, 0.92f, 0.92f, 1};
constexpr gfx::ColorF kSecondary{0.55f, 0.58f, 0.64f, 1};
constexpr gfx::ColorF kAccent{0.0f, 0.47f, 0.83f, 1};
constexpr gfx::ColorF kField{0.1f, 0.1f, 0.12f, 1};
constexpr gfx::ColorF kTabOrButton{0.2f, 0.21f, 0.24f, 1};
constexpr gfx::ColorF kButtonDisabled{0.14f, 0.14f, 0.16f, 1};
constexpr gfx::ColorF kHoveredRow{0.18f, 0.2f, 0.26f, 1};
constexpr gfx::ColorF kDelete{0.45f, 0.16f, 0.16f, 1};
constexpr gfx::ColorF kClearDisabled{0.25f, 0.25f, 0.28f, 0.5f};
constexpr gfx::ColorF kTrack{0.2f, 0.2f, 0.23f, 1};
constexpr gfx::ColorF kThumb{0.45f, 0.46f, 0.52f, 1};
constexpr gfx::ColorF kShade{0.05f, 0.2f, 0.15f, 0.12f};

constexpr const char* kFilterLabels[] = {"全部", "今天", "本周", "本月"};

HitRect hit(std::uint64_t id, float x, float y, float w, float h) { return HitRect{id, x, y, w, h}; }

// The caret's x offset for text before `cursor`, clamped to the text and
// moved back to a character start.
float caret_offset(std::string_view text, std::size_t cursor) {
  // Clamping comes first, so a cursor past the end counts as the end; stepping back to a character
  // start then keeps substr from cutting a multi-byte character in two.
  cursor = utf8_char_start(text, std::min(cursor, text.size()));
  return estimate_text_width(text.substr(0, cursor));
}

// Asks for the three size and weight pairs the window's texts use, 12 at 700 and 11 and 10 at 400,
// and for one brush. If one is missing the window isn't drawn in this frame, rather than appearing
// half finished.
bool resources_ready(EditorState& s, gfx::RenderTarget& target) {
  for (float size : {12.0f, 11.0f, 10.0f}) {
    auto f = get_text_format(s.render.formats, size, size == 12.0f ? 700 : 400, 0, 2);
    if (!f || !*f) return false;
  }
  return get_brush(s.render.brushes, target, kBackground).has_value();
}

}  // namespace

LayoutRect history_window_placement(const AiPanel& p, float client_w, float client_h) {
  const float w = p.history_width, h = p.history_height;
  // A moved position is used as it is, without clamping to the client area; only the centred one
  // is held at zero or above.
  if (p.history_moved_at) return {p.history_moved_at->first, p.history_moved_at->second, w, h};
  return {std::max((client_w - w) / 2, 0.0f), std::max((client_h - h) / 2, 0.0f), w, h};
}

void draw_ai_history_window(EditorState& s, gfx::RenderTarget& target) {
  AiPanel& p = s.ai;
  // This must come before the early return, or the last frame's rectangles would still answer
  // presses after the window was closed.
  p.history_hits = HistoryWindowHits{};
  s.frame.blink.history.clear();
  if (!p.history_open || !resources_ready(s, target)) return;
  HistoryWindowHits& hits = p.history_hits;
  ChromePainter paint{s.render, chrome_icons(s), target};
  const LayoutRect place = history_window_placement(p, s.layout.width, s.layout.height);
  const float x = place.x, y = place.y, w = place.width, h = place.height;
  const float x2 = x + w, y2 = y + h;

  // Frame, title bar and close button.
  paint.fill({x, y2, x2, y2 + 3}, kShade);
  paint.fill({x, y, x2, y2}, kBackground);
  if (auto b = get_brush(s.render.brushes, target, kBorder)) outline_rect(target, x, y, w, h, **b);
  hits.window = hit(0, x, y, w, h);
  paint.fill({x, y, x2, y + kHistoryTitleHeight}, kTitleBar);
  paint.fill({x, y + 31, x2, y + 32}, kBorder);
  paint.text("历史对话", 12, 700, TextAlign::Leading, {x + 12, y, x2 - 40, y + 32}, kText);
  // The title area stops 40 short of the right edge and the close button begins 32 from it, so the
  // two don't overlap.
  hits.title = hit(0, x, y, w - 40, 32);
  paint.fill({x2 - 32, y + 2, x2 - 4, y + 30}, kTitleBar);
  paint.text("✕", 11, 400, TextAlign::Leading, {x2 - 32, y + 2, x2 - 4, y + 30}, kSecondary);
  hits.close = hit(0, x2 - 32, y + 2, 28, 28);

  // Search box.
  paint.fill({x + 10, y + 40, x2 - 10, y + 70}, kField);
  if (auto b = get_brush(s.render.brushes, target, p.history_search_focused ? kAccent : kBorder))
    outline_rect(target, x + 10, y + 40, w - 20, 30, **b);
  if (p.history_search.empty())
    paint.text("搜索对话标题...", 11, 400, TextAlign::Leading, {x + 18, y + 40, x2 - 18, y + 70}, kSecondary);
  else
    paint.text(p.history_search, 11, 400, TextAlign::Leading, {x + 18, y + 40, x2 - 18, y + 70}, kText);
  if (p.history_search_focused) {
    const float cx = x + 18 + caret_offset(p.history_search, p.history_search_cursor);
    // The caret's rectangle is recorded in both blink phases, whereas the caret itself is painted
    // only while caret_visible is set.
    s.frame.blink.history.push_back({cx, y + 46, 1.5f, 18});
    if (p.caret_visible) paint.fill({cx, y + 46, cx + 1.5f, y + 64}, kText);
  }
  hits.search = hit(0, x + 10, y + 40, w - 20, 30);

  // Age filters.
  for (std::uint8_t i = 0; i < 4; ++i) {
    const float fx = x + 10 + 50.0f * i, fy = y + 78;
    paint.fill({fx, fy, fx + 44, fy + 20}, i == p.history_age_filter ? kAccent : kTabOrButton);
    paint.text(kFilterLabels[i], 10, 400, TextAlign::Leading, {fx, fy, fx + 44, fy + 20}, kText);
    // The id is the filter's index, the same number that history_age_filter is compared with
    // above.
    hits.filters.push_back(hit(i, fx, fy, 44, 20));
  }

  // The list of the current page.
  const float lt = y + 106, lb = y2 - 38;
  const std::vector<std::size_t> items = history_page_items(p);
  const float visible = lb - lt, content = static_cast<float>(items.size()) * kHistoryRowPitch;
  // In a window too short for a list, visible can be negative; it then counts as zero and the
  // whole content is scroll range.
  p.history_max_scroll = std::max(content - std::max(visible, 0.0f), 0.0f);
  // The content may have shrunk since the last frame through a search, a filter or a deletion, so
  // the offset is pulled back into range before rows are placed.
  p.history_scroll = std::clamp(p.history_scroll, 0.0f, p.history_max_scroll);
  target.push_axis_aligned_clip({x, lt, x2, std::max(lb, lt)}, gfx::AntialiasMode::Aliased);
  const float rr = x2 - 10;
  const std::uint64_t now = unix_now_s();
  // Rows scrolled out of the list take no presses or hovers: only their part
  // inside the list is recorded (a hidden row would cover the page buttons).
  const auto listed = [&](std::vector<HitRect>& list, std::size_t id, float hx, float hy, float hw, float hh) {
    // With the list starting at 100, a 40-high row at 80 is recorded as 100 to 120. A row wholly
    // outside gives bottom <= top and isn't recorded.
    const float top = std::max(hy, lt), bottom = std::min(hy + hh, lb);
    if (bottom > top) list.push_back(hit(id, hx, top, hw, bottom - top));
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Hits and hover use the index into p.history, not the position on the page, so they name the
    // right entry under a search, a filter or a later page.
    const std::size_t entry_index = items[i];
    const HistoryEntry& e = p.history[entry_index];
    const float ry = lt - p.history_scroll + kHistoryRowPitch * static_cast<float>(i);
    if (p.history_hovered == entry_index) paint.fill({x + 10, ry, rr, ry + 40}, kHoveredRow);
    if (p.rename_target == e.id) {
      paint.fill({x + 14, ry + 4, x2 - 48, ry + 36}, kField);
      if (auto b = get_brush(s.render.brushes, target, kAccent))
        outline_rect(target, x + 14, ry + 4, (x2 - 48) - (x + 14), 32, **b);
      paint.text(p.rename_text, 11, 400, TextAlign::Leading, {x + 18, ry + 4, x2 - 52, ry + 36}, kText);
      const float cx = x + 18 + caret_offset(p.rename_text, p.rename_cursor);
      // The blink rectangle is cut to the list by hand, because the clip on the target affects
      // only what is painted.
      if (const float top = std::max(ry + 8, lt), low = std::min(ry + 32, lb); low > top)
        s.frame.blink.history.push_back({cx, top, 1.5f, low - top});
      if (p.caret_visible) paint.fill({cx, ry + 8, cx + 1.5f, ry + 32}, kText);
    } else {
      // The rename button sits left of the delete button, so the title ends before it.
      const float title_right = rr - 66;
      // The full title stands in when there is no factory to measure with; the text rectangle is
      // the same either way.
      std::string title = e.title;
      if (s.render.formats.factory)
        title = fit_text_ellipsis(*s.render.formats.factory, e.title, 11, 400, title_right - (x + 18));
      paint.text(title, 11, 400, TextAlign::Leading, {x + 18, ry + 4, title_right, ry + 22}, kText);
      paint.text(format_relative_time(e.updated_at, now), 10, 400, TextAlign::Leading,
                 {x + 18, ry + 22, title_right, ry + 40}, kSecondary);
      paint.fill({rr - 62, ry + 9, rr - 38, ry + 31}, kTabOrButton);
      paint.icon(IconId::Edit, rr - 57, ry + 13, 14, kText);
      // Recorded only in this branch, so the row being renamed has no rename button to press.
      listed(hits.renames, entry_index, rr - 62, ry + 9, 24, 22);
    }
    paint.fill({rr - 34, ry + 9, rr - 4, ry + 31}, kDelete);
    paint.icon(IconId::Delete, rr - 26, ry + 13, 14, kText);
    listed(hits.deletes, entry_index, rr - 34, ry + 9, 30, 22);
    // This area ends at rr - 38, clear of the delete button at rr - 34 but over the rename button
    // at rr - 62. A press there lies in both lists, so the rename list has to be tested first for
    // the button to win.
    listed(hits.items, entry_index, x + 10, ry, (rr - (x + 10)) - 38, 40);
  }
  if (items.empty()) {
    // A search of nothing but white space counts as no search, so the empty list says there is no
    // history rather than no match.
    const bool blank = trim_white_space(p.history_search).empty();
    paint.text(blank ? "暂无历史对话" : "无匹配的对话", 10, 400, TextAlign::Leading, {x + 10, lt + 12, x2 - 10, lt + 32},
               kSecondary);
  }
  if (p.history_max_scroll > 1) {
    const float track = std::max(visible, 8.0f);
    // With 200 visible of 264, the thumb is about 151 long; it is held between 16 and the track's
    // length. Content is above zero here, since the maximum scroll is more than 1.
    const float thumb = std::min(std::max(track * std::max(visible, 0.0f) / content, 16.0f), track);
    // The thumb travels only the track's spare length, so at full scroll its end meets the end of
    // the track.
    const float top = lt + (p.history_scroll / p.history_max_scroll) * (track - thumb);
    paint.fill({x2 - 7, lt, x2 - 3, lt + track}, kTrack);
    paint.fill({x2 - 7, top, x2 - 3, top + thumb}, kThumb);
  }
  // The clip has to end here, as the footer lies below the list and would be cut away.
  target.pop_axis_aligned_clip();

  // Footer: pages and clear-all.
  paint.fill({x, y2 - 30, x2, y2 - 29}, kBorder);
  const float fy = y2 - 25;
  // An empty result has zero pages but is shown as 1/1. The next button compares with the raw
  // count, so it stays disabled.
  const std::size_t pages = std::max<std::size_t>(history_page_count(p), 1);
  const bool prev = p.history_page > 0, next = p.history_page + 1 < history_page_count(p);
  paint.fill({x + 10, fy, x + 66, fy + 20}, prev ? kTabOrButton : kButtonDisabled);
  paint.text("‹ 上一页", 10, 400, TextAlign::Leading, {x + 10, fy, x + 66, fy + 20}, prev ? kText : kSecondary);
  // The paging and clear buttons are recorded even when disabled, with their state beside the
  // rectangle for the press code to check.
  hits.prev = HistoryButtonHit{prev, hit(0, x + 10, fy, 56, 20)};
  paint.text(fmt::format("{}/{}", p.history_page + 1, pages), 10, 400, TextAlign::Leading,
             {x + 74, fy, x2 - 126, fy + 20}, kSecondary);
  paint.fill({x2 - 114, fy, x2 - 58, fy + 20}, next ? kTabOrButton : kButtonDisabled);
  paint.text("下一页 ›", 10, 400, TextAlign::Leading, {x2 - 114, fy, x2 - 58, fy + 20}, next ? kText : kSecondary);
  hits.next = HistoryButtonHit{next, hit(0, x2 - 114, fy, 56, 20)};
  // Looks at the whole history, not the filtered page, so clearing stays enabled while a search
  // matches nothing.
  const bool any = !p.history.empty();
  paint.fill({x2 - 54, fy, x2 - 10, fy + 20}, any ? kDelete : kClearDisabled);
  paint.text("清空", 10, 400, TextAlign::Leading, {x2 - 54, fy, x2 - 10, fy + 20}, any ? kText : kSecondary);
  hits.clear = HistoryButtonHit{any, hit(0, x2 - 54, fy, 44, 20)};
}

}  // namespace kelvra
