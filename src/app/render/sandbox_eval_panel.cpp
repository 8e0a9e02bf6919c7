/*
 * Draws the sandbox evaluation tab in immediate mode: each call clears the recorded press
 * rectangles, draws the header, and hands over to one drawer for the current phase. A drawer lays
 * out its rows from top to bottom, records button and chip rectangles in SandboxEval as it goes,
 * and queues the drawing itself. Once the wrapped texts have given the card its height, the card
 * is filled and the queue runs on top of it. Each drawer returns the next free top, from which the
 * content height for scrolling is worked out. Painter holds the drawing primitives and the text
 * measuring that this relies on.
 */
#include "app/render/sandbox_eval_panel.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <functional>
#include <string>
#include <vector>

#include "app/editor_state.h"
#include "app/sandbox_eval/run.h"
#include "app/sandbox_eval/web_search.h"
#include "base/text.h"
#include "render/brush_cache.h"

namespace kelvra {

namespace gfx = platform::gfx;

namespace {

constexpr gfx::ColorF kBackground{0.10f, 0.10f, 0.11f, 1};
constexpr gfx::ColorF kCardFill{0.155f, 0.155f, 0.17f, 1};
constexpr gfx::ColorF kCardBorder{0.26f, 0.26f, 0.28f, 1};
constexpr gfx::ColorF kFieldFill{0.11f, 0.11f, 0.125f, 1};
constexpr gfx::ColorF kPrimary{0.92f, 0.92f, 0.92f, 1};
constexpr gfx::ColorF kSecondary{0.62f, 0.62f, 0.65f, 1};
constexpr gfx::ColorF kPlaceholder{0.45f, 0.45f, 0.48f, 1};
constexpr gfx::ColorF kAccent{0.25f, 0.55f, 0.95f, 1};
constexpr gfx::ColorF kGreen{0.30f, 0.80f, 0.48f, 1};
constexpr gfx::ColorF kRed{0.90f, 0.35f, 0.35f, 1};
constexpr gfx::ColorF kOrange{0.95f, 0.65f, 0.25f, 1};
constexpr gfx::ColorF kTailFill{0.08f, 0.08f, 0.09f, 1};
constexpr gfx::ColorF kTailText{0.72f, 0.72f, 0.78f, 1};
constexpr gfx::ColorF kWhite{1, 1, 1, 1};
constexpr gfx::ColorF kSecondaryButton{0.22f, 0.22f, 0.24f, 1};

gfx::ColorF with_alpha(gfx::ColorF c, float a) { return {c.r, c.g, c.b, a}; }

// Searching shares the green of Done, so the pill's label is what tells the two apart.
gfx::ColorF status_colour(EvalTaskStatus s) {
  switch (s) {
    case EvalTaskStatus::Waiting: return kSecondary;
    case EvalTaskStatus::Working: return kAccent;
    case EvalTaskStatus::Searching:
    case EvalTaskStatus::Done: return kGreen;
    case EvalTaskStatus::Failed: return kRed;
    case EvalTaskStatus::TimedOut: return kOrange;
  }
  // Reached only for a value outside the enumerators; it keeps the function defined for such a
  // value.
  return kSecondary;
}

gfx::ColorF log_colour(EvalLogKind k) {
  switch (k) {
    case EvalLogKind::Info: return kSecondary;
    case EvalLogKind::File: return kAccent;
    case EvalLogKind::Search: return kGreen;
    case EvalLogKind::Warning: return kOrange;
    case EvalLogKind::Error: return kRed;
  }
  return kSecondary;
}

const char* phase_name(EvalPhase p) {
  switch (p) {
    case EvalPhase::Idle: return "未开始";
    case EvalPhase::Planning: return "任务规划中";
    case EvalPhase::Running: return "执行中";
    case EvalPhase::Scoring: return "待打分 / 已结束";
  }
  return "";
}

// Takes origin and size and gives edges: (10, 20, 30, 40) becomes left 10, top 20, right 40,
// bottom 60.
gfx::RectF rect_of(float x, float y, float w, float h) { return {x, y, x + w, y + h}; }

// Drawing that waits until its card's height is known: the card is filled
// first, so the rows it holds are measured before anything is drawn.
using Ops = std::vector<std::function<void()>>;

// Places chips and buttons left to right, starting a new row below when the
// next one would pass the right edge; rows are `height` high and `gap` apart.
struct Flow {
  // x and y are where the next item goes. After placing, y is the top of the last row used, so
  // callers take y minus the starting top as the height added by wrapping. `gap` is vertical only;
  // the space between neighbours is the caller's step minus the width.
  float left, right, x, y, height, gap = 8;
  // With left 0, right 200, width 56 and step 64, items land at x 0, 64 and 128. The fourth would
  // end at 248, so it goes to x 0 one row lower, which is 34 down for a height of 26.
  LayoutRect place(float w, float step) {
    // An item wider than the whole row is cut to the row, and to 0 when the row has no width.
    w = std::min(w, std::max(right - left, 0.0f));
    // The test x > left keeps an item that already starts a row where it is; otherwise an item
    // that does not fit could leave an empty row behind.
    if (x > left && x + w > right) {
      x = left;
      y += height + gap;
    }
    const LayoutRect r{x, y, w, height};
    x += step;
    return r;
  }
};

// The drawing primitives of the panel over one target and the window's caches.
class Painter {
 public:
  // Keeps references only. Queued operations point back at the Painter, so they must run while it
  // and the target are alive.
  Painter(EditorState& s, gfx::RenderTarget& t) : s_(s), t_(t) {}

