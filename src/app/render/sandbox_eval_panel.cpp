#include "app/render/sandbox_eval_panel.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <string>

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

gfx::ColorF status_colour(EvalTaskStatus s) {
  switch (s) {
    case EvalTaskStatus::Waiting: return kSecondary;
    case EvalTaskStatus::Working: return kAccent;
    case EvalTaskStatus::Searching:
    case EvalTaskStatus::Done: return kGreen;
    case EvalTaskStatus::Failed: return kRed;
    case EvalTaskStatus::TimedOut: return kOrange;
  }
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

gfx::RectF rect_of(float x, float y, float w, float h) { return {x, y, x + w, y + h}; }

// The drawing primitives of the panel over one target and the window's caches.
class Painter {
 public:
  Painter(EditorState& s, gfx::RenderTarget& t) : s_(s), t_(t) {}

  void fill(gfx::RectF r, gfx::ColorF c) {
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
    auto f = get_text_format(s_.render.formats, size, bold ? 700 : 400, align, 0);
    if (!f || !*f) return;
    if (auto b = get_brush(s_.render.brushes, t_, c)) t_.draw_text(text, **f, r, **b, gfx::DrawTextOptions::Clip);
  }
  // draw_two_tone_rect
  void card(float x, float y, float w, float h) { rounded(rect_of(x, y, w, h), 6, kCardFill, kCardBorder); }
  // draw_eval_chip
  void chip(float x, float y, float w, std::string_view label, bool selected) {
    if (selected) rounded(rect_of(x, y, w, 26), 13, with_alpha(kAccent, 0.18f), kAccent);
    else rounded(rect_of(x, y, w, 26), 13, kFieldFill, kCardBorder);
    text(label, rect_of(x, y + 5.5f, w, 18), 11.5f, selected, selected ? kAccent : kSecondary, 2);
  }
  // draw_eval_button
  void button(LayoutRect r, std::string_view label, bool primary) {
    const gfx::RectF rr = rect_of(r.x, r.y, r.width, r.height);
    if (primary) rounded(rr, 6, kAccent, std::nullopt);
    else rounded(rr, 6, kSecondaryButton, kCardBorder);
    text(label, rect_of(r.x, r.y + (r.height - 16) / 2, r.width, 18), 12, true, primary ? kWhite : kPrimary, 2);
  }
  // draw_eval_input_box
  void input_box(LayoutRect r, std::string_view value, std::string_view placeholder, bool highlighted, bool caret) {
    rounded(rect_of(r.x, r.y, r.width, r.height), 5, kFieldFill, highlighted ? kAccent : kCardBorder);
    const float size = r.height < 30 ? 11.0f : 12.5f;
    const gfx::RectF area = rect_of(r.x + 10, r.y + (r.height - size - 4) / 2, r.width - 20, size + 6);
    if (value.empty() && !highlighted) {
      text(placeholder, area, size, false, kPlaceholder);
      return;
    }
    std::string shown = eval_input_visible_text(value, r.width, size);
    if (caret) shown += "\u258F";
    text(shown, area, size, false, kPrimary);
  }
  // draw_eval_text_tail
  void text_tail(float x, float y, float w, float h, std::string_view body) {
    rounded(rect_of(x, y, w, h), 5, kTailFill, std::nullopt);
    const auto lines = split_lines(body);
    const std::size_t n = std::min(eval_tail_line_count(h), lines.size());
    for (std::size_t i = 0; i < n; ++i)
      text(truncate_chars(lines[lines.size() - n + i], 100), rect_of(x + 10, y + 8 + 16 * static_cast<float>(i), w - 20, 16),
           10.5f, false, kTailText);
  }
  // draw_eval_status_pill
  void status_pill(float x, float y, EvalTaskStatus s) {
    const gfx::ColorF c = status_colour(s);
    rounded(rect_of(x, y, 80, 20), 10, with_alpha(c, 0.16f), std::nullopt);
    text(eval_task_status_label(s), rect_of(x, y + 3, 80, 16), 10.5f, false, c, 2);
  }

 private:
  EditorState& s_;
  gfx::RenderTarget& t_;
};

std::string seconds_text(std::uint64_t ms) { return fmt::format("{:.1f}s", static_cast<double>(ms) / 1000.0); }

// draw_eval_log: the last 14 entries; returns the next top.
float draw_eval_log(Painter& p, const SandboxEval& e, float X, float W, float top) {
  if (e.log.empty()) return top;
  const std::size_t shown = std::min<std::size_t>(e.log.size(), 14);
  const float h = 58 + 20 * static_cast<float>(shown);
  p.card(X, top, W, h);
  p.text("执行日志", rect_of(X + 16, top + 16, W - 32, 20), 14, true, kPrimary);
  for (std::size_t i = 0; i < shown; ++i) {
    const EvalLogEntry& entry = e.log[e.log.size() - shown + i];
    p.text(truncate_chars("[" + entry.time + "] " + entry.text, 110),
           rect_of(X + 16, top + 44 + 20 * static_cast<float>(i), W - 32, 18), 11, false, log_colour(entry.kind));
  }
  return top + h + 16;
}

float draw_idle(Painter& p, SandboxEval& e, float X, float W, float Y) {
  const float IL = X + 16, IW = W - 32, IR = IL + IW;
  const float card_h = e.timed ? 316 : 262;
  p.card(X, Y, W, card_h);
  const float T = Y + 16;
  p.text("评测配置", rect_of(IL, T, IW, 20), 14, true, kPrimary);
  p.text("评测主题", rect_of(IL, T + 30, IW, 18), 12, false, kSecondary);
  const LayoutRect topic{IL, T + 52, IW, 34};
  p.input_box(topic, e.topic, "例如：制作一份 Rust 异步编程学习资料", e.focused_input == 0,
              e.focused_input == 0 && e.caret_visible);
  e.topic_box_rect = topic;
  const float count_label = topic.y + 46;
  p.text("并发智能体数量", rect_of(IL, count_label, IW, 18), 12, false, kSecondary);
  const float R1 = count_label + 22;
  const bool custom_blank = trim_white_space(e.custom_agent_count).empty();
  const std::uint64_t presets[] = {1, 2, 3, 5};
  for (std::size_t i = 0; i < 4; ++i) {
    const float x = IL + 64 * static_cast<float>(i);
    p.chip(x, R1, 56, fmt::format("{} 个", presets[i]), custom_blank && e.agent_preset == presets[i]);
    e.agent_chip_regions.push_back({presets[i], {x, R1, 56, 26}});
  }
  const LayoutRect custom{IL + 256, R1, 96, 26};
  p.input_box(custom, e.custom_agent_count, "自定义 1-20", e.focused_input == 1 || !custom_blank,
              e.focused_input == 1 && e.caret_visible);
  e.custom_count_rect = custom;
  p.text("任务模式", rect_of(IL, R1 + 40, IW, 18), 12, false, kSecondary);
  const float R2 = R1 + 40 + 22;
  p.chip(IL, R2, 96, "不定时模式", !e.timed);
  p.chip(IL + 104, R2, 96, "定时模式", e.timed);
  e.mode_chip_regions.push_back({0, {IL, R2, 96, 26}});
  e.mode_chip_regions.push_back({1, {IL + 104, R2, 96, 26}});
  float last_row = R2;
  if (e.timed) {
    p.text("时间限制（剩余 5 分钟时将提醒智能体抓紧收尾）", rect_of(IL, R2 + 40, IW, 18), 12, false, kSecondary);
    const float R3 = R2 + 40 + 22;
    const std::uint32_t minutes[] = {10, 15, 30, 60};
    for (std::size_t i = 0; i < 4; ++i) {
      const float x = IL + 80 * static_cast<float>(i);
      p.chip(x, R3, 72, fmt::format("{} 分钟", minutes[i]), e.time_limit_minutes == minutes[i]);
      e.minute_chip_regions.push_back({minutes[i], {x, R3, 72, 26}});
    }
    last_row = R3;
  }
  const float B = last_row + 40;
  if (e.error_text) p.text(*e.error_text, rect_of(IL, B + 4, IW - 140, 18), 12, false, kRed);
  const LayoutRect start{IR - 120, B, 120, 32};
  p.button(start, "开始评测", true);
  e.start_button_rect = start;

  const float rules = Y + card_h + 16;
  p.card(X, rules, W, 190);
  p.text("沙盒规则", rect_of(IL, rules + 16, IW, 20), 14, true, kPrimary);
  static constexpr const char* kRules[] = {
      "◆ 每轮评测创建一个只属于智能体的临时工作目录（沙盒）",
      "◆ 智能体只能在沙盒内创建 / 修改文件，路径越界与终端命令一律拦截",
      "◆ 每个任务允许一次联网搜索，获取最新资料",
      "◆ 定时模式下时间用尽将立即终止，未完成任务记为超时",
      "◆ 任务结束后由你逐个打分（1-10 分），自动计算平均分",
      "◆ 全部产物与评测报告可一键打包导出（zip）"};
  for (std::size_t i = 0; i < 6; ++i)
    p.text(kRules[i], rect_of(IL, rules + 16 + 28 + 22 * static_cast<float>(i), IW, 18), 12, false, kSecondary);
  return rules + 206;
}

float draw_planning(Painter& p, SandboxEval& e, float X, float W, float Y) {
  const float IL = X + 16, IW = W - 32;
  const bool tail = !e.planner_tail.empty();
  p.card(X, Y, W, tail ? 240 : 130);
  float y = Y + 16;
  p.text("正在规划任务…", rect_of(IL, y, IW, 20), 14, true, kAccent);
  y += 30;
  p.text(e.planner_thinking ? "模型正在深度思考，请稍候…" : "正在把主题拆解为任务清单", rect_of(IL, y, IW, 18), 12,
         false, kSecondary);
  y += 24;
  if (tail) {
    p.text_tail(IL, y, IW, 110, e.planner_tail);
    y += 118;
  } else {
    y += 8;
  }
  const LayoutRect stop{IL, y, 96, 30};
  p.button(stop, "终止评测", false);
  e.stop_button_rect = stop;
  return draw_eval_log(p, e, X, W, Y + (tail ? 240 : 130) + 16);
}

const EvalAgent* agent_of(const SandboxEval& e, std::size_t task) {
  for (const EvalAgent& a : e.agents)
    if (a.current_task == task) return &a;
  return nullptr;
}

float draw_running(Painter& p, SandboxEval& e, float X, float W, float Y) {
  const float IL = X + 16, IW = W - 32, IR = IL + IW;
  p.card(X, Y, W, 96);
  const float L = Y + 16;
  const auto done = std::ranges::count_if(e.tasks, [](const EvalTask& t) { return !eval_task_open(t.status); });
  const auto active = std::ranges::count_if(e.tasks, [](const EvalTask& t) {
    return t.status == EvalTaskStatus::Working || t.status == EvalTaskStatus::Searching;
  });
  p.text(fmt::format("任务进度：{} / {}    正在执行：{}", done, e.tasks.size(), active), rect_of(IL, L, IW * 0.6f, 22), 14,
         true, kPrimary);
  const gfx::RectF right = rect_of(IL + IW * 0.6f, L, IW * 0.4f, 22);
  if (!e.deadline) {
    p.text("不限时", right, 13, false, kSecondary, 1);
  } else {
    const SteadyTime now = eval_now(e);
    const long long left =
        now >= *e.deadline ? 0 : std::chrono::duration_cast<std::chrono::seconds>(*e.deadline - now).count();
    p.text(fmt::format("剩余 {:02}:{:02}", left / 60, left % 60), right, 16, true, e.reminder_sent ? kRed : kPrimary, 1);
    if (e.reminder_sent)
      p.text("⚠ 已提醒智能体：还有 5 分钟", rect_of(IL + IW * 0.4f, L + 24, IW * 0.6f, 16), 11, false, kOrange, 1);
  }
  const LayoutRect stop{IL, L + 34, 96, 28};
  p.button(stop, "终止评测", false);
  e.stop_button_rect = stop;

  float top = Y + 112;
  for (std::size_t i = 0; i < e.tasks.size(); ++i) {
    const EvalTask& t = e.tasks[i];
    const EvalAgent* a = agent_of(e, i);
    float extra = 0;
    const bool working = t.status == EvalTaskStatus::Working || t.status == EvalTaskStatus::Searching;
    if (working && a) extra = !a->reply_tail.empty() ? 96 : (a->thinking ? 20 : 0);
    const float h = 58 + extra;
    p.card(X, top, W, h);
    p.status_pill(IL, top + 10, t.status);
    p.text(truncate_chars(fmt::format("{}. {}", i + 1, t.text), 60), rect_of(IL + 88, top + 10, IW - 200, 20), 13, true,
           kPrimary);
    std::string meta;
    if (t.status == EvalTaskStatus::Done) meta = fmt::format("{} 个文件 · {}", t.files.size(), seconds_text(t.elapsed_ms));
    else if (!t.files.empty()) meta = fmt::format("{} 个文件", t.files.size());
    if (!meta.empty()) p.text(meta, rect_of(X + W - 176, top + 10, 160, 18), 11, false, kSecondary, 1);
    if (working && a) {
      if (!a->reply_tail.empty()) p.text_tail(IL, top + 38, IW, 96, a->reply_tail);
      else if (a->thinking) p.text("模型思考中…", rect_of(IL + 88, top + 38, IW - 100, 16), 11, false, kSecondary);
    }
    top += h + 8;
  }
  (void)IR;
  const float log_top = e.tasks.empty() ? Y + 120 : top - 8 + 16;
  return draw_eval_log(p, e, X, W, log_top);
}

float draw_scoring(Painter& p, SandboxEval& e, float X, float W, float Y) {
  const float IL = X + 16, IW = W - 32, IR = IL + IW;
  p.card(X, Y, W, 132);
  const float L = Y + 16;
  p.text("评测结果", rect_of(IL, L, 200, 20), 14, true, kPrimary);
  const gfx::RectF avg_rect = rect_of(IR - 260, L - 2, 260, 28);
  if (auto avg = average_task_score(e.tasks))
    p.text(fmt::format("平均分  {:.1f}", *avg), avg_rect, 22, true, kGreen, 1);
  else
    p.text("平均分  \u2014", avg_rect, 22, true, kSecondary, 1);
  const auto done = std::ranges::count_if(e.tasks, [](const EvalTask& t) { return t.status == EvalTaskStatus::Done; });
  const auto scored = std::ranges::count_if(e.tasks, [](const EvalTask& t) { return t.scored; });
  const std::uint64_t secs = e.total_elapsed_ms / 1000;
  p.text(fmt::format("完成 {}/{} 个任务 · 总耗时 {} 分 {:02} 秒 · 已打分 {}/{}", done, e.tasks.size(), secs / 60,
                     secs % 60, scored, e.tasks.size()),
         rect_of(IL, L + 30, IW, 18), 12, false, kSecondary);
  const float by = L + 56;
  e.export_button_rect = LayoutRect{IL, by, 130, 32};
  e.again_button_rect = LayoutRect{IL + 142, by, 110, 32};
  e.open_folder_button_rect = LayoutRect{IL + 264, by, 130, 32};
  p.button(*e.export_button_rect, "打包导出结果", true);
  p.button(*e.again_button_rect, "再来一轮", false);
  p.button(*e.open_folder_button_rect, "打开沙盒目录", false);
  const gfx::RectF note = rect_of(IL + 404, by + 7, std::max(IR - (IL + 404), 0.0f), 18);
  if (e.export_status) p.text(truncate_chars(*e.export_status, 60), note, 11, false, kGreen, 1);
  else if (scored < static_cast<std::ptrdiff_t>(e.tasks.size()))
    p.text("为每个任务打分后可得到平均分", note, 11, false, kSecondary, 1);

  float top = Y + 148;
  for (std::size_t i = 0; i < e.tasks.size(); ++i) {
    const EvalTask& t = e.tasks[i];
    const bool ended = !eval_task_open(t.status);
    const std::size_t file_lines = std::min<std::size_t>(t.files.size(), 3);
    const float h = (t.summary.empty() ? 66.0f : 104.0f) + 20.0f * static_cast<float>(file_lines) + (ended ? 40.0f : 0.0f);
    p.card(X, top, W, h);
    p.status_pill(IL, top + 10, t.status);
    p.text(truncate_chars(fmt::format("{}. {}", i + 1, t.text), 56), rect_of(IL + 88, top + 10, IW - 240, 20), 13, true,
           kPrimary);
    p.text(fmt::format("{} 次搜索 · {}", t.searches.size(), seconds_text(t.elapsed_ms)),
           rect_of(IR - 150, top + 10, 150, 18), 11, false, kSecondary, 1);
    float y = top + 36;
    if (!t.summary.empty()) {
      p.text(truncate_chars(t.summary, 120), rect_of(IL, y, IW, 34), 11, false, kSecondary);
      y += 38;
    }
    for (std::size_t f = 0; f < file_lines; ++f) {
      p.text("📄 workspace/" + t.files[f], rect_of(IL, y, IW, 18), 11, false, kAccent);
      y += 20;
    }
    if (ended) {
      y += 4;
      p.text("打分", rect_of(IL, y + 5, 40, 18), 12, false, kSecondary);
      for (std::uint8_t sc = 1; sc <= 10; ++sc) {
        const float x = IL + 44 + 36 * static_cast<float>(sc - 1);
        const bool chosen = t.scored && t.score == sc;
        if (chosen) p.rounded(rect_of(x, y, 30, 26), 5, {0.20f, 0.72f, 0.40f, 0.25f}, kGreen);
        else p.rounded(rect_of(x, y, 30, 26), 5, kFieldFill, kCardBorder);
        p.text(std::to_string(sc), rect_of(x, y + 5.5f, 30, 18), 11.5f, chosen, chosen ? kGreen : kSecondary, 2);
        e.score_button_regions.push_back({i, sc, {x, y, 30, 26}});
      }
      if (t.scored) p.text(fmt::format("{} 分", t.score), rect_of(IL + 410, y + 4, 60, 18), 12, true, kGreen);
    }
    top += h + 8;
  }
  const float log_top = e.tasks.empty() ? Y + 156 : top - 8 + 16;
  return draw_eval_log(p, e, X, W, log_top);
}

}  // namespace

