/*
 * Lays out the AI model form as one scrolling column above a fixed footer and records the press
 * areas of its controls as it draws them. A running coordinate T moves down the column:
 * FormPainter's methods draw at the T they are given, and several return where the drawing ended
 * or the next row starts. Once the column is done, the press areas are cut to the visible part,
 * the scroll range is worked out from where it ended, and the footer is added. Areas are appended
 * without clearing, so the lists must be empty when drawing starts.
 */
#include "app/render/ai_model_form.h"

#include <algorithm>
#include <fmt/format.h>

#include "app/editor_state.h"
#include "app/render/chrome_paint.h"
#include "app/render/press_areas.h"
#include "app/render/settings_window.h"
#include "app/settings_pages/ai_form.h"
#include "base/text.h"

namespace kelvra {

namespace {

// The form's names for the page palette, and its own few colours.
namespace c {
using namespace settings_colors;
constexpr gfx::ColorF kAccentDark = kAccentText;
constexpr gfx::ColorF kChipHover{0.845f, 0.94f, 0.895f, 1};
constexpr gfx::ColorF kChipBorder = kLine;
constexpr gfx::ColorF kBoxBorder{0.72f, 0.84f, 0.79f, 1};
constexpr gfx::ColorF kSwitchOff = kSoftBorder;
constexpr gfx::ColorF kText = kMainText;
constexpr gfx::ColorF kFormMuted = kSecondary;
constexpr gfx::ColorF kPlaceholder = settings_colors::kMuted;
constexpr gfx::ColorF kError = kRed;
constexpr gfx::ColorF kWarning{0.8f, 0.52f, 0.06f, 1};
constexpr gfx::ColorF kTrack{0.87f, 0.925f, 0.897f, 1};
}  // namespace c

constexpr std::string_view kKeyPlaceholder = "sk-xxxxxxxx（粘贴你的密钥）";

// Holds what the row methods share for one draw: the state, the painter and the column's left edge
// L and width W. It keeps references, so it must not outlive the call that builds it.
struct FormPainter {
  EditorState& s;
  SettingsPages& pages;
  SettingsPainter p;
  const gfx::Brush& ink;
  float L, W;

  void label(std::string_view text, float T) { p.text(text, 12, 400, 0, 0, L, T, L + W, T + 20, ink); }

  // Four one-DIP strips drawn inside the rectangle, so a box keeps its size whichever colour its
  // border takes. Call it after the box's fill, which would cover it.
  void border(float l, float t, float r, float b, gfx::ColorF col) {
    p.fill(l, t, r, t + 1, col);
    p.fill(l, b - 1, r, b, col);
    p.fill(l, t, l + 1, b, col);
    p.fill(r - 1, t, r, b, col);
  }

  // Places the caret after the whole text, as measured at the size and weight of the fields, and
  // no further right than the given edge. If measuring fails it stands at the left edge.
  void caret(std::string_view text, float left, float top, float right) {
    const auto w = measure_text_width(*s.render.formats.factory, text, 13, 400);
    const float x = std::min(left + w.value_or(0.0f), right);
    p.fill(x, top + 7, x + 1, top + 25, c::kText);
  }

  bool focused(std::uint8_t field) const { return pages.form.focused_field == field; }

  // A field's text (or its placeholder) on one line between left and right:
  // never wrapped; while focused it moves left so the caret at its end stays
  // inside, and the caret is drawn there.
  void field_line(std::string_view value, std::string_view placeholder, bool has_focus, float left, float top,
                  float right, float bottom) {
    ChromePainter chrome{s.render, s.frame.icons, p.target};
    const bool empty = value.empty();
    // The shift is asked for only when there is focus and real text, so a placeholder stays at its
    // left edge.
    const float shift = chrome.field_text(empty ? placeholder : value, 13, 400, {left, top, right, bottom},
                                          empty ? c::kPlaceholder : c::kText, has_focus && !empty);
    // The caret starts from the same shifted edge as the text: with a text 350 wide, a left edge
    // of 6 and a shift of 62, it stands at 294.
    if (has_focus && pages.caret_visible) caret(value, left - shift, top, right);
  }