  void fill(gfx::RectF r, gfx::ColorF c) {
    // When no brush can be had the shape is skipped and the rest of the panel still draws.
    if (auto b = get_brush(s_.render.brushes, t_, c)) t_.fill_rectangle(r, **b);
  }
  void rounded(gfx::RectF r, float radius, gfx::ColorF fill_colour, std::optional<gfx::ColorF> border) {
    const gfx::RoundedRect rr{r, radius, radius};
    if (auto b = get_brush(s_.render.brushes, t_, fill_colour)) t_.fill_rounded_rectangle(rr, **b);
    if (border)
      if (auto b = get_brush(s_.render.brushes, t_, *border)) t_.draw_rounded_rectangle(rr, **b, 1.0f);
  }
  // draw_panel_text
  void text(std::string_view text, gfx::RectF r, float size, bool bold, gfx::ColorF c, std::uint8_t align = 0) {
    // Callers pass align 0 for ordinary text, 1 for text set at the right and 2 for chip, button
    // and pill labels. The size and weight must match those used in measure, or the reserved
    // height will not suit the drawn text.
    auto f = get_text_format(s_.render.formats, size, bold ? 700 : 400, align, 0);
    if (!f || !*f) return;
    if (auto b = get_brush(s_.render.brushes, t_, c)) t_.draw_text(text, **f, r, **b, gfx::DrawTextOptions::Clip);
  }
  // Height of the text wrapped in `width` and its number of lines; one line
  // of `size` when it cannot wrap or cannot be measured.
  std::pair<float, std::uint32_t> measure(std::string_view text, float width, float size, bool bold) {
    // No glyph is wider than 0.7 em per byte of its encoding: a short text
    // needs no layout.
    if (width <= 0 || static_cast<float>(text.size()) * 0.7f * size <= width) return {size, 1};
    auto f = get_text_format(s_.render.formats, size, bold ? 700 : 400, 0, 0);
    if (!f || !*f || !s_.render.formats.factory) return {size, 1};
    // The unlimited height lets the layout report all the lines the text needs at this width.
    auto l = s_.render.formats.factory->create_text_layout(text, **f, width, gfx::kInfinity);
    if (!l || !*l) return {size, 1};
    const gfx::TextMetrics m = (*l)->metrics();
    // The count is raised to at least 1, so callers can treat it as a real number of lines.
    return {m.height, std::max<std::uint32_t>(m.line_count, 1)};
  }
  // What the text needs beyond its first line.
  float extra(std::string_view text, float width, float size, bool bold) {
    // Takes the lines as equally high: three lines measuring 45 in total need 45 * 2 / 3 = 30
    // beyond the first.
    const auto [h, lines] = measure(text, width, size, bold);
    return lines <= 1 ? 0.0f : h * static_cast<float>(lines - 1) / static_cast<float>(lines);
  }
  // Queues a text whose row is `h` high for one line and grows as it wraps;
  // returns the growth.
  float line(Ops& ops, std::string text, float x, float y, float w, float h, float size, bool bold, gfx::ColorF c,
             std::uint8_t align = 0) {
    // A row of 18 whose text wraps to two lines of 15 gets a growth of 15 and a rectangle 33 high.
    // The caller must add the returned growth to whatever lies below.
    const float g = extra(text, w, size, bold);
    // The operation owns its text and copies the numbers, because the caller's strings and running
    // positions may have changed by the time it runs.
    ops.push_back([=, this, text = std::move(text)] { this->text(text, rect_of(x, y, w, h + g), size, bold, c, align); });
    return g;
  }
  // The longest tail of `shown` (which may begin with "…") whose width fits.
  std::string fit_tail(std::string shown, float width, float size) {
    auto& factory = s_.render.formats.factory;
    // The estimate of 0.7 em per byte spares measuring a short text. Without a factory nothing can
    // be measured, so the text is returned as it is.
    if (!factory || static_cast<float>(shown.size()) * 0.7f * size <= width) return shown;
    static constexpr std::string_view kMark = "…";
    const bool marked = shown.starts_with(kMark);
    // The mark is stripped before decoding so that it is not counted as text or doubled when put
    // back. Cutting by decoded characters keeps a multi-byte sequence whole.
    const std::u32string chars = utf8_to_chars(std::string_view(shown).substr(marked ? kMark.size() : 0));
    if (chars.empty()) return shown;
    const auto with = [&](std::size_t n) {
      return std::string(kMark) + chars_to_string(std::u32string_view(chars).substr(chars.size() - n));
    };
    // A failed measurement returns the text uncut.
    if (auto w = measure_text_width(*factory, shown, size, 400); !w || *w <= width) return shown;
    // Binary search for the largest number of trailing characters that fits behind the mark,
    // assuming width grows with the count. With ten characters of which six fit, mid is 6, 8 and
    // then 7, ending at 6. At least one character is kept even if it is too wide.
    std::size_t lo = 1, hi = chars.size();
    while (lo < hi) {
      // Rounding up is needed because lo may be set to mid: with lo 1 and hi 2, rounding down
      // would give 1 again and loop forever.
      const std::size_t mid = (lo + hi + 1) / 2;
      // A measurement that fails counts as 0 and therefore as fitting.
      if (measure_text_width(*factory, with(mid), size, 400).value_or(0) <= width) lo = mid;
      else hi = mid - 1;
    }
    return with(lo);
  }
  // draw_two_tone_rect
  void card(float x, float y, float w, float h) { rounded(rect_of(x, y, w, h), 6, kCardFill, kCardBorder); }
  // draw_eval_chip
  void chip(LayoutRect r, std::string_view label, bool selected) {
    // The chip is drawn 26 high whatever r.height says, and callers place chips in rows of 26 so
    // that the recorded area agrees with the picture.
    if (selected) rounded(rect_of(r.x, r.y, r.width, 26), 13, with_alpha(kAccent, 0.18f), kAccent);
    else rounded(rect_of(r.x, r.y, r.width, 26), 13, kFieldFill, kCardBorder);
    text(label, rect_of(r.x, r.y + 5.5f, r.width, 18), 11.5f, selected, selected ? kAccent : kSecondary, 2);
  }
  // draw_eval_button
  void button(LayoutRect r, std::string_view label, bool primary) {
    const gfx::RectF rr = rect_of(r.x, r.y, r.width, r.height);
    if (primary) rounded(rr, 6, kAccent, std::nullopt);
    else rounded(rr, 6, kSecondaryButton, kCardBorder);
    // The text box starts so that 16 units sit in the middle of the button: a height of 32 puts it
    // 8 below the top.
    text(label, rect_of(r.x, r.y + (r.height - 16) / 2, r.width, 18), 12, true, primary ? kWhite : kPrimary, 2);
  }
  // draw_eval_input_box: one line; a placeholder wider than the box ends in
  // "…", a value shows its tail.
  void input_box(LayoutRect r, std::string_view value, std::string_view placeholder, bool highlighted, bool caret) {
    rounded(rect_of(r.x, r.y, r.width, r.height), 5, kFieldFill, highlighted ? kAccent : kCardBorder);
    // The topic box is 34 high and gets 12.5; the agent count box is 26 high and gets 11.
    const float size = r.height < 30 ? 11.0f : 12.5f;
    const gfx::RectF area = rect_of(r.x + 10, r.y + (r.height - size - 4) / 2, r.width - 20, size + 6);
    // The placeholder gives way as soon as the box is highlighted, so a focused empty box shows
    // just its caret, when that is visible.
    if (value.empty() && !highlighted) {
      const std::string shown = s_.render.formats.factory
                                    ? fit_text_ellipsis(*s_.render.formats.factory, placeholder, size, 400, r.width - 20)
                                    : std::string(placeholder);
      text(shown, area, size, false, kPlaceholder);
      return;
    }
    // Cuts twice: first by an estimated character count, then in fit_tail by measured width,
    // because wide glyphs can exceed the estimate.
    std::string shown = eval_input_visible_text(value, r.width, size);
    // The caret glyph is appended before fitting, so it takes part in the width and stays at the
    // visible end.
    if (caret) shown = fit_tail(shown + "\u258F", r.width - 20, size);
    else shown = fit_tail(std::move(shown), r.width - 20, size);
    text(shown, area, size, false, kPrimary);
  }
  // draw_eval_text_tail
  // Each line stays one line high: cut at the box's edge, never wrapped
  // into the next line's place.
  void text_tail(float x, float y, float w, float h, std::string_view body) {
    rounded(rect_of(x, y, w, h), 5, kTailFill, std::nullopt);
    const auto lines = split_lines(body);
    // Draws no more lines than the box holds or the text has; an empty result leaves just the
    // filled box.
    const std::size_t n = std::min(eval_tail_line_count(h), lines.size());
    if (n == 0 || !s_.render.formats.factory) return;
    // Creates a format of its own instead of taking the cached one, since the no-wrap setting made
    // below would otherwise carry over to other texts using that format.
    auto f = create_text_format(*s_.render.formats.factory, 10.5f, 400, 0, 0);
    auto b = get_brush(s_.render.brushes, t_, kTailText);
    if (!f || !*f || !b) return;
    (*f)->set_word_wrapping(gfx::WordWrapping::NoWrap);
    // Walks the last n lines in order: with 12 lines and n = 5, indexes 7 to 11 are drawn, 16
    // apart.
    for (std::size_t i = 0; i < n; ++i)
      t_.draw_text(truncate_chars(lines[lines.size() - n + i], 100), **f,
                   rect_of(x + 10, y + 8 + 16 * static_cast<float>(i), w - 20, 16), **b, gfx::DrawTextOptions::Clip);
  }
  // draw_eval_status_pill
  void status_pill(float x, float y, EvalTaskStatus s) {
    // One colour serves both the label and, at low opacity, the fill. The width of 80 is fixed,
    // and task_header relies on it when it starts the title 88 from the left.
    const gfx::ColorF c = status_colour(s);
    rounded(rect_of(x, y, 80, 20), 10, with_alpha(c, 0.16f), std::nullopt);
    text(eval_task_status_label(s), rect_of(x, y + 3, 80, 16), 10.5f, false, c, 2);
  }

