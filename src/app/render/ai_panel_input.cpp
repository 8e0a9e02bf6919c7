// The panel's lower part: the action row after a reply, the input box with
// its caret, composition and focus glow, the attached images, and the
// toolbar with the model picker, the context or plan pill and the send button.
#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>

#include "ai_panel/chat_send.h"
#include "ai_panel/reply_layout.h"
#include "ai_panel/request_history.h"
#include "app/editor_state.h"
#include "app/render/ai_panel_frame.h"
#include "app/window_timers.h"
#include "base/hash.h"
#include "base/text.h"
#include "platform/win/window.h"
#include "render/icons.h"
#include "settings/settings.h"

namespace kelvra {

// Builds the lower part of the panel upwards from its bottom edge. Heights come first, from the
// input text, the chip rows and the attachments, and give the top of the area; the painting then
// reuses those same sums, so both must change together. While painting, it stores the press
// regions of what it drew in the panel for the input handlers. Fades are stepped by separate
// functions that report whether they are still moving. Two costly answers, what the last replies
// offer and how full the context is, are kept in the chat view cache under keys made from message
// lengths.
std::vector<ModelMenuItem> model_menu_items(const std::vector<AiModelProfile>& profiles,
                                            const std::optional<std::string>& active_model_id) {
  std::vector<ModelMenuItem> out;
  for (const auto& p : profiles) {
    if (!p.enabled) continue;
    // The first name that isn't empty wins: the display name, then the model's own name, then a
    // fixed label for an unnamed model.
    std::string label = !p.display_name.empty()  ? p.display_name
                        : !p.settings.model.empty() ? p.settings.model
                                                    : std::string("(未命名模型)");
    // With no active id set, no item is marked active.
    out.push_back({p.id, std::move(label), active_model_id && *active_model_id == p.id});
  }
  return out;
}

// Moves the fades one step towards 1 for the hovered item and towards 0 for the others. The result
// is true while one of them is still short of its target, so the caller knows another step is due.
bool step_hover_fades(std::vector<float>& fades, bool hover, std::size_t hovered, std::size_t count) {
  constexpr float kEps = 1.1920929e-7f;
  // Added entries start unlit, and entries beyond the count are dropped.
  fades.resize(count, 0.0f);
  bool moving = false;
  for (std::size_t i = 0; i < fades.size(); ++i) {
    const float target = hover && i == hovered ? 1.0f : 0.0f;
    float& v = fades[i];
    // The min and max stop a step from overshooting: from 0 a fade goes 0.18, 0.36, 0.54, 0.72,
    // 0.9 and then exactly 1.
    if (std::fabs(v - target) > kEps) v = target > v ? std::min(v + 0.18f, target) : std::max(v - 0.18f, target);
    if (std::fabs(v - target) > kEps) moving = true;
  }
  return moving;
}

bool step_input_focus_fade(AiPanel& panel) {
  const float target = panel.input_focused ? 1.0f : 0.0f;
  float& v = panel.input_focus_fade;
  v = target > v ? std::min(v + 0.18f, target) : std::max(v - 0.18f, target);
  // An exact comparison works here because the last step is clamped to the target itself rather
  // than landing near it.
  return v != target;
}

// Looks for the tags anywhere in an assistant message, not just at its start; messages of other
// roles don't count, whatever they contain.
bool has_failure_tag(const ChatMessage& message) {
  if (message.role != MessageRole::Assistant) return false;
  for (std::string_view tag : {"[错误]", "[超时]", "[本地调用失败]", "[API 返回错误]"})
    if (message.content.find(tag) != std::string::npos) return true;
  return false;
}

// The limits belong to the higher band: 0.59 is green, 0.6 already amber, and 0.85 already red.
gfx::ColorF context_dot_color(float r) {
  if (r < 0.6f) return {0.32f, 0.72f, 0.48f, 1.0f};
  if (r < 0.85f) return {0.86f, 0.66f, 0.28f, 1.0f};
  return PanelColors::red;
}

// Rounds a fade to eighths, so 0.18 becomes 0.125 and 0.9 becomes 0.875. Brushes are cached by
// colour, and this keeps an animation to nine shades instead of a new one for each step.
float quantize_fade(float t) { return std::round(8 * std::clamp(t, 0.0f, 1.0f)) / 8; }

std::string attachment_chip_name(std::string_view name) {
  const std::u32string chars = utf8_to_chars(name);
  // Counts characters, not bytes, so a name in Chinese isn't cut early or in the middle of a
  // character. 18 characters pass unchanged; 19 become 17 and an ellipsis.
  if (chars.size() <= 18) return std::string(name);
  return chars_to_string(std::u32string_view(chars).substr(0, 17)) + "…";
}

float input_chips_height(const AiPanel& panel) {
  // A row count of 0, before the chips have been laid out, is treated as one row.
  return kInputChipRowHeight + kInputChipRowPitch * static_cast<float>(std::max<std::uint8_t>(panel.input_chip_rows, 1) - 1);
}

float input_area_height(const AiPanel& panel) {
  // The 44 covers the space under the text and the toolbar, and attachments add a row of 32.
  // draw_input_area places things by these same amounts.
  return input_chips_height(panel) + panel.input_height + 44 + (panel.images.empty() ? 0 : 32);
}

namespace {

// Whether the last message carries a failure tag and the last reply code,
// looked for again only when a message came, went or changed length:
// scanning a long reply twice a frame cost each frame its length.
const ChatViewCache& reply_actions(ChatViewCache& cache, const AiPanel& panel) {
  const MessageList* msgs = panel.messages.get();
  // The key is mixed from lengths, roles and positions, which costs far less than reading the
  // texts. A missing list and an empty one both give 0.
  std::uint64_t key = msgs ? msgs->size() : 0;
  if (msgs && !msgs->empty()) {
    key = (key ^ msgs->back().content.size() ^ (static_cast<std::uint64_t>(msgs->back().role) << 60)) * 0x100000001B3ull;
    // The last assistant message is mixed in separately, since a user message may follow it. Its
    // distance from the end counts too, so the key reflects where it stands as well as how long it
    // is.
    for (auto it = msgs->rbegin(); it != msgs->rend(); ++it)
      if (it->role == MessageRole::Assistant) {
        key = (key ^ it->content.size() ^ (static_cast<std::uint64_t>(it - msgs->rbegin()) << 40)) * 0x100000001B3ull;
        break;
      }
  }
  // The flag is needed because 0 is a real key, that of an empty conversation, and can't also mean
  // that nothing has been looked up yet.
  if (!cache.actions_known || cache.actions_key != key) {
    cache.actions_known = true;
    cache.actions_key = key;
    // Failure is judged by the very last message, so a failed reply stops counting once another
    // message follows it.
    cache.reply_failed = msgs && !msgs->empty() && has_failure_tag(msgs->back());
    cache.reply_code = msgs && last_reply_code(*msgs).has_value();
  }
  return cache;
}

}  // namespace

bool action_row_shown(ChatViewCache& cache, const AiPanel& panel) {
  // Busy and truncated settle the answer without a look at the messages. These cases must match
  // the buttons in draw_action_row, or the list would leave room for an empty row.
  if (panel.busy) return true;
  if (panel.truncated) return true;
  const ChatViewCache& found = reply_actions(cache, panel);
  return found.reply_failed || found.reply_code;
}

namespace {

// The context pill's share, counted again only when a message came, went or
// grew: counting a long reply's characters every frame cost a frame its time.
float context_ratio(ChatViewCache& cache, const AiPanel& p, std::uint32_t budget) {
  // The budget and the length of the summary start the key, since the share depends on more than
  // the messages.
  std::uint64_t key = fnv1a64(std::string_view(), budget ^ (p.rolling_summary.size() << 20));
  if (p.messages)
    for (const ChatMessage& m : *p.messages) key = (key ^ m.content.size() ^ (static_cast<std::uint64_t>(m.role) << 60)) * 0x100000001B3ull;
  if (!cache.context_ratio || cache.context_key != key) {
    // The costly step: it goes through the conversation's text, while the key above needed just
    // the sizes.
    cache.context_ratio = recent_window_char_count(p, budget).ratio;
    cache.context_key = key;
  }
  return *cache.context_ratio;
}

// Shifts the channels by t times their offsets and keeps the alpha: t = 0 gives the base, t = 1
// the full shift. The divider's red of 0.845 with -0.245 ends at 0.6.
gfx::ColorF mix(gfx::ColorF base, float t, float dr, float dg, float db) {
  return {base.r + t * dr, base.g + t * dg, base.b + t * db, base.a};
}

// Width of the input text's first `bytes` bytes in F11 (the cursor moved
// back to a character boundary first).
float input_prefix_width(PanelFrame& f, std::string_view text, std::size_t bytes) {
  // Clamped first, so a cursor beyond the end measures the whole text. The step back to a boundary
  // is skipped at the end, where there is no character to look at.
  bytes = std::min(bytes, text.size());
  if (bytes < text.size()) bytes = utf8_char_start(text, bytes);
  if (bytes == 0) return 0;
  // The huge box keeps the text from wrapping, so the width is that of an unbroken line.
  auto l = f.factory.create_text_layout(text.substr(0, bytes), *f.f11, 100000, 100000);
  // Trailing spaces are included; without them the caret would stand still while a space is typed.
  return l ? (*l)->metrics().width_including_trailing_whitespace : 0;
}

// The label is a view, so it must point at text that outlives the chip, as the literals in
// lay_out_chips do. Position and width are filled in by the layout.
struct Chip {
  std::string_view label;
  bool active;
  float x, y, w;
};

// The chips laid out from `top`: rows as wide as the panel, so each one is
// drawn (and takes its press) however narrow the column.
std::array<Chip, 7> lay_out_chips(PanelFrame& f, float top) {
  AiPanel& p = f.panel;
  const auto attached = [&](ContextItem::Kind k) {
    return std::ranges::find(p.context_items, ContextItem{k}) != p.context_items.end();
  };
  using K = ContextItem::Kind;
  // The order is part of the press handling: the first two are modes and the rest are context
  // kinds, and draw_context_chips derives the ids from the index.
  std::array<Chip, 7> chips{{{"Ask", p.mode == ConversationMode::Ask, 0, 0, 0},
                             {"Agent", p.mode == ConversationMode::Agent, 0, 0, 0},
                             {"当前文件", attached(K::CurrentFile), 0, 0, 0},
                             {"选区", attached(K::Selection), 0, 0, 0},
                             {"打开的文件", attached(K::OpenFiles), 0, 0, 0},
                             {"诊断", attached(K::Diagnostics), 0, 0, 0},
                             {"文件树", attached(K::WorkspaceTree), 0, 0, 0}}};
  float x = f.L + 8, y = top + 8;
  for (std::size_t i = 0; i < chips.size(); ++i) {
    Chip& c = chips[i];
    c.w = f.f10_width(c.label, 100000, 100).transform([](float v) { return v + 16; }).value_or(48);
    const float gap = i == 2 ? 8 : 0;  // the mode pair stands apart from the context chips
    // The first test keeps a chip wider than the panel on its row instead of wrapping for ever
    // lower. With L = 10 and R = 210, a chip 40 wide at x = 170 would end at 210, past the limit
    // of 202, so it starts the next row at 18, without the gap.
    if (x > f.L + 8 && x + gap + c.w > f.R - 8) {
      x = f.L + 8;
      y += kInputChipRowPitch;
    } else {
      x += gap;
    }
    c.x = x;
    c.y = y;
    x += c.w + 4;
  }
  return chips;
}

// The conversation's mode, then the editor context it sends along: the
// active chip filled.
void draw_context_chips(PanelFrame& f, float top) {
  AiPanel& p = f.panel;
  const float h = 22;
  // Laid out by the same function that counts the rows, so the chips fit the height reserved for
  // them.
  const std::array<Chip, 7> chips = lay_out_chips(f, top);
  for (std::size_t i = 0; i < chips.size(); ++i) {
    const Chip& c = chips[i];
    const float x = c.x, y = c.y, w = c.w;
    f.round_fill({x, y, x + w, y + h}, 4, c.active ? PanelColors::accent : PanelColors::pale);
    if (!c.active)
      if (const gfx::Brush* b = f.brush(PanelColors::outline))
        f.t.draw_rounded_rectangle({{x, y, x + w, y + h}, 4, 4}, *b, 1);
    f.text(c.label, *f.f10, {x + 8, y + 4.5f, x + w, y + h}, c.active ? PanelColors::white : PanelColors::grey);
    if (i < 2) p.mode_chip_hits.push_back({i, x, y, w, h});  // the id is the mode byte
    else p.context_chip_hits.push_back({i - 2, x, y, w, h});  // the id is the context kind
  }
}

}  // namespace

namespace {
// Gives the wrapped text's height plus 16 of padding, between 36 and 120: text 40 high gives 56,
// and text 200 high stays at 120. Empty input skips the layout.
float box_height_for(gfx::TextFactory& factory, const gfx::TextFormat& f11, std::string_view input, float w) {
  if (input.empty()) return 36;
  // The width is kept at 1 or more, since a panel narrower than 44 would otherwise ask for a
  // negative one.
  auto l = factory.create_text_layout(input, f11, std::max(w - 44, 1.0f), 10000);
  if (!l) return 36;
  return std::clamp((*l)->metrics().height + 16, 36.0f, 120.0f);
}
}  // namespace

float input_box_height(PanelFrame& f) { return box_height_for(f.factory, *f.f11, f.panel.input, f.w); }

std::uint8_t input_chip_rows(PanelFrame& f) {
  const std::array<Chip, 7> chips = lay_out_chips(f, 0);
  // Starting from 0 is fine because just the distance between the first and last chip matters.
  // Adding 0.5 before the cut rounds to the nearest row: one pitch apart gives 2.5, so 2.
  return static_cast<std::uint8_t>(1 + (chips.back().y - chips.front().y) / kInputChipRowPitch + 0.5f);
}

float chat_input_box_height(EditorState& s, std::string_view input, float panel_width) {
  // For callers without a frame: it fetches the same size of font and shares the measuring, so
  // equal text and width give the height the frame would use.
  auto f11 = get_text_format(s.render.formats, 11, 400, 0, 0);
  if (!f11 || !*f11 || !s.render.formats.factory) return 36;
  return box_height_for(*s.render.formats.factory, **f11, input, panel_width);
}

void draw_action_row(PanelFrame& f, float by) {
  AiPanel& p = f.panel;
  // Cleared before drawing, so a button from an earlier frame can't still be pressed where nothing
  // is shown now.
  p.continue_button.reset();
  p.retry_button.reset();
  const MessageList* msgs = p.messages.get();
  // Continue and retry share the left corner, so one must give way: a truncated reply offers to
  // continue even if it also carries a failure tag.
  if (!p.busy && p.truncated) {
    f.round_fill({f.L, by, f.L + 90, by + 26}, 5, {0.95f, 0.6f, 0.0f, 1.0f});
    f.text("继续生成", *f.f10, {f.L, by + 4, f.L + 90, by + 24}, PanelColors::white);
    p.continue_button = HitRect{0, f.L, by, 90, 26};
  } else if (!p.busy && msgs && !msgs->empty() && reply_actions(f.s.chat_view, p).reply_failed) {
    f.round_fill({f.L, by, f.L + 90, by + 26}, 5, PanelColors::accent);
    f.text("重试", *f.f10, {f.L, by + 4, f.L + 90, by + 24}, PanelColors::white);
    p.retry_button = HitRect{0, f.L, by, 90, 26};
  }
  // A test of its own, not a further else: this button sits on the right and can stand beside
  // continue or retry.
  if (!p.busy && msgs && reply_actions(f.s.chat_view, p).reply_code) {
    f.round_fill({f.R - 90, by, f.R, by + 26}, 5,
                 p.apply_code_hovered ? gfx::ColorF{0.05f, 0.37f, 0.26f, 1.0f} : PanelColors::accent);
    f.text("应用代码", *f.f10, {f.R - 90, by + 4, f.R, by + 24}, PanelColors::white);
    p.apply_code_button = HitRect{0, f.R - 90, by, 90, 26};
  }
  // While busy, stop is the one button in the row, as the branches above require the panel to be
  // idle.
  if (p.busy) {
    f.round_fill({f.L, by, f.L + 96, by + 26}, 5, PanelColors::red);
    f.text("■ 停止生成", *f.f10, {f.L, by + 4, f.L + 96, by + 24}, PanelColors::white);
    p.stop_button = HitRect{0, f.L, by, 96, 26};
  }
}

void draw_input_area(PanelFrame& f) {
  AiPanel& p = f.panel;
  EditorState& s = f.s;
  // The height must be set for this frame before the call; measuring again here could disagree
  // with where the list ended.
  const float IH = p.input_height;  // measured before the list, which ends above it
  const float AT = f.B - input_area_height(p);
  const float TT = AT + input_chips_height(p);  // the text's top, below the chips
  // The row sits just above the input area; the list made room for it.
  if (action_row_shown(s.chat_view, p)) draw_action_row(f, AT - 30);
  else p.continue_button.reset(), p.retry_button.reset();

  f.round_fill({f.L, AT, f.R, f.B}, 12, PanelColors::white);
  draw_context_chips(f, AT);
  // A change of focus starts the 16 ms timer once. Remembering the drawn state keeps later frames
  // from setting it again.
  if (p.input_focused != p.input_focus_drawn) {
    p.input_focus_drawn = p.input_focused;
    if (s.window != platform::win::Hwnd::None) platform::win::set_timer(s.window, TIMER_SMOOTH_SCROLL, 16);
  }
  // One rounded value drives both the border's colour and the glow around it, so they move in
  // step.
  const float ft = quantize_fade(p.input_focus_fade);
  if (const gfx::Brush* b = f.brush(mix(PanelColors::divider, ft, -0.245f, -0.08f, -0.16f)))
    f.t.draw_rounded_rectangle({{f.L, AT, f.R, f.B}, 12, 12}, *b, 1);
  if (ft > 0)
    if (const gfx::Brush* b = f.brush({0.6f, 0.83f, 0.72f, 0.22f * ft}))
      f.t.draw_rounded_rectangle({{f.L - 2, AT - 2, f.R + 2, f.B + 2}, 14, 14}, *b, 3);

  const gfx::RectF TR{f.L + 12, TT + 14, f.R - 12, TT + IH + 2};
  const bool composing = p.ime_text && !p.ime_text->empty();
  const SendAnimation& anim = p.send_animation;
  // In the first phase the text just sent fades out in the box, its alpha falling from 1 to 0 as
  // the fade rises.
  if (anim.active && anim.phase == 1) {
    f.text(anim.text, *f.f11, TR, {0.1f, 0.16f, 0.13f, 1 - std::clamp(anim.fade, 0.0f, 1.0f)});
  } else if (anim.active && anim.phase == 2) {
    // While the reply comes, what is typed next waits behind a block caret.
    if (!p.input.empty()) {
      f.text(p.input, *f.f11, TR, {0.1f, 0.16f, 0.13f, 0.92f});
      // On for 400 ms and off for 400: at 1000 ms the division gives 2 and the caret shows, at
      // 1300 it gives 3 and it doesn't.
      if ((now_unix_ms() / 400) % 2 == 0) {
        const float bx = f.L + 12 + input_prefix_width(f, p.input, p.input.size());
        f.fill({bx, TT + 16, bx + 2, TT + IH - 4}, {0.07f, 0.45f, 0.33f, 0.8f});
      }
    }
  } else if (p.input.empty() && !composing) {
    // The hint gives way as soon as a composition starts, since that text is drawn in the same
    // place.
    f.text("输入问题...", *f.f11, TR, PanelColors::grey);
  } else {
    f.t.draw_text(std::string_view(p.input), *f.f11, TR, f.ink);
  }
  const float before = input_prefix_width(f, p.input, p.input_cursor);
  float comp_w = 0;
  if (composing) {
    // Composition text isn't part of the input yet, so it is drawn from the cursor onwards,
    // underlined, and its width is added to the caret's position below.
    const float x0 = f.L + 12 + before;
    auto l = f.factory.create_text_layout(*p.ime_text, *f.f11, 100000, 100000);
    comp_w = l ? (*l)->metrics().width_including_trailing_whitespace : 0;
    f.text(*p.ime_text, *f.f11, {x0, TT + 14, f.R - 12, TT + IH + 2}, PanelColors::amber);
    f.fill({x0, TT + IH - 4, x0 + comp_w, TT + IH - 3}, PanelColors::amber);
  }
  // Emptied each frame and set again just when focused, so no caret region is left behind after
  // focus goes. It matches the painted caret and is stored even while the caret is in its dark
  // half.
  s.frame.blink.chat_input.reset();
  if (p.input_focused) {
    const float cx = f.L + 12 + before + comp_w;
    s.frame.blink.chat_input = LayoutRect{cx, TT + 16, 1.5f, IH - 20};
    if (p.caret_visible) f.t.fill_rectangle({cx, TT + 16, cx + 1.5f, TT + IH - 4}, f.ink);
  }
  f.fill({f.L + 8, f.B - 34, f.R - 8, f.B - 33}, PanelColors::divider);

  if (!p.images.empty()) {
    const float CY = TT + IH + 10;
    float x = f.L + 8;
    for (std::size_t i = 0; i < p.images.size(); ++i) {
      const std::string shown = attachment_chip_name(p.images[i].name);
      // An estimate from the character count, not a measurement: 10 characters give 107, and very
      // short names are raised to 64.
      const float cw = std::clamp(static_cast<float>(utf8_char_count(shown)) * 6.5f + 42, 64.0f, 180.0f);
      // Attachments that don't fit are left out from here on, and get no press region either.
      if (x + cw > f.R - 8) break;
      const bool hovered = p.hovered_attachment == i;
      f.round_fill({x, CY, x + cw, CY + 24}, 4, hovered ? PanelColors::bubble : PanelColors::pale);
      if (const gfx::Brush* b = f.brush(PanelColors::outline)) f.t.draw_rectangle({x, CY, x + cw, CY + 24}, *b, 1);
      if (const gfx::Brush* g = f.brush(PanelColors::grey))
        draw_glyph_icon(s.frame.icons, s.render.brushes, f.t, IconId::Image, x + 6, CY + 5, 14, 14, *g);
      // One line cut at the chip's edge: the monospace face here is wider
      // than the designed one, and a wrapped label would push the ✕ out.
      if (const gfx::Brush* g = f.brush(PanelColors::grey))
        if (auto l = f.factory.create_text_layout(fmt::format("{}  ✕", shown), *f.f10, 100000, 20)) {
          // The clip must be popped in the same branch that pushed it, or it would cut off what is
          // drawn afterwards.
          f.t.push_axis_aligned_clip({x + 24, CY + 4, x + cw - 4, CY + 24}, gfx::AntialiasMode::Aliased);
          f.t.draw_text_layout({x + 24, CY + 4}, **l, *g);
          f.t.pop_axis_aligned_clip();
        }
      // Stored relative to the panel's corner, unlike the button regions below, which use the
      // drawing coordinates as they are.
      p.attachment_hits.push_back({i, x - f.x, CY - f.y, cw, 24});
      x += cw + 6;
    }
  }

  // Toolbar.
  const float TY = f.B - 30;
  const std::string label = active_model_label(s.settings);
  // The measured label plus 34 for padding and the arrow, between 96 and 200. The menu and the
  // pill are placed from this width.
  const float MW = f.f10_width(label, 100000, 100).transform([](float v) { return std::clamp(v + 34, 96.0f, 200.0f); })
                       .value_or(96);
  // The fades at 1 and 2 belong to the model and send buttons, so the list must hold at least
  // three entries by now.
  const float t1 = quantize_fade(p.hover_fades[1]);
  f.round_fill({f.L + 8, TY, f.L + 8 + MW, TY + 26}, 8, mix(PanelColors::pale, t1, -0.12f, -0.048f, -0.082f));
  f.text(fmt::format("{} ▼", label), *f.f10, {f.L + 16, TY + 4, f.L + 2 + MW, TY + 24},
         mix(PanelColors::grey, t1, -0.31f, -0.06f, -0.13f));
  p.model_button = HitRect{0, f.L + 8, TY, MW, 26};
  const auto items = model_menu_items(s.settings.ai_models, s.settings.active_model_id);
  if (p.model_menu_open && !items.empty()) {
    const float W = std::max(MW, 200.0f);
    // The menu opens upwards, 4 above its button: rows of 30 and 8 of padding make three items 98
    // high. It is painted after the text and attachments, so it covers them.
    const float LB = TY - 4, LT = LB - (static_cast<float>(items.size()) * 30 + 8);
    f.round_fill({f.L + 8, LT, f.L + 8 + W, LB}, 6, PanelColors::white);
    if (const gfx::Brush* b = f.brush(PanelColors::outline)) f.t.draw_rectangle({f.L + 8, LT, f.L + 8 + W, LB}, *b, 1);
    for (std::size_t i = 0; i < items.size(); ++i) {
      const float RY = LT + 4 + 30 * static_cast<float>(i);
      const gfx::RectF r{f.L + 18, RY + 6, f.L - 2 + W, RY + 30};
      if (items[i].active) {
        f.round_fill({f.L + 10, RY, f.L + 6 + W, RY + 30}, 4, PanelColors::bubble);
        f.text("● " + items[i].label, *f.f10, r, PanelColors::deep_green);
      } else {
        f.t.draw_text(std::string_view("    " + items[i].label), *f.f10, r, f.ink);
      }
    }
  }

  const float SX = f.R - 34;
  const float t2 = quantize_fade(p.hover_fades[2]);
  // While busy the button stays enabled with an empty input, because it then shows the close icon
  // instead of send.
  const bool enabled = p.busy || !trim_white_space(p.input).empty();
  gfx::ColorF sc = PanelColors::pale;
  if (p.busy) sc = {0.78f - 0.1f * t2, 0.24f - 0.06f * t2, 0.24f - 0.06f * t2, 1.0f};
  else if (enabled) sc = {0.07f - 0.02f * t2, 0.45f - 0.08f * t2, 0.33f - 0.07f * t2, 1.0f};
  f.round_fill({SX, TY, SX + 26, TY + 26}, 9, sc);
  if (const gfx::Brush* ib = f.brush(enabled ? PanelColors::white : PanelColors::grey))
    draw_glyph_icon(s.frame.icons, s.render.brushes, f.t, p.busy ? IconId::Close : IconId::Send, SX + 3, TY + 3, 20,
                    20, *ib);
  // Recorded whether or not there is something to send; the grey look alone doesn't block a press.
  p.send_button = HitRect{0, SX, TY, 26, 26};
  // The image button left of send; the pill keeps clear of it.
  const float AX = SX - 32;
  f.round_fill({AX, TY, AX + 26, TY + 26}, 9, PanelColors::pale);
  if (const gfx::Brush* ib = f.brush(PanelColors::grey))
    draw_glyph_icon(s.frame.icons, s.render.brushes, f.t, IconId::Image, AX + 4, TY + 4, 18, 18, *ib);
  p.attach_button = HitRect{0, AX, TY, 26, 26};

  // Emptied first, because a pill that doesn't fit is neither drawn nor pressable.
  p.status_pill.reset();
  const float PX = f.L + 8 + MW + 8;
  if (p.plan) {
    const PlanProgress pr = plan_progress(*p.plan);
    // Turns the index into a number counted from 1 and caps it: index 2 of 5 reads 3/5, and index
    // 5, past the last task, still reads 5/5.
    const std::string text1 =
        fmt::format("任务 {}/{}", std::max<std::size_t>(std::min(pr.current + 1, pr.total), 1), pr.total);
    const std::string text2 = pr.failed > 0 ? fmt::format("  ✕{}", pr.failed) : std::string();
    const float W1 = f.f10_width(text1, 100000, 100).value_or(50);
    const float W2 = text2.empty() ? 0 : f.f10_width(text2, 100000, 100).value_or(0);
    // The 52 is made of 44 before the text, for the progress track and its margins, and 8 after
    // it.
    const float PW = W1 + W2 + 52;
    if (PX + PW <= AX - 8) {
      f.round_fill({PX, TY, PX + PW, TY + 26}, 8, PanelColors::pale);
      f.round_fill({PX + 8, TY + 10.5f, PX + 38, TY + 15.5f}, 2.5f, {0.87f, 0.925f, 0.897f, 1.0f});
      // Failed tasks fill the track as finished ones do: 1 done and 1 failed of 4 fill 15 of its
      // 30. A plan without tasks skips the division.
      const float done =
          pr.total ? 30 * std::min(1.0f, static_cast<float>(pr.done + pr.failed) / static_cast<float>(pr.total)) : 0;
      // A sliver of progress is widened to 3 so it can be seen; below 0.5 nothing is drawn.
      if (done > 0.5f) f.round_fill({PX + 8, TY + 10.5f, PX + 8 + std::max(done, 3.0f), TY + 15.5f}, 2.5f,
                                    PanelColors::accent);
      f.text(text1, *f.f10, {PX + 44, TY + 4, PX + 44 + W1, TY + 24}, PanelColors::grey);
      if (!text2.empty())
        f.text(text2, *f.f10, {PX + 44 + W1, TY + 4, PX + 44 + W1 + W2, TY + 24}, PanelColors::red);
      p.status_pill = HitRect{0, PX, TY, PW, 26};
    }
  } else {
    const AiSettings ai = active_ai_settings(s.settings);
    const float r = context_ratio(s.chat_view, p, ai.max_input_tokens.value_or(kDefaultHistoryBudget));
    const long pct = std::lround(100 * r);
    const std::string text = trim_white_space(p.rolling_summary).empty() ? fmt::format("上下文 {}%", pct)
                                                                          : fmt::format("上下文 {}% · 记忆", pct);
    const float PW = f.f10_width(text, 100000, 100).transform([](float v) { return v + 24; }).value_or(84);
    // The same fit test as for the plan: the pill must end 8 short of the image button, and is
    // dropped whole rather than shortened.
    if (PX + PW <= AX - 8) {
      f.round_fill({PX, TY, PX + PW, TY + 26}, 8, PanelColors::pale);
      f.round_fill({PX + 8, TY + 10, PX + 14, TY + 16}, 3, context_dot_color(r));
      f.text(text, *f.f10, {PX + 18, TY + 4, PX + PW - 6, TY + 24}, PanelColors::grey);
      p.status_pill = HitRect{0, PX, TY, PW, 26};
    }
  }
}

}  // namespace kelvra