  // A labelled single-line field; returns the box's bottom.
  float text_field(std::string_view lbl, const std::string& value, std::string_view placeholder, std::uint8_t field,
                   float T, std::optional<gfx::ColorF> border_override = std::nullopt) {
    label(lbl, T);
    const float top = T + 20, bottom = T + 52;
    p.fill(L, top, L + W, bottom, c::kWhite);
    border(L, top, L + W, bottom, border_override.value_or(focused(field) ? c::kAccent : c::kBoxBorder));
    field_line(value, placeholder, focused(field), L + 6, top, L + W - 6, bottom);
    // Only the box takes presses, not the label above it. The id is the number that focused()
    // compares with focused_field.
    pages.field_regions.push_back(HitRect{field, L, top, W, 32});
    // This is the box's bare bottom, T + 52; callers add their own gap.
    return bottom;
  }

  // Draws a required field's label, its box and, when open, its items, and returns the next row's
  // T. The items push the rest of the form down instead of covering it: closed it returns T + 68,
  // open with three items T + 68 + 84 + 12 = T + 164.
  float dropdown(std::string_view lbl, const std::string& value, std::uint8_t id,
                 const std::vector<std::string>& items, std::optional<std::size_t> current, float T) {
    p.text("*", 12, 400, 0, 0, L, T, L + 10, T + 20, c::kError);
    p.text(lbl, 12, 400, 0, 0, L + 12, T, L + W, T + 20, ink);
    const bool open = pages.open_dropdown == id;
    p.fill(L, T + 24, L + W, T + 56, c::kWhite);
    border(L, T + 24, L + W, T + 56, open ? c::kAccent : c::kBoxBorder);
    // A prompt such as the model dropdown's arrives as an ordinary value, so it is recognised by
    // its first characters and drawn in the placeholder colour.
    const bool hint = value.empty() || value.starts_with("选择");
    ChromePainter{s.render, s.frame.icons, p.target}.field_text(value, 13, 400, {L + 10, T + 24, L + W - 28, T + 56},
                                                                hint ? c::kPlaceholder : c::kText, false);
    p.text(open ? "▴" : "▾", 13, 400, 0, 2, L + W - 24, T + 24, L + W - 6, T + 56, c::kFormMuted);
    pages.dropdown_regions.push_back(HitRect{id, L, T + 24, W, 32});
    if (!open) return T + 68;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const float R = T + 68 + 28 * static_cast<float>(i);
      // An empty current equals no index, so then no item is marked.
      if (current == i) {
        p.fill(L, R, L + W, R + 28, c::kTint);
        p.fill(L, R, L + 3, R + 28, c::kAccent);
      } else {
        p.fill(L, R, L + W, R + 28, c::kChipRest);
      }
      p.text(items[i], 13, 400, 0, 2, L + 14, R, L + W - 14, R + 28, c::kText);
      // The item carries its dropdown's id as well as its index, because items of both dropdowns
      // go into the same list.
      pages.dropdown_item_regions.push_back(DropdownItemRect{i, {L, R, W, 28}, id});
    }
    return T + 68 + 28 * static_cast<float>(items.size()) + 12;
  }

  void switch_at(float T, bool on) { p.toggle(L, T, 38, 20, 7, on, c::kSwitchOff); }

