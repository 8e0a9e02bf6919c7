/*
 * Paints the settings page from scratch each frame and, while painting, rebuilds the rectangles
 * that tell where its controls lie. `draw_settings_window` empties the old rectangles, draws the
 * navigation column and header, then hands the clipped right pane to the active page. Shapes and
 * text go through `SettingsPainter`, which takes brushes and formats from the caches in
 * `EditorState`. Sections stack vertically: each returns its bottom edge, and the caller adds a
 * gap before starting the next.
 */
#include "app/render/settings_window.h"

#include <algorithm>
#include <fmt/format.h>

#include "app/editor_state.h"
#include "app/render/update_page.h"
#include "app/render/ai_model_form.h"
#include "app/render/settings_pages.h"
#include "base/text.h"

namespace kelvra {

using namespace settings_colors;

// ---------------------------------------------------------------- painter

void SettingsPainter::fill(float l, float t, float r, float b, gfx::ColorF c) {
  // The first dereference opens the result of `get_brush` and the second follows the pointer
  // inside it; the other shape helpers use the same pattern.
  if (auto brush = get_brush(s.render.brushes, target, c)) target.fill_rectangle({l, t, r, b}, **brush);
}
void SettingsPainter::round(float l, float t, float r, float b, float radius, gfx::ColorF c) {
  if (auto brush = get_brush(s.render.brushes, target, c))
    target.fill_rounded_rectangle({{l, t, r, b}, radius, radius}, **brush);
}
void SettingsPainter::round_outline(float l, float t, float r, float b, float radius, gfx::ColorF c, float stroke) {
  if (auto brush = get_brush(s.render.brushes, target, c))
    target.draw_rounded_rectangle({{l, t, r, b}, radius, radius}, **brush, stroke);
}
void SettingsPainter::circle(float cx, float cy, float radius, gfx::ColorF c) {
  if (auto brush = get_brush(s.render.brushes, target, c)) target.fill_ellipse({{cx, cy}, radius, radius}, **brush);
}
void SettingsPainter::circle_outline(float cx, float cy, float rx, float ry, gfx::ColorF c, float stroke) {
  if (auto brush = get_brush(s.render.brushes, target, c)) target.draw_ellipse({{cx, cy}, rx, ry}, **brush, stroke);
}
void SettingsPainter::line(float x0, float y0, float x1, float y1, gfx::ColorF c, float stroke) {
  if (auto brush = get_brush(s.render.brushes, target, c)) target.draw_line({x0, y0}, {x1, y1}, **brush, stroke);
}
void SettingsPainter::text(std::string_view utf8, float size, std::uint32_t weight, std::uint8_t h, std::uint8_t v,
                           float l, float t, float r, float b, gfx::ColorF c) {
  if (utf8.empty()) return;
  if (auto brush = get_brush(s.render.brushes, target, c)) text(utf8, size, weight, h, v, l, t, r, b, **brush);
}
void SettingsPainter::text(std::string_view utf8, float size, std::uint32_t weight, std::uint8_t h, std::uint8_t v,
                           float l, float t, float r, float b, const gfx::Brush& brush) {
  // An empty or inverted box draws nothing. This happens in practice: on a very narrow page the
  // content width falls to 0, so boxes from L to L + M have no area.
  if (utf8.empty() || r <= l || b <= t) return;
  auto format = get_text_format(s.render.formats, size, weight, h, v);
  // Both levels are checked, since the lookup may fail or may yield a null pointer.
  if (!format || !*format) return;
  target.draw_text(utf8, **format, {l, t, r, b}, brush);
}
void SettingsPainter::toggle(float l, float t, float w, float h, float knob, bool on, gfx::ColorF off) {
  round(l, t, l + w, t + h, h / 2, on ? kAccent : off);
  // The knob centre sits half the height in from the end it rests at. With l = 0, w = 38 and h =
  // 20 that is x = 28 when on and 10 when off, so a knob of radius 7 keeps a margin of 3 all
  // round.
  const float inset = h / 2;
  circle(on ? l + w - inset : l + inset, t + h / 2, knob, kWhite);
}

// ---------------------------------------------------------------- sections

void draw_settings_card(SettingsPainter& p, float l, float t, float r, float b) {
  p.round(l, t, r, b, 10, kWhite);
  p.round_outline(l, t, r, b, 10, kLine, 1.0f);
}

// The title takes 16 units, the card starts 24 below `y`, and each row is 36 high. Three rows from
// y = 100 give a card from 124 to 232, and 232 is returned without any gap, so spacing is the
// caller's job.
float draw_settings_section(EditorState& s, gfx::RenderTarget& target, std::string_view title, float x, float width,
                            float y, const std::vector<SettingsRow>& rows) {
  SettingsPainter p{s, target};
  const float n = static_cast<float>(rows.size());
  p.text(title, 12, 400, 0, 2, x + 2, y, x + width, y + 16, kSecondary);
  draw_settings_card(p, x, y + 24, x + width, y + 24 + 36 * n);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const SettingsRow& row = rows[i];
    const float top = y + 24 + 36 * static_cast<float>(i);
    p.text(row.label, 12, 400, 0, 2, x + 16, top, x + width - 16, top + 36, kSecondary);
    if (row.style == 2) {
      p.text(row.value, 12, 400, 1, 2, x + 16, top, x + width - 16, top + 36, kMainText);
    } else {
      // The badge width is estimated from the character count, not measured: three characters give
      // 12 * 3 + 16 = 52. The badge is right-aligned, so a longer value grows to the left towards
      // the label.
      const float w = 12 * static_cast<float>(utf8_char_count(row.value)) + 16;
      const float right = x + width - 16, mid = top + 18;
      p.round(right - w, mid - 10, right, mid + 10, 10, row.style == 1 ? kTint : kChipRest);
      p.text(row.value, 11, 400, 2, 2, right - w, mid - 10, right, mid + 10, row.style == 1 ? kAccentText : kMuted);
    }
    // The last row gets no divider, because the card outline already closes it.
    if (i + 1 < rows.size()) p.fill(x + 16, top + 36, x + width - 16, top + 37, kDivider);
  }
  return y + 24 + 36 * n;
}