 private:
  EditorState& s_;
  gfx::RenderTarget& t_;
};

// Runs in queue order, so a later operation paints over an earlier one.
void run_ops(const Ops& ops) {
  for (const auto& op : ops) op();
}

std::string seconds_text(std::uint64_t ms) { return fmt::format("{:.1f}s", static_cast<double>(ms) / 1000.0); }

// draw_eval_log: the last 14 entries, each growing as it wraps; returns the
// next top.
float draw_eval_log(Painter& p, const SandboxEval& e, float X, float W, float top) {
  // An empty log takes no space at all: no card and no gap below it.
  if (e.log.empty()) return top;
  const std::size_t shown = std::min<std::size_t>(e.log.size(), 14);
  Ops ops;
  float grow = p.line(ops, "执行日志", X + 16, top + 16, W - 32, 20, 14, true, kPrimary);
  // Starts at the oldest of the shown entries, so the newest comes last. Each row's top uses the
  // growth gathered so far, before its own is added.
  for (std::size_t i = 0; i < shown; ++i) {
    const EvalLogEntry& entry = e.log[e.log.size() - shown + i];
    grow += p.line(ops, truncate_chars("[" + entry.time + "] " + entry.text, 110), X + 16,
                   top + 44 + 20 * static_cast<float>(i) + grow, W - 32, 18, 11, false, log_colour(entry.kind));
  }
  // Three entries without wrapping give 58 + 60 = 118, and the returned top then lies 16 below the
  // card.
  const float h = 58 + 20 * static_cast<float>(shown) + grow;
  p.card(X, top, W, h);
  run_ops(ops);
  return top + h + 16;
}

float draw_idle(Painter& p, SandboxEval& e, float X, float W, float Y) {
  const float IL = X + 16, IW = W - 32, IR = IL + IW;
  Ops ops;
  float grow = 0;  // what wrapped labels and chip rows add to the card
  const float T = Y + 16;
  grow += p.line(ops, "评测配置", IL, T, IW, 20, 14, true, kPrimary);
  grow += p.line(ops, "评测主题", IL, T + 30 + grow, IW, 18, 12, false, kSecondary);
  const LayoutRect topic{IL, T + 52 + grow, IW, 34};
  // The rectangle is recorded at once while its drawing waits, so presses and pixels come from the
  // same numbers.
  e.topic_box_rect = topic;
  ops.push_back([&p, &e, topic] {
    p.input_box(topic, e.topic, "例如：制作一份 Rust 异步编程学习资料", e.focused_input == 0,
                e.focused_input == 0 && e.caret_visible);
  });
  // From here on positions build on the previous element, whose top already contains the earlier
  // growth. Adding `grow` again would shift the row twice.
  const float count_label = topic.y + 46;
  const float count_grow = p.line(ops, "并发智能体数量", IL, count_label, IW, 18, 12, false, kSecondary);
  grow += count_grow;
  const float R1 = count_label + 22 + count_grow;
  // Any non-blank custom count overrides the presets: no preset chip shows as selected and the
  // custom box gets the accent border.
  const bool custom_blank = trim_white_space(e.custom_agent_count).empty();
  Flow row{IL, IR, IL, R1, 26};
  for (const std::uint64_t n : {1, 2, 3, 5}) {
    const LayoutRect r = row.place(56, 64);
    // The region carries the count itself, so whoever handles the press needs no lookup by
    // position.
    e.agent_chip_regions.push_back({n, r});
    ops.push_back([&p, r, n, selected = custom_blank && e.agent_preset == n] {
      p.chip(r, fmt::format("{} 个", n), selected);
    });
  }
  const LayoutRect custom = row.place(96, 96);
  e.custom_count_rect = custom;
  ops.push_back([&p, &e, custom, custom_blank] {
    p.input_box(custom, e.custom_agent_count, "自定义 1-20", e.focused_input == 1 || !custom_blank,
                e.focused_input == 1 && e.caret_visible);
  });
  // Counts only the wrapped rows: if the chips take two rows, row.y is 34 below R1 and the card
  // grows by 34.
  grow += row.y - R1;
  const float mode_label = row.y + 40;
  const float mode_grow = p.line(ops, "任务模式", IL, mode_label, IW, 18, 12, false, kSecondary);
  grow += mode_grow;
  const float R2 = mode_label + 22 + mode_grow;
  Flow modes{IL, IR, IL, R2, 26};
  // The recorded value is 0 for untimed and 1 for timed, which is also how the selected chip is
  // found.
  for (const std::uint64_t timed : {0, 1}) {
    const LayoutRect r = modes.place(96, 104);
    e.mode_chip_regions.push_back({timed, r});
    ops.push_back([&p, r, timed, selected = e.timed == (timed == 1)] {
      p.chip(r, timed ? "定时模式" : "不定时模式", selected);
    });
  }
  grow += modes.y - R2;
  // Remembers the last chip row, so the start button follows the mode chips or, in timed mode, the
  // minute chips.
  float last_row = modes.y;
  if (e.timed) {
    const float limit_grow =
        p.line(ops, "时间限制（剩余 5 分钟时将提醒智能体抓紧收尾）", IL, last_row + 40, IW, 18, 12, false, kSecondary);
    grow += limit_grow;
    const float R3 = last_row + 40 + 22 + limit_grow;
    Flow minutes{IL, IR, IL, R3, 26};
    for (const std::uint32_t m : {10u, 15u, 30u, 60u}) {
      const LayoutRect r = minutes.place(72, 80);
      e.minute_chip_regions.push_back({m, r});
      ops.push_back([&p, r, m, selected = e.time_limit_minutes == m] { p.chip(r, fmt::format("{} 分钟", m), selected); });
    }
    grow += minutes.y - R3;
    last_row = minutes.y;
  }
  float B = last_row + 40;
  if (e.error_text) {
    // Beside the button while it fits on one line there, else on its own
    // line above the button.
    const float beside = IW - 140;
    // The 140 held back are the button's 120 and a gap of 20. The growth that line returns is
    // ignored below because extra has just given 0 for the same text and width.
    if (beside >= 80 && p.extra(*e.error_text, beside, 12, false) == 0) {
      p.line(ops, *e.error_text, IL, B + 4, beside, 18, 12, false, kRed);
    } else {
      const float g = p.line(ops, *e.error_text, IL, B, IW, 18, 12, false, kRed);
      // Moves the button below the error's own line; the card grows by the same amount so the two
      // stay in step.
      B += 18 + g + 8;
      grow += 18 + g + 8;
    }
  }
  // Keeps to the right edge while there is room. With an inner width of 100 the left would fall 20
  // outside, so it is held at IL and the button shrinks to 100.
  const LayoutRect start{std::max(IR - 120, IL), B, std::min(120.0f, IW), 32};
  e.start_button_rect = start;
  ops.push_back([&p, start] { p.button(start, "开始评测", true); });
  const float card_h = (e.timed ? 316 : 262) + grow;
  // The card is opaque, so it has to come before the queued texts and buttons.
  p.card(X, Y, W, card_h);
  run_ops(ops);

  const float rules = Y + card_h + 16;
  static constexpr const char* kRules[] = {
      "◆ 每轮评测创建一个只属于智能体的临时工作目录（沙盒）",
      "◆ 智能体只能在沙盒内创建 / 修改文件，路径越界与终端命令一律拦截",
      "◆ 每个任务允许一次联网搜索，获取最新资料",
      "◆ 定时模式下时间用尽将立即终止，未完成任务记为超时",
      "◆ 任务结束后由你逐个打分（1-10 分），自动计算平均分",
      "◆ 全部产物与评测报告可一键打包导出（zip）"};
  Ops rule_ops;
  // The rules form a second card with a queue and growth of their own, since their top depends on
  // the finished height of the first.
  float rules_grow = p.line(rule_ops, "沙盒规则", IL, rules + 16, IW, 20, 14, true, kPrimary);
  for (std::size_t i = 0; i < 6; ++i)
    rules_grow += p.line(rule_ops, kRules[i], IL, rules + 16 + 28 + 22 * static_cast<float>(i) + rules_grow, IW, 18, 12,
                         false, kSecondary);
  p.card(X, rules, W, 190 + rules_grow);
  run_ops(rule_ops);
  return rules + 206 + rules_grow;
}

float draw_planning(Painter& p, SandboxEval& e, float X, float W, float Y) {
  const float IL = X + 16, IW = W - 32;
  const bool tail = !e.planner_tail.empty();
  Ops ops;
  float y = Y + 16;
  // The old y is used for placing the line before its growth and the fixed 30 are added.
  y += p.line(ops, "正在规划任务…", IL, y, IW, 20, 14, true, kAccent) + 30;
  y += p.line(ops, e.planner_thinking ? "模型正在深度思考，请稍候…" : "正在把主题拆解为任务清单", IL, y, IW, 18, 12,
              false, kSecondary) +
       24;
  if (tail) {
    // y is captured by value, as it moves on to the stop button before this operation runs.
    ops.push_back([&p, &e, IL, y, IW] { p.text_tail(IL, y, IW, 110, e.planner_tail); });
    y += 118;
  } else {
    y += 8;
  }
  const LayoutRect stop{IL, y, std::min(96.0f, IW), 30};
  e.stop_button_rect = stop;
  ops.push_back([&p, stop] { p.button(stop, "终止评测", false); });
  // The bracket is what wrapping added, since it subtracts where y would be without any. With a
  // tail and no wrapping y is Y + 188, so the height is 240 and 22 remain below the button of 30.
  // Without a tail, Y + 78 and 130 leave the same 22.
  const float h = (tail ? 240 : 130) + (y - (Y + 16 + 30 + 24 + (tail ? 118 : 8)));
  p.card(X, Y, W, h);
  run_ops(ops);
  return draw_eval_log(p, e, X, W, Y + h + 16);
}

// Returns the first agent whose current task matches, or null when none does. The pointer leads
// into e.agents, so it holds only as long as that vector is not changed.
const EvalAgent* agent_of(const SandboxEval& e, std::size_t task) {
  for (const EvalAgent& a : e.agents)
    if (a.current_task == task) return &a;
  return nullptr;
}

// A task row's first line: the status pill, the title beside it (below it
// when the column is too narrow for both) and the meta text at the right.
// Returns how far the row's body moves down.
float task_header(Painter& p, Ops& ops, float X, float W, float top, const EvalTask& t, std::string title,
                  float title_room, float meta_w, std::string meta) {
  const float IL = X + 16, IW = W - 32;
  ops.push_back([&p, IL, top, status = t.status] { p.status_pill(IL, top + 10, status); });
  // Callers pass IW - 200 while running and IW - 240 when scoring, so the stacked form begins
  // below an inner width of 300 or 340. Side by side, only the title's own growth moves the body.
  if (title_room >= 100) {
    if (!meta.empty()) p.line(ops, std::move(meta), X + W - 16 - meta_w, top + 10, meta_w, 18, 11, false, kSecondary, 1);
    return p.line(ops, std::move(title), IL + 88, top + 10, title_room, 20, 13, true, kPrimary);
  }
  if (!meta.empty()) p.line(ops, std::move(meta), IL + 88, top + 12, std::max(IW - 88, 0.0f), 18, 11, false, kSecondary, 1);
  // Stacked, the title starts 26 lower than it does beside the pill, so the body moves by 26 plus
  // any wrapping.
  return 26 + p.line(ops, std::move(title), IL, top + 36, IW, 20, 13, true, kPrimary);
}

float draw_running(Painter& p, SandboxEval& e, float X, float W, float Y) {
  const float IL = X + 16, IW = W - 32;
  const float L = Y + 16;
  // Counts each task that eval_task_open no longer reports as open, whereas draw_scoring counts
  // only those with the status Done.
  const auto done = std::ranges::count_if(e.tasks, [](const EvalTask& t) { return !eval_task_open(t.status); });
  const auto active = std::ranges::count_if(e.tasks, [](const EvalTask& t) {
    return t.status == EvalTaskStatus::Working || t.status == EvalTaskStatus::Searching;
  });
  // The clock shares the first line while the column is wide; a narrow one
  // puts it at the right of the stop button and the reminder under both.
  const bool wide = IW >= 400;
  Ops ops;
  const float progress_w = wide ? IW * 0.6f : IW;
  const float g = p.line(ops, fmt::format("任务进度：{} / {}    正在执行：{}", done, e.tasks.size(), active), IL, L,
                         progress_w, 22, 14, true, kPrimary);
  // The button follows the progress text, including its wrapped lines.
  const float stop_y = L + 34 + g;
  const gfx::RectF right = wide ? rect_of(IL + IW * 0.6f, L, IW * 0.4f, 22) : rect_of(IL + 100, stop_y + 3, std::max(IW - 100, 0.0f), 22);
  float grow = g;
  if (!e.deadline) {
    ops.push_back([&p, right] { p.text("不限时", right, 13, false, kSecondary, 1); });
  } else {
    const SteadyTime now = eval_now(e);
    // Stops at 0 once the deadline has passed, so the clock does not go negative. The cast drops
    // fractions, so 59.9 seconds count as 59; 125 seconds print as 02:05.
    const long long left =
        now >= *e.deadline ? 0 : std::chrono::duration_cast<std::chrono::seconds>(*e.deadline - now).count();
    ops.push_back([&p, right, left, red = e.reminder_sent] {
      p.text(fmt::format("剩余 {:02}:{:02}", left / 60, left % 60), right, 16, true, red ? kRed : kPrimary, 1);
    });
    if (e.reminder_sent) {
      // The wide form uses room beside the button and leaves the card's height alone. The narrow
      // form sits under the button and adds 22 plus its wrapping.
      if (wide) {
        p.line(ops, "⚠ 已提醒智能体：还有 5 分钟", IL + IW * 0.4f, L + 24 + g, IW * 0.6f, 16, 11, false, kOrange, 1);
      } else {
        grow += 22 + p.line(ops, "⚠ 已提醒智能体：还有 5 分钟", IL, stop_y + 34, IW, 16, 11, false, kOrange, 1);
      }
    }
  }
  const LayoutRect stop{IL, stop_y, std::min(96.0f, IW), 28};
  e.stop_button_rect = stop;
  ops.push_back([&p, stop] { p.button(stop, "终止评测", false); });
  // The stop button ends at Y + 78 when nothing wraps, which leaves 18 inside a card of 96; the
  // next card starts 16 below.
  p.card(X, Y, W, 96 + grow);
  run_ops(ops);

  float top = Y + 112 + grow;
  for (std::size_t i = 0; i < e.tasks.size(); ++i) {
    const EvalTask& t = e.tasks[i];
    const EvalAgent* a = agent_of(e, i);
    float extra = 0;
    const bool working = t.status == EvalTaskStatus::Working || t.status == EvalTaskStatus::Searching;
    // Reserves room for the agent's output before the card is filled: 96 for a reply tail, 20 for
    // the thinking line. The tail takes precedence when both are present, as it does in the
    // drawing below.
    if (working && a) extra = !a->reply_tail.empty() ? 96 : (a->thinking ? 20 : 0);
    std::string meta;
    if (t.status == EvalTaskStatus::Done) meta = fmt::format("{} 个文件 · {}", t.files.size(), seconds_text(t.elapsed_ms));
    else if (!t.files.empty()) meta = fmt::format("{} 个文件", t.files.size());
    Ops row;
    // The returned shift is added both to the body's position and to the card's height.
    const float shift = task_header(p, row, X, W, top, t, truncate_chars(fmt::format("{}. {}", i + 1, t.text), 60),
                                    IW - 200, 160, std::move(meta));
    if (working && a) {
      if (!a->reply_tail.empty())
        row.push_back([&p, a, IL, IW, y = top + 38 + shift] { p.text_tail(IL, y, IW, 96, a->reply_tail); });
      else if (a->thinking)
        p.line(row, "模型思考中…", IL + 88, top + 38 + shift, std::max(IW - 100, 0.0f), 16, 11, false, kSecondary);
    }
    const float h = 58 + extra + shift;
    p.card(X, top, W, h);
    // The queue runs within the iteration, while `t`, `a` and the row's captured values are still
    // good.
    run_ops(row);
    top += h + 8;
  }
  // Takes back the gap of 8 after the last card and uses 16 before the log. Without tasks the log
  // goes 24 below the progress card.
  const float log_top = e.tasks.empty() ? Y + 120 + grow : top - 8 + 16;
  return draw_eval_log(p, e, X, W, log_top);
}

float draw_scoring(Painter& p, SandboxEval& e, float X, float W, float Y) {
  const float IL = X + 16, IW = W - 32, IR = IL + IW;
  const float L = Y + 16;
  Ops ops;
  // The average sits right of the title while both fit, else under it.
  const bool wide = IW >= 460;
  // In a narrow column the average needs a row of its own, so 30 are reserved before anything else
  // is placed.
  float shift = wide ? 0 : 30;
  shift += p.line(ops, "评测结果", IL, L, wide ? 200 : IW, 20, 14, true, kPrimary);
  const gfx::RectF avg_rect = wide ? rect_of(IR - 260, L - 2, 260, 28) : rect_of(IL, L + shift - 4, IW, 28);
  // No average is available until average_task_score returns one; a dash then holds its place.
  if (auto avg = average_task_score(e.tasks))
    ops.push_back([&p, avg_rect, a = *avg] { p.text(fmt::format("平均分  {:.1f}", a), avg_rect, 22, true, kGreen, 1); });
  else
    ops.push_back([&p, avg_rect] { p.text("平均分  \u2014", avg_rect, 22, true, kSecondary, 1); });
  const auto done = std::ranges::count_if(e.tasks, [](const EvalTask& t) { return t.status == EvalTaskStatus::Done; });
  const auto scored = std::ranges::count_if(e.tasks, [](const EvalTask& t) { return t.scored; });
  // Whole seconds, rounded down: 125400 ms become 125 and print as 2 minutes 05 seconds.
  const std::uint64_t secs = e.total_elapsed_ms / 1000;
  shift += p.line(ops,
                  fmt::format("完成 {}/{} 个任务 · 总耗时 {} 分 {:02} 秒 · 已打分 {}/{}", done, e.tasks.size(), secs / 60,
                              secs % 60, scored, e.tasks.size()),
                  IL, L + 30 + shift, IW, 18, 12, false, kSecondary);
  const float by = L + 56 + shift;
  Flow buttons{IL, IR, IL, by, 32};
  e.export_button_rect = buttons.place(130, 142);
  e.again_button_rect = buttons.place(110, 122);
  e.open_folder_button_rect = buttons.place(130, 140);
  // Buttons that wrap to further rows push everything below down by 40 for each row.
  shift += buttons.y - by;
  // The optionals are dereferenced when the queue runs, so the three rectangles set above must not
  // be reset before that.
  ops.push_back([&p, &e] {
    p.button(*e.export_button_rect, "打包导出结果", true);
    p.button(*e.again_button_rect, "再来一轮", false);
    p.button(*e.open_folder_button_rect, "打开沙盒目录", false);
  });
  std::optional<std::pair<std::string, gfx::ColorF>> note;
  // An export message takes precedence over the hint about scoring, which itself disappears once
  // all tasks have a score.
  if (e.export_status) note = {truncate_chars(*e.export_status, 60), kGreen};
  else if (scored < static_cast<std::ptrdiff_t>(e.tasks.size())) note = {"为每个任务打分后可得到平均分", kSecondary};
  if (note) {
    // Right of the buttons while it fits on one line there, else under them.
    const float room = IR - buttons.x;
    // buttons.x is just past the last button, so room is what remains on that row. The note must
    // have 80 or more and fit in one line to stay there.
    if (room >= 80 && p.extra(note->first, room, 11, false) == 0)
      p.line(ops, note->first, buttons.x, buttons.y + 7, room, 18, 11, false, note->second, 1);
    else
      shift += 26 + p.line(ops, note->first, IL, buttons.y + 40, IW, 18, 11, false, note->second);
  }
  p.card(X, Y, W, 132 + shift);
  run_ops(ops);

  float top = Y + 148 + shift;
  for (std::size_t i = 0; i < e.tasks.size(); ++i) {
    const EvalTask& t = e.tasks[i];
    const bool ended = !eval_task_open(t.status);
    // At most three files are listed per task, which bounds the card's height.
    const std::size_t file_lines = std::min<std::size_t>(t.files.size(), 3);
    Ops row;
    float grow = task_header(p, row, X, W, top, t, truncate_chars(fmt::format("{}. {}", i + 1, t.text), 56), IW - 240,
                             150, fmt::format("{} 次搜索 · {}", t.searches.size(), seconds_text(t.elapsed_ms)));
    float y = top + 36 + grow;
    if (!t.summary.empty()) {
      // Two lines fit the designed box; more grow the row.
      std::string summary = truncate_chars(t.summary, 120);
      // A summary of three lines measuring 45 exceeds the box of 34 by 11, and the row grows by
      // that much; one or two lines add nothing.
      const auto [sh, lines] = p.measure(summary, IW, 11, false);
      const float g = lines > 2 ? std::max(sh - 34, 0.0f) : 0.0f;
      row.push_back([&p, summary = std::move(summary), IL, y, IW, g] {
        p.text(summary, rect_of(IL, y, IW, 34 + g), 11, false, kSecondary);
      });
      // The 38 equal the difference between the base heights 104 and 66 used below, so only the
      // excess g goes into grow.
      y += 38 + g;
      grow += g;
    }
    for (std::size_t f = 0; f < file_lines; ++f) {
      const float g = p.line(row, "📄 workspace/" + t.files[f], IL, y, IW, 18, 11, false, kAccent);
      y += 20 + g;
      grow += g;
    }
    if (ended) {
      y += 4;
      p.line(row, "打分", IL, y + 5, 40, 18, 12, false, kSecondary);
      // Rows that wrap start again at IL + 44, clear of the label on the left.
      Flow scores{IL + 44, IR, IL + 44, y, 26};
      for (std::uint8_t sc = 1; sc <= 10; ++sc) {
        const LayoutRect r = scores.place(30, 36);
        // Carries the task's index and the score, so a press identifies both.
        e.score_button_regions.push_back({i, sc, r});
        row.push_back([&p, r, sc, chosen = t.scored && t.score == sc] {
          const gfx::RectF rr = rect_of(r.x, r.y, r.width, r.height);
          if (chosen) p.rounded(rr, 5, {0.20f, 0.72f, 0.40f, 0.25f}, kGreen);
          else p.rounded(rr, 5, kFieldFill, kCardBorder);
          p.text(std::to_string(sc), rect_of(r.x, r.y + 5.5f, r.width, 18), 11.5f, chosen, chosen ? kGreen : kSecondary, 2);
        });
      }
      if (t.scored) {
        // The chosen score's text goes through the same flow as the buttons, so it moves to a new
        // row when the last one is full.
        const LayoutRect r = scores.place(66, 66);
        p.line(row, fmt::format("{} 分", t.score), r.x + 6, r.y + 4, 60, 18, 12, true, kGreen);
      }
      // Adds only extra score rows, 34 each; the first row is covered by the fixed 40 for an ended
      // task.
      grow += scores.y - y;
    }
    // With a summary, two files and an ended task the height is 104 + 40 + 40 = 184, plus whatever
    // wrapping added.
    const float h =
        (t.summary.empty() ? 66.0f : 104.0f) + 20.0f * static_cast<float>(file_lines) + (ended ? 40.0f : 0.0f) + grow;
    p.card(X, top, W, h);
    run_ops(row);
    top += h + 8;
  }
  const float log_top = e.tasks.empty() ? Y + 156 + shift : top - 8 + 16;
  return draw_eval_log(p, e, X, W, log_top);
}

}  // namespace

// Gives 5 lines for the planner's box of 110 and 4 for an agent's box of 96. A box too low for one
// line still gets 1.
std::size_t eval_tail_line_count(float height) {
  return static_cast<std::size_t>(std::max(std::floor((height - 22) / 16), 1.0f));
}

// Estimates 0.75 em per character between side margins of 10, with at least 4 characters. A width
// of 728 at size 12.5 gives 708 / 9.375, so 75 characters. A longer text keeps its last 75 behind
// a leading mark, which fit_tail recognises and does not repeat.
std::string eval_input_visible_text(std::string_view text, float width, float font_size) {
  const auto visible = static_cast<std::size_t>(std::max(std::floor((width - 20) / (font_size * 0.75f)), 4.0f));
  const std::u32string chars = utf8_to_chars(text);
  if (chars.size() <= visible) return std::string(text);
  return "…" + chars_to_string(std::u32string_view(chars).substr(chars.size() - visible));
}

void draw_sandbox_eval_panel(EditorState& s, gfx::RenderTarget& target, LayoutRect panel) {
  SandboxEval& e = s.sandbox_eval;
  Painter p(s, target);
  const gfx::RectF whole = rect_of(panel.x, panel.y, panel.width, panel.height);
  p.fill(whole, kBackground);
  // Scrolled content may extend past the panel, so drawing is clipped to it. Each push needs the
  // pop at the end; an early return in between would leave the clip in force.
  target.push_axis_aligned_clip(whole, gfx::AntialiasMode::Aliased);
  e.viewport_height = panel.height;
  // The drawers append to the lists and set only their own phase's rectangles. Without this
  // clearing, chips would pile up with each frame and buttons of an earlier phase would still take
  // presses.
  e.agent_chip_regions.clear();
  e.mode_chip_regions.clear();
  e.minute_chip_regions.clear();
  e.score_button_regions.clear();
  e.topic_box_rect.reset();
  e.custom_count_rect.reset();
  e.start_button_rect.reset();
  e.stop_button_rect.reset();
  e.export_button_rect.reset();
  e.again_button_rect.reset();
  e.open_folder_button_rect.reset();

  // The column is capped and centred: a panel of 1000 gives a width of 760 starting 120 in, and
  // one of 600 gives 552 starting 24 in.
  const float W = std::min(panel.width, 808.0f) - 48;
  const float X = panel.x + (panel.width - W) / 2;
  // Scrolling is applied once, to the starting top; every position below derives from Y, so the
  // recorded rectangles scroll with the picture.
  float Y = panel.y + 24 - e.scroll_offset;
  // Header lines grow as they wrap in a narrow column.
  Ops header;
  Y += 32 + p.line(header, "智能体沙盒评测", X, Y, W, 30, 20, true, kPrimary);
  Y += 26 + p.line(header, "智能体在专属临时沙盒中完成你设定的任务：只允许沙盒内文件操作与联网搜索，任何沙盒外命令都会被拦截。",
                   X, Y, W, 20, 12, false, kSecondary);
  // The status line is left out, along with its height, until a workspace directory exists.
  if (e.workspace_dir)
    Y += 24 + p.line(header, std::string("状态：") + phase_name(e.phase) + "    沙盒目录：" + e.workspace_dir->string(), X,
                     Y, W, 18, 11, false, kSecondary);
  if (e.model_label) Y += 22 + p.line(header, "评测模型：" + *e.model_label, X, Y, W, 18, 12, true, kAccent);
  run_ops(header);
  Y += 4;
  switch (e.phase) {
    case EvalPhase::Idle: Y = draw_idle(p, e, X, W, Y); break;
    case EvalPhase::Planning: Y = draw_planning(p, e, X, W, Y); break;
    case EvalPhase::Running: Y = draw_running(p, e, X, W, Y); break;
    case EvalPhase::Scoring: Y = draw_scoring(p, e, X, W, Y); break;
  }
  // Adding the scroll offset back makes the height the same at any scroll position; the 24 are a
  // bottom margin equal to the top one.
  e.content_height = (Y - panel.y + e.scroll_offset) + 24;
  target.pop_axis_aligned_clip();
}

}  // namespace kelvra