  // Draws a row of choices after an 80-wide label. Chips are 84 wide with a gap of 8, so the
  // second starts at L + 172. Each pair holds the stored value and the text shown; choice, hover
  // and press area all go by the value.
  void chips(std::string_view lbl, float T, const std::vector<std::pair<std::string, std::string>>& values,
             const std::string& chosen, const std::optional<std::string>& hovered, std::vector<ChipRect>& out) {
    p.text(lbl, 12, 400, 0, 2, L, T, L + 80, T + 24, ink);
    for (std::size_t i = 0; i < values.size(); ++i) {
      const float x = L + 80 + 92 * static_cast<float>(i);
      const auto& [value, text] = values[i];
      // The chosen chip is tested first, so hovering it changes nothing.
      if (value == chosen) {
        p.round(x, T, x + 84, T + 24, 4, c::kAccent);
        p.text(text, 13, 400, 2, 2, x, T, x + 84, T + 24, c::kWhite);
      } else {
        p.round(x, T, x + 84, T + 24, 4, hovered == value ? c::kChipHover : c::kChipRest);
        p.round_outline(x, T, x + 84, T + 24, 4, c::kChipBorder);
        p.text(text, 13, 400, 2, 2, x, T, x + 84, T + 24, c::kFormMuted);
      }
      out.push_back(ChipRect{value, {x, T, 84, 24}});
    }
  }

  LayoutRect slider(float X, float Y, float w, float fraction, bool disabled) {
    p.fill(X, Y, X + w, Y + 4, c::kTrack);
    p.fill(X, Y, X + w * std::clamp(fraction, 0.0f, 1.0f), Y + 4, disabled ? gfx::ColorF{0.905f, 0.94f, 0.922f, 1} : c::kAccent);
    p.circle(X + w * fraction, Y + 2, 8, disabled ? c::kBoxBorder : c::kWhite);
    return {X, Y, w, 4};
  }

  // A slider with its label; returns the label's top.
  void slider_row(Slider which, std::string_view name, std::string_view note, float label_top, bool disabled,
                  std::optional<LayoutRect>& rect) {
    const float v = slider_display_value(pages.form, which);
    const std::string text = std::string(name) + format_slider_value(which, v) +
                             (disabled ? std::string("   （思考模式下不生效）") : std::string(note));
    p.text(text, 12, 400, 0, 0, L, label_top, L + W, label_top + 20, disabled ? c::kPlaceholder : c::kText);
    // The track is inset by 8, the knob's radius, so the knob stays within the column at both
    // ends. The minimum of 1 keeps the width positive in a very narrow form.
    LayoutRect track = slider(L + 8, label_top + 34, std::max(W - 16, 1.0f), slider_fraction(which, v), disabled);
    // A disabled slider still shows its value but leaves rect untouched, so the row adds no press
    // area.
    if (!disabled) rect = track;
  }

  // A token field with validation; returns the next T.
  float token_field(std::string_view lbl, const std::string& value, std::string_view placeholder, std::uint8_t field,
                    std::uint32_t max, std::string_view hint, float T) {
    // The same maximum decides both the red border and the extra line of hint text below.
    const bool valid = token_text_valid(value, max);
    label(lbl, T);
    const float top = T + 20, bottom = T + 52;
    p.fill(L, top, L + W, bottom, c::kWhite);
    // An invalid value outranks focus, so the border stays red while the user is typing.
    border(L, top, L + W, bottom, !valid ? c::kError : focused(field) ? c::kAccent : c::kBoxBorder);
    field_line(value, placeholder, focused(field), L + 8, top, L + W - 8, bottom);
    pages.field_regions.push_back(HitRect{field, L, top, W, 32});
    float next = bottom;
    if (!valid) {
      p.text(hint, 12, 400, 0, 0, L, bottom + 2, L + W, bottom + 18, c::kError);
      next += 18;
    }
    // A valid field returns T + 64. An invalid one returns T + 82, which moves the rest of the
    // form down by the hint's 18.
    return next + 12;
  }
};

// Needs editing_profile_id to be set, as it is read without a check; the title tests it before
// calling. The name falls back from the display name to the model, then to a fixed text, which
// also serves an id that isn't in the list.
std::string current_profile_name(const SettingsPages& pages) {
  const auto& list = pages.form.model_profiles;
  auto it = std::ranges::find(list, *pages.form.editing_profile_id, &EditableModelProfile::id);
  if (it == list.end()) return "新模型";
  if (!it->display_name.empty()) return it->display_name;
  if (!it->model.empty()) return it->model;
  return "新模型";
}

}  // namespace