// ---------------------------------------------------------------- pages

namespace {

struct PageText {
  std::string_view nav, title, subtitle;
};
PageText page_text(SettingsTab tab) {
  switch (tab) {
    case SettingsTab::General: return {"通用", "通用", "外观、字体与自动保存偏好"};
    case SettingsTab::Ai: return {"AI", "AI", "AI 接口配置"};
    case SettingsTab::Appearance: return {"外观", "外观", "主题与界面自定义"};
    case SettingsTab::Models: return {"模型", "模型", "管理 AI 模型配置"};
    case SettingsTab::Memory: return {"记忆", "记忆", "查看和管理 KelvraStudio 在本机保存的长期记忆"};
    case SettingsTab::Update: return {"更新", "更新", "版本与更新策略"};
  }
  // Reached only for a value outside the enum. The switch has no default, which lets compilers
  // warn when a new tab lacks its texts.
  return {};
}
// This order alone decides the rows from top to bottom. The hit regions carry the tab value and
// not the row index, so reordering here does not change which tab a row stands for.
constexpr SettingsTab kNavOrder[] = {SettingsTab::General, SettingsTab::Appearance, SettingsTab::Models,
                                     SettingsTab::Memory, SettingsTab::Update};

void draw_general_page(EditorState& s, gfx::RenderTarget& target, float L, float M, float K) {
  const UiSettings& ui = s.settings.ui;
  const AutoSaveSettings& a = s.settings.auto_save;
  // Each row is filled by position with the value first and the label second. Both are strings, so
  // swapping them would still compile.
  float y = draw_settings_section(
      s, target, "外观与字体", L, M, K,
      {{ui.theme.empty() ? "默认深色" : ui.theme, "主题", 2},
       {fmt::format("{} px", ui.font_size == 0 ? 14u : ui.font_size), "编辑器字体大小", 2}});
  // The flag doubles as the row style: true becomes 1, the accent badge, and false becomes 0, the
  // muted one. The plain rows pass 2.
  y = draw_settings_section(s, target, "自动保存", L, M, y + 20,
                            {{a.enabled ? "已启用" : "已禁用", "自动保存", static_cast<std::uint8_t>(a.enabled)},
                             {fmt::format("{} ms", a.debounce_ms), "保存防抖", 2},
                             {a.focus_loss_save ? "是" : "否", "失焦自动保存", static_cast<std::uint8_t>(a.focus_loss_save)}});
  SettingsPainter p{s, target};
  p.text("更多通用选项（主题切换、字体调整等）将在后续版本提供", 11, 400, 0, 0, L + 2, y + 16, L + M, y + 32, kMuted);
}

void draw_appearance_page(EditorState& s, gfx::RenderTarget& target, float L, float M, float K) {
  SettingsPainter p{s, target};
  const float t = K + 28;
  const bool on = s.settings.ui.show_taskbar_when_maximized;
  p.text("窗口", 13, 700, 0, 0, L, K, L + M, K + 22, kMainText);
  p.toggle(L, t, 38, 20, 7, on, kSoftBorder);
  p.text("最大化时显示任务栏", 12, 400, 0, 0, L + 48, t, L + 408, t + 20, kMainText);
  // The recorded rectangle is 328 wide, so it reaches across the label and not just the 38-wide
  // pill.
  s.settings_pages.taskbar_toggle_rect = LayoutRect{L, t, 328, 20};
  p.text("开启后，窗口最大化时底部会保留任务栏可见；关闭则全屏覆盖。", 11, 400, 0, 0, L, t + 28, L + M, t + 44, kMuted);
}

// A control that is not drawn this frame must leave no rectangle behind. The lists are appended to
// while drawing, so a new list that is not cleared here would grow with every frame.
void clear_regions(SettingsPages& p) {
  p.nav_regions.clear();
  p.button_regions.clear();
  p.field_regions.clear();
  p.card_regions.clear();
  p.card_button_regions.clear();
  p.memory_regions.clear();
  p.dropdown_regions.clear();
  p.dropdown_item_regions.clear();
  p.effort_chip_regions.clear();
  p.format_chip_regions.clear();
  p.api_key_toggle_rect.reset();
  p.thinking_toggle_rect.reset();
  p.multimodal_toggle_rect.reset();
  p.dev_params_header_rect.reset();
  p.temperature_slider_rect.reset();
  p.top_p_slider_rect.reset();
  p.frequency_penalty_slider_rect.reset();
  p.presence_penalty_slider_rect.reset();
  p.taskbar_toggle_rect.reset();
}

}  // namespace