std::size_t eval_tail_line_count(float height) {
  return static_cast<std::size_t>(std::max(std::floor((height - 22) / 16), 1.0f));
}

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
  target.push_axis_aligned_clip(whole, gfx::AntialiasMode::Aliased);
  e.viewport_height = panel.height;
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

  const float W = std::min(panel.width, 808.0f) - 48;
  const float X = panel.x + (panel.width - W) / 2;
  float Y = panel.y + 24 - e.scroll_offset;
  p.text("智能体沙盒评测", rect_of(X, Y, W, 30), 20, true, kPrimary);
  Y += 32;
  p.text("智能体在专属临时沙盒中完成你设定的任务：只允许沙盒内文件操作与联网搜索，任何沙盒外命令都会被拦截。",
         rect_of(X, Y, W, 20), 12, false, kSecondary);
  Y += 26;
  if (e.workspace_dir) {
    p.text(std::string("状态：") + phase_name(e.phase) + "    沙盒目录：" + e.workspace_dir->string(),
           rect_of(X, Y, W, 18), 11, false, kSecondary);
    Y += 24;
  }
  if (e.model_label) {
    p.text("评测模型：" + *e.model_label, rect_of(X, Y, W, 18), 12, true, kAccent);
    Y += 22;
  }
  Y += 4;
  switch (e.phase) {
    case EvalPhase::Idle: Y = draw_idle(p, e, X, W, Y); break;
    case EvalPhase::Planning: Y = draw_planning(p, e, X, W, Y); break;
    case EvalPhase::Running: Y = draw_running(p, e, X, W, Y); break;
    case EvalPhase::Scoring: Y = draw_scoring(p, e, X, W, Y); break;
  }
  e.content_height = (Y - panel.y + e.scroll_offset) + 24;
  target.pop_axis_aligned_clip();
}

}  // namespace kelvra