// Hidden, the key becomes one bullet per character rather than per byte, so a three-character key
// with one two-byte character gives three bullets. The result is what gets drawn and measured, so
// the caret follows the bullets.
std::string shown_api_key(std::string_view key, bool show) {
  if (show) return std::string(key);
  std::string out;
  for (std::size_t i = 0, n = utf8_char_count(key); i < n; ++i) out += "•";
  return out;
}

void draw_ai_model_form(EditorState& s, gfx::RenderTarget& target, float x, float y, float width, float height,
                        const gfx::Brush& text_brush) {
  SettingsPages& pages = s.settings_pages;
  SettingsPageState& f = pages.form;
  // The footer takes the lowest 56 and the scrolling part keeps the rest, though at least 60.
  const float V = std::max(height - 56, 60.0f);
  const float W = std::min(width, 560.0f);
  // A form 800 wide gets a column of 560 starting 120 in; below 560 the column fills the width and
  // starts at x.
  const float L = x + std::max((width - W) / 2, 0.0f);
  FormPainter fp{s, pages, SettingsPainter{s, target}, text_brush, L, W};
  SettingsPainter& p = fp.p;
  target.push_axis_aligned_clip({x, y, x + width, y + V}, gfx::AntialiasMode::Aliased);
  // Starting above y by the scroll offset moves every row of the column at once. The offset must
  // be added back when the content height is measured.
  float T = y - pages.form_scroll;

  // 1. Banner.
  p.fill(L, T, L + W, T + 56, c::kTint);
  p.fill(L, T, L + 3, T + 56, c::kAccent);
  p.text(f.editing_profile_id ? "配置 API 密钥后，AI 助手可在 Agent 模式下新建、修改、删除文件。点击「保存」时会自动验证密钥有效性，并将更改写入当前模型。"
                              : "配置 API 密钥后，AI 助手可在 Agent 模式下新建、修改、删除文件。点击「保存」时会自动验证密钥有效性并保存；新建的模型只有点击「保存」后才会真正保存。",
         12, 400, 0, 0, L + 14, T + 8, L + W - 12, T + 48, c::kFormMuted);
  // 2. Title.
  p.text(f.editing_profile_id ? "正在编辑：" + current_profile_name(pages) : std::string("正在添加：新模型"), 12, 400, 0,
         0, L, T + 68, L + W, T + 88, c::kAccentDark);
  T += 92;

  // 3. Provider.
  {
    std::optional<std::size_t> current;
    if (f.provider == "deepseek") current = 0;
    else if (f.provider == "kimi") current = 1;
    const std::string value = f.provider == "deepseek" ? "DeepSeek" : f.provider == "kimi" ? "Kimi" : f.provider;
    T = fp.dropdown("厂商", value, kProviderDropdown, {"DeepSeek", "Kimi", "自定义"}, current, T);
  }
  // 4. API key with its show/hide button.
  {
    fp.label("API 密钥 *", T);
    const float top = T + 20, bottom = T + 52;
    p.fill(L, top, L + W, bottom, c::kWhite);
    fp.border(L, top, L + W, bottom, fp.focused(1) ? c::kAccent : c::kBoxBorder);
    const std::string shown = shown_api_key(f.api_key, pages.show_api_key);
    // The text ends 54 short of the box's right edge, before the show/hide button.
    fp.field_line(shown, kKeyPlaceholder, fp.focused(1), L + 8, top, L + W - 54, bottom);
    p.text(pages.show_api_key ? "隐藏" : "显示", 13, 400, 2, 2, L + W - 48, top, L + W, bottom,
           pages.api_key_toggle_hovered ? c::kAccentDark : c::kFormMuted);
    pages.api_key_toggle_rect = LayoutRect{L + W - 48, top, 48, 32};
    // The field's area stops where the button's begins, so pressing the button doesn't also count
    // as a press on the field.
    pages.field_regions.push_back(HitRect{1, L, top, W - 48, 32});
    T = top + 44;
  }
  // 5. Base URL for a custom provider.
  if (f.provider == "custom") T = fp.text_field("基础地址", f.base_url, "", 2, T) - 52 + 20 + 44;
  // 6. Model.
  {
    std::string lbl = "模型";
    if (pages.fetch_running) lbl = "模型（正在获取…）";
    else if (!pages.fetch_status.empty()) lbl = "模型（" + pages.fetch_status + "）";
    std::vector<std::string> items;
    std::optional<std::size_t> current;
    for (const auto& [id, label] : model_choices(pages)) {
      // Choices are matched by label, and the first match is kept if two share one.
      if (label == f.model && !current) current = items.size();
      items.push_back(label);
    }
    T = fp.dropdown(lbl, f.model.empty() ? std::string("选择模型") : f.model, kModelDropdown, items, current, T);
  }
  // 7. Display name.
  T = fp.text_field("自定义名称", f.display_name, "用于区分不同厂商的相同模型（可选）", 4, T) + 12;
  // 8. Thinking (DeepSeek only) and the reasoning effort.
  if (f.provider == "deepseek") {
    fp.switch_at(T, f.thinking_enabled == 1);
    p.text(f.thinking_enabled == 1 ? "深度思考  已开启（输出思维链，回答更准确）" : "深度思考  已关闭（直接回答，响应更快）",
           12, 400, 0, 0, L + 48, T, L + W, T + 20, text_brush);
    // The area covers the switch and part of its text, so pressing the words works as well.
    pages.thinking_toggle_rect = LayoutRect{L, T, 288, 20};
    T += 32;
    // The effort chips take space and get press areas only while thinking is on.
    if (f.thinking_enabled == 1) {
      fp.chips("思考强度", T, {{"high", "高（默认）"}, {"max", "最大"}}, f.reasoning_effort, pages.hovered_effort_chip,
               pages.effort_chip_regions);
      T += 36;
    }
  }
  // 9. Multimodal.
  fp.switch_at(T, f.multimodal_enabled);
  p.text(f.multimodal_enabled ? "多模态（图片）  已开启（输入框可附加图片随消息发送）" : "多模态（图片）  已关闭（视觉模型请开启）",
         12, 400, 0, 0, L + 48, T, L + W, T + 20, text_brush);
  pages.multimodal_toggle_rect = LayoutRect{L, T, 368, 20};
  // 10, 11. Temperature and top_p.
  const bool disabled = sampling_disabled(f);
  // Each slider row takes 62: the label's 20, the track at 34 to 38 and the knob's lower edge at
  // 44, which leaves 18 before the next label.
  const float temperature_top = T + 32;
  fp.slider_row(Slider::Temperature, "温度  ", "   （越低越严谨，越高越发散）", temperature_top, disabled,
                pages.temperature_slider_rect);
  const float top_p_top = temperature_top + 62;
  fp.slider_row(Slider::TopP, "Top-p  ", "   （核采样，建议与温度二选一调整）", top_p_top, disabled,
                pages.top_p_slider_rect);
  T = top_p_top + 62;
  // 12, 13. Token budgets.
  const bool deepseek = f.provider == "deepseek";
  T = fp.token_field(deepseek ? "最大输入 Token（上下文预算，DeepSeek V4 上下文上限 1M）" : "最大输入 Token（上下文预算）",
                     f.max_input_tokens, "如 24000", 7, 2000000, "请输入 1 到 2000000 之间的整数", T);
  T = fp.token_field(deepseek ? "最大输出 Token（回复长度，DeepSeek V4 输出上限 384K）" : "最大输出 Token（回复长度）",
                     f.max_tokens, "如 2048", 6, 1000000, "请输入 1 到 1000000 之间的整数", T);
  // 14. System prompt.
  {
    fp.label("系统提示词（可选）", T);
    const float top = T + 20, bottom = T + 84;
    p.fill(L, top, L + W, bottom, c::kWhite);
    fp.border(L, top, L + W, bottom, fp.focused(8) ? c::kAccent : c::kBoxBorder);
    if (f.system_prompt.empty()) p.text("（留空使用默认）", 13, 400, 0, 0, L + 6, T + 24, L + W - 6, T + 80, c::kPlaceholder);
    else p.text(f.system_prompt, 13, 400, 0, 0, L + 6, T + 24, L + W - 6, T + 80, c::kText);
    if (fp.focused(8) && pages.caret_visible) fp.caret(f.system_prompt, L + 6, top, L + W - 6);
    pages.field_regions.push_back(HitRect{8, L, top, W, 64});
    T = bottom;
  }
  // 15. Developer section header.
  T += 20;
  p.fill(L, T, L + W, T + 1, c::kDivider);
  T += 10;
  // The two strokes form an arrow that points down when the section is open and right when it is
  // closed.
  if (pages.form.dev_params_expanded) {
    p.line(L + 2, T + 10, L + 5, T + 13, c::kFormMuted, 1.5f);
    p.line(L + 5, T + 13, L + 8, T + 10, c::kFormMuted, 1.5f);
  } else {
    p.line(L + 4, T + 8, L + 7, T + 12, c::kFormMuted, 1.5f);
    p.line(L + 7, T + 12, L + 4, T + 16, c::kFormMuted, 1.5f);
  }
  p.text("开发者参数（低频调参，一般无需修改）", 12, 400, 0, 2, L + 16, T, L + W, T + 24, c::kFormMuted);
  // The whole width of the header takes the press, not just the arrow.
  pages.dev_params_header_rect = LayoutRect{L, T, W, 24};
  T += 32;
  // 16. Developer parameters.
  if (f.dev_params_expanded) {
    fp.slider_row(Slider::FrequencyPenalty, "频率惩罚  ", "   （-2 ~ 2，越大越抑制逐字重复）", T, disabled,
                  pages.frequency_penalty_slider_rect);
    fp.slider_row(Slider::PresencePenalty, "存在惩罚  ", "   （-2 ~ 2，越大越鼓励新话题）", T + 62, disabled,
                  pages.presence_penalty_slider_rect);
    // The two sliders above take 124, and the field returns its bottom without a gap, so 12 is
    // added before the chips.
    T = fp.text_field("停止序列（逗号分隔，最多 16 个，可选）", f.stop, "（无）", 9, T + 124) + 12;
    fp.chips("响应格式", T, {{"text", "文本（默认）"}, {"json_object", "JSON"}}, f.response_format,
             pages.hovered_format_chip, pages.format_chip_regions);
    T += 36;
    T = fp.text_field("用户标识 user_id（内容安全/缓存隔离，可选）", f.user_id, "（不下发）", 10, T) + 12;
  }
  // 17. Unsaved marker.
  float M = T + 4;
  if (form_has_unsaved_changes(f)) {
    p.circle(L + 4, M + 9, 4, c::kWarning);
    p.text("有未保存的更改，点击「保存」生效", 12, 400, 0, 0, L + 16, M, L + W, M + 18, c::kWarning);
    M += 24;
  }
  // 18. Status box.
  float bottom = M;
  if (!f.status_text.empty()) {
    gfx::ColorF fill{0.988f, 0.933f, 0.93f, 1}, ink = c::kError;
    // A running test is checked first, so its colours win over the tick that marks a success; any
    // other status is shown as an error.
    if (pages.test_running) {
      fill = {0.994f, 0.958f, 0.882f, 1};
      ink = c::kWarning;
    } else if (f.status_text.starts_with("✓")) {
      fill = c::kTint;
      ink = c::kAccent;
    }
    p.fill(L, M, L + W, M + 34, fill);
    p.text(f.status_text, 12, 400, 0, 2, L + 10, M, L + W - 10, M + 34, ink);
    bottom = M + 34;
  }
  target.pop_axis_aligned_clip();
  // What scrolled under the footer or off the window takes no press.
  const LayoutRect shows{x, y, width, V};
  // This has to follow the last row and precede the footer's buttons, which lie outside the
  // visible part of the column and would be cut away.
  for (auto* list : {&pages.field_regions, &pages.dropdown_regions}) clip_press_areas(*list, shows);
  clip_press_areas(pages.dropdown_item_regions, shows);
  for (auto* chips : {&pages.effort_chip_regions, &pages.format_chip_regions}) clip_press_areas(*chips, shows);
  for (auto* area : {&pages.api_key_toggle_rect, &pages.thinking_toggle_rect, &pages.multimodal_toggle_rect,
                     &pages.dev_params_header_rect, &pages.temperature_slider_rect, &pages.top_p_slider_rect,
                     &pages.frequency_penalty_slider_rect, &pages.presence_penalty_slider_rect})
    clip_press_area(*area, shows);

  const float E = bottom + 8;
  // Adding the scroll back makes C independent of it: with y 40, a scroll of 100 and E at 1008, C
  // is 1068, and a view of 500 leaves 568 to scroll.
  const float C = E + pages.form_scroll - y;
  pages.form_max_scroll = std::max(C - V, 0.0f);
  // The rows are already drawn by now, so if the form became shorter the corrected offset takes
  // effect at the next draw.
  if (pages.form_scroll > pages.form_max_scroll) pages.form_scroll = pages.form_max_scroll;
  if (C > 0 && pages.form_max_scroll > 0) {
    // A view of 500 over 1068 gives a bar of about 234. The lower bounds, a tenth of the view and
    // 30, keep it visible on a long form.
    const float h = std::max(V * std::clamp(V / C, 0.1f, 1.0f), 30.0f);
    // The bar moves through the view's spare length, so halfway through the scroll range it stands
    // at half of V - h.
    const float top = y + (V - h) * std::clamp(pages.form_scroll / pages.form_max_scroll, 0.0f, 1.0f);
    p.fill(x + width - 8, top, x + width - 2, top + h, c::kTrack);
  }

  // Footer.
  p.fill(x, y + height - 56, x + width, y + height, c::kWhite);
  p.fill(x, y + height - 56, x + width, y + height - 55, c::kDivider);
  const float top = y + height - 45;
  // Save takes 62 percent of the width left after a gap of 10: in a column of 560 it is 341 wide
  // and the test button 209.
  const float Wb = (W - 10) * 0.62f;
  p.round(L, top, L + Wb, top + 34, 8, pages.test_running ? c::kAccentPressed : c::kAccent);
  // Saving also runs a test, so save_pending tells the two apart: with it set this button shows
  // the progress, without it the test button does.
  p.text(pages.test_running && pages.save_pending ? "验证并保存中…" : "保存", 13, 400, 2, 2, L, top, L + Wb, top + 34,
         c::kWhite);
  pages.button_regions.push_back(HitRect{kSaveButton, L, top, Wb, 34});
  const bool testing = pages.test_running && !pages.save_pending;
  p.round(L + Wb + 10, top, L + W, top + 34, 8, testing ? c::kChipHover : c::kWhite);
  p.round_outline(L + Wb + 10, top, L + W, top + 34, 8, c::kSwitchOff);
  p.text(testing ? "测试中…" : "测试连接", 13, 400, 2, 2, L + Wb + 10, top, L + W, top + 34, c::kFormMuted);
  // Both buttons keep their press areas while a test runs, so whatever handles them decides what a
  // second press does.
  pages.button_regions.push_back(HitRect{kTestButton, L + Wb + 10, top, W - 10 - Wb, 34});
}

}  // namespace kelvra