float settings_nav_width(float nav_width, float page_width) {
  // The column keeps its own width while at least 160 remain for the page, then shrinks, but the
  // page never forces it below 96. A column of 200 becomes 140 on a page of 300 and 96 on a page
  // of 200; a column of 80 stays 80.
  return std::min(nav_width, std::max(page_width - 160, 96.0f));
}

void draw_settings_window(EditorState& s, gfx::RenderTarget& target, float x, float y, float width, float height,
                          const gfx::Brush& text_brush) {
  SettingsPages& pages = s.settings_pages;
  SettingsPainter p{s, target};
  pages.page_rect = LayoutRect{x, y, width, height};
  const float w = settings_nav_width(pages.nav_width, width);
  p.fill(x, y, x + w, y + height, {0.985f, 0.996f, 0.990f, 1});
  p.fill(x + w, y, x + w + 1, y + height, kLine);
  p.text("设置", 16, 700, 0, 2, x + 12, y + 16, x + w, y + 48, text_brush);
  // This has to come before the navigation loop and the page call, since both add regions that a
  // later clear would wipe.
  clear_regions(pages);

  for (std::size_t i = 0; i < std::size(kNavOrder); ++i) {
    const SettingsTab tab = kNavOrder[i];
    const float top = y + 60 + 32 * static_cast<float>(i);
    const bool active = pages.active == tab;
    if (active) {
      p.round(x + 8, top + 2, x + w - 8, top + 30, 4, kTint);
      p.round(x + 8, top + 8, x + 11, top + 24, 1.5f, kAccent);
    }
    p.text(page_text(tab).nav, 13, 400, 0, 2, x + 20, top, x + w, top + 32, active ? kAccentText : kSecondary);
    // The region spans the full column width and row height, while the tint is inset by 8 at the
    // sides and 2 above and below. Neighbouring regions therefore touch without gaps.
    pages.nav_regions.push_back(HitRect{static_cast<std::uint64_t>(tab), x, top, w, 32});
  }

  // P is what remains right of the column and its 1-wide line. The content takes P less 48, at
  // most 680, and is centred. For width 1000 and a column of 200, P is 799, M is 680 and L is x +
  // 260.5.
  const float P = std::max(width - w - 1, 0.0f);
  const float M = std::min(std::max(P - 48, 0.0f), 680.0f);
  const float L = x + w + 1 + (P - M) / 2;
  PageText header = page_text(pages.active);
  // The editor replaces the title and subtitle only. The navigation text stays empty because the
  // column has already been drawn.
  if (pages.active == SettingsTab::Models && pages.editing_model) {
    header = pages.form.editing_profile_id ? PageText{"", "编辑模型", "编辑模型连接与参数"}
                                           : PageText{"", "添加模型", "配置新模型的连接与参数"};
  }
  p.text(header.title, 16, 600, 0, 0, L, y + 24, L + M, y + 48, text_brush);
  p.text(header.subtitle, 12, 400, 0, 0, L, y + 48, L + M, y + 64, kMuted);
  p.fill(L, y + 72, L + M, y + 73, kLine);

  // Keeps page content off the navigation column and inside the page. The pop after the switch
  // must match this push, so a case has to break and not return.
  target.push_axis_aligned_clip({x + w + 1, y, x + w + 1 + P, y + height}, gfx::AntialiasMode::Aliased);
  const float K = y + 96;
  switch (pages.active) {
    case SettingsTab::General: draw_general_page(s, target, L, M, K); break;
    case SettingsTab::Appearance: draw_appearance_page(s, target, L, M, K); break;
    case SettingsTab::Models: draw_models_page(s, target, L, M, K, height, text_brush); break;
    case SettingsTab::Memory: draw_memory_page(s, target, L, M, K, std::max(height - 96, 60.0f)); break;
    case SettingsTab::Update: {
      const LayoutRect b = draw_update_page(s, target, L, M, K);
      // The update page only returns where its button lies; the region is registered here, under
      // the id that marks it as the update check.
      pages.button_regions.push_back(HitRect{kCheckUpdateButton, b.x, b.y, b.width, b.height});
      break;
    }
    case SettingsTab::Ai: break;
  }
  target.pop_axis_aligned_clip();
}

}  // namespace kelvra
