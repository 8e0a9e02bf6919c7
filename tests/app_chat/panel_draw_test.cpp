// The chat panel drawn on the recording target: where the list starts and
// ends, which messages and blocks take room, scrolling, previews, question
// cards, the toolbar; and every drawn control against the press it answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "ai_panel/panel_hits.h"
#include "ai_panel/panel_input.h"
#include "app/editor/ai_window_hooks.h"
#include "app/editor_state.h"
#include "app/editor/reply_salvage.h"
#include "app/render/ai_panel_view.h"
#include "app/window/chat_hover.h"
#include "app/window/chat_input.h"
#include "core/buffer/piece_table.h"
#include "platform/gfx/cairo_target.h"
#include "platform/gfx/recording_target.h"
#include "fake_provider.h"
#include "provider_redirect.h"
#include "support/test_support.h"

namespace kelvra::test {
namespace {

namespace gfx = platform::gfx;

constexpr gfx::ColorF kBubble{0.845f, 0.94f, 0.895f, 1.0f};
constexpr gfx::ColorF kWhite{1, 1, 1, 1};
constexpr gfx::ColorF kMint{0.895f, 0.963f, 0.93f, 1.0f};
constexpr gfx::ColorF kThumb{0.72f, 0.84f, 0.79f, 1.0f};

std::string file_block(std::string_view path, std::string_view snippet, std::string_view content) {
  std::string s = fmt::format("<<<<<<< KELVRA_FILE {}\n", path);
  if (!snippet.empty()) s += std::string(snippet) + "\n";
  s += "======= KELVRA_SEP\n";
  if (!content.empty()) s += std::string(content) + "\n";
  return s + ">>>>>>> KELVRA_END_FILE\n";
}

std::string ask_block(std::string_view q, std::vector<std::string> options) {
  std::string s = fmt::format("<<<<<<< KELVRA_ASK\n{}\n", q);
  for (auto& o : options) s += "- " + o + "\n";
  return s + ">>>>>>> KELVRA_END_ASK\n";
}

std::string numbered(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += fmt::format("line {}\n", i);
  return s;
}

class PanelDraw : public ::testing::Test {
 protected:
  PanelDraw() {
    reset_chat_window_hooks();
    s = std::make_unique<EditorState>();
    s->render = std::move(*new_render_context());
    rec = std::make_shared<gfx::RecordingRenderTarget>(gfx::SizeU{600, 800});
    s->render.target.target = rec;
    s->document.path = "/work/a.txt";  // no empty-workspace notice
    s->ai.messages = std::make_shared<MessageList>();
    use_local_model(s->settings);  // the panel's own worker sends to the local fake
  }
  ~PanelDraw() override { reset_chat_window_hooks(); }

  void add(MessageRole role, std::string content) { s->ai.messages->push_back(make_message(role, std::move(content))); }

  void draw() {
    rec->clear_calls();
    rec->begin_draw();
    auto ink = rec->create_solid_color_brush({0.1f, 0.16f, 0.13f, 1.0f});
    draw_ai_panel(*s, *rec, 0, 0, 600, 800, **ink);
    EXPECT_EQ(rec->end_draw(), 0u);
  }

  // The panel at (0, top) of a 600x800 window painted on an image; none when the pass fails.
  std::shared_ptr<gfx::CairoRenderTarget> paint(float top, float height) {
    auto target = std::make_shared<gfx::CairoRenderTarget>(gfx::SizeU{600, 800}, 96);
    s->render.target.target = target;
    target->begin_draw();
    auto ink = target->create_solid_color_brush({0.1f, 0.16f, 0.13f, 1.0f});
    draw_ai_panel(*s, *target, 0, top, 600, height, **ink);
    if (target->end_draw() != 0u) return nullptr;
    return target;
  }

  std::vector<gfx::RecordedCall> calls(std::string_view op, std::optional<gfx::ColorF> color = std::nullopt) const {
    std::vector<gfx::RecordedCall> out;
    for (const auto& c : rec->calls())
      if (c.op == op && (!color || c.color == *color)) out.push_back(c);
    return out;
  }
  std::optional<gfx::RecordedCall> text(std::string_view t) const {
    for (const auto& c : rec->calls())
      if ((c.op == "draw_text" || c.op == "draw_text_layout") && c.text == t) return c;
    return std::nullopt;
  }
  float list_clip_bottom() const {
    for (const auto& c : rec->calls())
      if (c.op == "push_axis_aligned_clip") return c.rect.bottom;
    return -1;
  }

  // The last message of each request the fake has had, once `n` arrived (at most 20 s).
  std::vector<std::string> sent_after(std::size_t n) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.requests().size() < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<std::string> out;
    for (const CapturedRequest& r : server.requests()) {
      const auto body = nlohmann::json::parse(r.body, nullptr, false);
      const auto& last = body.at("messages").back().at("content");
      out.push_back(last.is_string() ? last.get<std::string>() : last.dump());
    }
    return out;
  }

  FakeProvider server;
  ProviderRedirect redirect{server};
  std::unique_ptr<EditorState> s;
  std::shared_ptr<gfx::RecordingRenderTarget> rec;
};

TEST_F(PanelDraw, ListTopAndBottom) {
  add(MessageRole::User, "hello");
  draw();
  ASSERT_EQ(calls("fill_rounded_rectangle", kBubble).size(), 1u);
  EXPECT_FLOAT_EQ(calls("fill_rounded_rectangle", kBubble)[0].rect.top, 6);
  // The input area: its chip row, a one-line box and the toolbar.
  EXPECT_FLOAT_EQ(list_clip_bottom(), 800 - kInputChipRowHeight - 80 - 8);
  EXPECT_FALSE(s->ai.browse_folder_button);

  s->document.path.reset();
  s->ai.images.push_back({"a.png", "image/png", "AAAA"});
  draw();
  EXPECT_TRUE(text("当前工作区为空，请打开一个文件夹以继续。"));
  EXPECT_EQ(s->ai.browse_folder_button, (HitRect{0, 18, 38, 120, 28}));
  EXPECT_FLOAT_EQ(calls("fill_rounded_rectangle", kBubble)[0].rect.top, 96);
  EXPECT_FLOAT_EQ(list_clip_bottom(), 800 - kInputChipRowHeight - 112 - 8);

  // While a reply runs the action row takes 34 more.
  s->ai.busy = true;
  draw();
  EXPECT_FLOAT_EQ(list_clip_bottom(), 800 - kInputChipRowHeight - 112 - 8 - 34);
  EXPECT_TRUE(text("■ 停止生成"));
}

TEST_F(PanelDraw, SystemMessagesTakeNoRoom) {
  add(MessageRole::System, std::string(kWelcomeText));
  draw();
  EXPECT_TRUE(calls("draw_text_layout").empty());
  EXPECT_EQ(s->ai.max_scroll, 0);
  EXPECT_TRUE(calls("fill_rounded_rectangle", kThumb).empty());
}

TEST_F(PanelDraw, ReasoningCollapsedAndExpanded) {
  ChatMessage m = make_message(MessageRole::Assistant, "answer");
  m.reasoning = "thinking hard";
  m.reasoning_ms = 65000;
  s->ai.messages->push_back(m);
  draw();
  EXPECT_TRUE(text("▶  深度思考 · 1m05s"));
  ASSERT_EQ(s->ai.reasoning_toggle_hits.size(), 1u);
  EXPECT_EQ(s->ai.reasoning_toggle_hits[0], (HitRect{0, 10, 6, 580, 20}));
  EXPECT_FLOAT_EQ(text("answer")->rect.top, 6 + 20 + 6);

  (*s->ai.messages)[0].reasoning_collapsed = false;
  draw();
  const auto card = calls("fill_rounded_rectangle", kMint);
  ASSERT_EQ(card.size(), 1u);
  const float H = card[0].rect.height();
  EXPECT_GE(H, 24);
  EXPECT_FLOAT_EQ(text("answer")->rect.top, 6 + 20 + H + 4 + 6);
}

TEST_F(PanelDraw, FollowBottomHoldsTheEndAndTheThumbKeepsItsSize) {
  for (int i = 0; i < 700; ++i) add(i % 2 ? MessageRole::Assistant : MessageRole::User, fmt::format("message {}", i));
  draw();
  draw();
  EXPECT_GT(s->ai.max_scroll, 0);
  EXPECT_EQ(s->ai.scroll, s->ai.max_scroll);
  auto last = text("message 699");
  ASSERT_TRUE(last);
  const float list_end = 800 - kInputChipRowHeight - 80 - 8;
  EXPECT_LT(last->rect.top, list_end);
  add(MessageRole::Assistant, "one more");
  draw();
  draw();
  ASSERT_TRUE(text("one more"));
  EXPECT_LT(text("one more")->rect.top, list_end);
  const auto thumb = calls("fill_rounded_rectangle", kThumb);
  ASSERT_EQ(thumb.size(), 1u);
  EXPECT_FLOAT_EQ(thumb[0].rect.height(), 24);
  EXPECT_FLOAT_EQ(thumb[0].rect.bottom, list_end);  // at the end of the track
}

// Messages that arrive between two frames (an agent's continuation) are
// shown at the end by the very next frame, with one set of records.
TEST_F(PanelDraw, FollowBottomShowsArrivalsInTheNextFrame) {
  for (int i = 0; i < 40; ++i) add(i % 2 ? MessageRole::Assistant : MessageRole::User, fmt::format("message {}", i));
  draw();
  ASSERT_GT(s->ai.max_scroll, 0);
  EXPECT_EQ(s->ai.scroll, s->ai.max_scroll);
  ASSERT_TRUE(text("message 39"));
  EXPECT_GE(text("message 39")->rect.top, 6);
  EXPECT_LT(text("message 39")->rect.top, 800 - kInputChipRowHeight - 80 - 8);

  ChatMessage m = make_message(MessageRole::Assistant, "continued");
  m.reasoning = "why";
  s->ai.messages->push_back(m);
  draw();
  ASSERT_TRUE(text("continued"));
  EXPECT_LT(text("continued")->rect.top, 800 - kInputChipRowHeight - 80 - 8);
  ASSERT_EQ(s->ai.reasoning_toggle_hits.size(), 1u);
  EXPECT_GT(s->ai.reasoning_toggle_hits[0].y, 6);

  // Scrolled away by the user, the list stays where it is.
  s->ai.follow_bottom = false;
  s->ai.scroll = 0;
  add(MessageRole::Assistant, "unseen");
  draw();
  EXPECT_EQ(s->ai.scroll, 0);
  EXPECT_FALSE(text("unseen"));
}

TEST_F(PanelDraw, UserBubbleStandsOutWhereTheBackgroundMatchesItsFill) {
  // About two thirds down the window the background gradient has the
  // bubble's own colour.
  add(MessageRole::User, "second exchange");
  s->display.client_height_dips = 800;
  auto target = paint(530, 270);
  ASSERT_TRUE(target);
  // Down a column through the bubble's top edge, above its text: some pixel
  // differs visibly from the background just above the bubble.
  const std::uint32_t x = 560, top = 530 + 6;
  const std::uint32_t outside = target->pixel(x, top - 4);
  int largest = 0;
  for (std::uint32_t y = top - 3; y < top + 5; ++y) {
    const std::uint32_t px = target->pixel(x, y);
    for (int shift : {16, 8, 0})
      largest = std::max(largest, std::abs(static_cast<int>((px >> shift) & 0xFF) -
                                           static_cast<int>((outside >> shift) & 0xFF)));
  }
  EXPECT_GE(largest, 12) << "the bubble's edge cannot be seen";
}

TEST_F(PanelDraw, ExpandedPreviewShowsAtMostFourteenDiffRows) {
  add(MessageRole::Assistant, file_block("src/a.txt", "", numbered(30)));
  s->ai.file_changes.push_back({"src/a.txt", "", numbered(30)});
  draw();
  EXPECT_TRUE(text("+30"));
  EXPECT_EQ(s->ai.preview_toggle_hits, (std::vector<HitRect>{{pack_hit(0, 0), 10, 6, 580, 30}}));
  s->ai.expanded.insert({0, 0});
  draw();
  const auto cards = calls("fill_rounded_rectangle", kWhite);
  ASSERT_FALSE(cards.empty());
  EXPECT_FLOAT_EQ(cards[0].rect.height(), 270);
  std::size_t rows = 0;
  for (const auto& c : calls("draw_text")) rows += c.text.starts_with("+ line");
  EXPECT_EQ(rows, 14u);
  auto more = text("…（共 30 行差异）");
  ASSERT_TRUE(more);
  EXPECT_FLOAT_EQ(more->rect.top, 6 + 36 + 14 * 16);
  EXPECT_EQ(s->ai.diff_cache.size(), 1u);

  // Blank snippet and content: a bare card with nothing to press.
  s->ai.messages->clear();
  add(MessageRole::Assistant, file_block("b.txt", " ", " "));
  draw();
  EXPECT_TRUE(s->ai.preview_toggle_hits.empty());
}

TEST_F(PanelDraw, QuestionCardsOneAtATimeAndNotPressableWhileBusy) {
  add(MessageRole::Assistant, ask_block("Q1", {"a", "b"}) + ask_block("Q2", {"c"}) + ask_block("Q3", {"d"}));
  draw();
  EXPECT_TRUE(text("❓ 引导式提问 1 / 3"));
  EXPECT_TRUE(text("Q1"));
  EXPECT_FALSE(text("Q2"));
  EXPECT_EQ(s->ai.option_hits.size(), 2u);
  EXPECT_EQ(s->ai.option_hits[1].id, pack_option_hit(0, 0, 1));

  (*s->ai.messages)[0].ask_answers = {std::string("b")};
  draw();
  EXPECT_TRUE(text("✓ Q1 —— b"));
  EXPECT_TRUE(text("❓ 引导式提问 2 / 3"));

  s->ai.busy = true;
  draw();
  EXPECT_TRUE(text("c"));
  EXPECT_TRUE(s->ai.option_hits.empty());
  EXPECT_TRUE(s->ai.custom_answer_hits.empty());
}

TEST_F(PanelDraw, ToolbarModelListAndAttachments) {
  AiModelProfile a{.id = "a", .display_name = "Alpha"}, b{.id = "b"}, c{.id = "c"}, off{.id = "x", .enabled = false};
  c.settings.model = "gpt-c";
  s->settings.ai_models = {a, b, c, off};
  s->settings.active_model_id = "c";
  const auto items = model_menu_items(s->settings.ai_models, s->settings.active_model_id);
  EXPECT_EQ(items, (std::vector<ModelMenuItem>{{"a", "Alpha", false}, {"b", "(未命名模型)", false}, {"c", "gpt-c", true}}));
  s->ai.model_menu_open = true;
  s->ai.images.push_back({"a-very-long-screenshot-name.png", "image/png", "AAAA"});
  draw();
  EXPECT_TRUE(text("● gpt-c"));
  EXPECT_TRUE(text("    (未命名模型)"));
  EXPECT_TRUE(text("a-very-long-scree…  ✕"));
  EXPECT_EQ(attachment_chip_name("123456789012345678"), "123456789012345678");
  ASSERT_EQ(s->ai.attachment_hits.size(), 1u);
  EXPECT_TRUE(text("上下文 0%"));
  EXPECT_TRUE(text("输入问题..."));

  // The send button: pale while the input is blank.
  ASSERT_TRUE(s->ai.send_button);
  const auto send = calls("fill_rounded_rectangle", gfx::ColorF{0.965f, 0.988f, 0.977f, 1.0f});
  EXPECT_TRUE(std::any_of(send.begin(), send.end(), [&](const auto& c) { return c.rect.left == 590 - 34; }));
}

// The sent text fades out of the input over 300 ms; then, while the reply
// comes, what is typed next waits behind a blinking block caret; the end of
// the reply ends it.
TEST_F(PanelDraw, SendAnimationFadesTheSentTextThenWaits) {
  s->ai.input = "hello there";
  submit_ai_input(*s);
  ASSERT_TRUE(s->ai.busy) << s->status_text;
  const SendAnimation& a = s->ai.send_animation;
  ASSERT_TRUE(a.active);
  EXPECT_EQ(a.phase, 1);
  EXPECT_EQ(a.text, "hello there");

  // What the input box shows: texts drawn at its text rectangle's top.
  auto in_box = [&]() {
    std::vector<gfx::RecordedCall> out;
    for (const auto& c : calls("draw_text"))
      if (c.rect.top == 800 - 80 + 14) out.push_back(c);
    return out;
  };
  EXPECT_TRUE(step_send_animation(s->ai, a.sent_ms + 150));
  EXPECT_FLOAT_EQ(a.fade, 0.5f);
  draw();
  ASSERT_EQ(in_box().size(), 1u);
  EXPECT_EQ(in_box()[0].text, "hello there");
  EXPECT_EQ(in_box()[0].color, (gfx::ColorF{0.1f, 0.16f, 0.13f, 0.5f}));

  step_send_animation(s->ai, a.sent_ms + 300);
  EXPECT_EQ(a.phase, 2);
  EXPECT_EQ(a.fade, 0);
  draw();
  EXPECT_TRUE(in_box().empty());  // neither the sent text nor the placeholder

  // Typed while waiting: the text at 0.92 and a 2-wide caret after it, shown
  // every other 400 ms.
  s->ai.input = "next";
  const gfx::ColorF caret{0.07f, 0.45f, 0.33f, 0.8f};
  // The caret's half of the wall clock's 800-ms cycle comes within one cycle;
  // a loaded machine may take longer between two draws, so look until it does.
  draw();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (calls("fill_rectangle", caret).empty() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    draw();
  }
  ASSERT_EQ(in_box().size(), 1u);
  EXPECT_EQ(in_box()[0].text, "next");
  EXPECT_EQ(in_box()[0].color, (gfx::ColorF{0.1f, 0.16f, 0.13f, 0.92f}));
  const auto block = calls("fill_rectangle", caret);
  ASSERT_EQ(block.size(), 1u);
  EXPECT_GT(block[0].rect.left, 10 + 12);  // after the text
  EXPECT_FLOAT_EQ(block[0].rect.right - block[0].rect.left, 2);
  EXPECT_FLOAT_EQ(block[0].rect.top, 800 - 80 + 16);

  s->ai.busy = false;
  EXPECT_FALSE(step_send_animation(s->ai, a.sent_ms + 5000));
  EXPECT_FALSE(a.active);
  EXPECT_EQ(a.phase, 0);
  s->ai.input.clear();
  draw();
  ASSERT_EQ(in_box().size(), 1u);
  EXPECT_EQ(in_box()[0].text, "输入问题...");
}

// The pointer over the drawn controls: the send button darkens as its fade
// rises, a file link gets its outline, and focusing the input brings the glow.
TEST_F(PanelDraw, HoverAndFocusFadesReachTheDrawing) {
  add(MessageRole::Assistant, "see `main.rs`");
  s->ai.input = "go";
  draw();
  ASSERT_TRUE(s->ai.send_button);
  const HitRect send = *s->ai.send_button;
  EXPECT_TRUE(hover_ai_panel(*s, send.x + 5, send.y + 5));
  EXPECT_FALSE(hover_ai_panel(*s, send.x + 6, send.y + 6));  // nothing new
  s->ai.input_focused = true;
  int steps = 0;
  while (step_ai_panel_fades(*s) && steps < 20) ++steps;
  EXPECT_EQ(steps, 5);  // 0.18 a tick: six ticks, the last one stops
  EXPECT_EQ(s->ai.hover_fades[2], 1.0f);
  EXPECT_EQ(s->ai.input_focus_fade, 1.0f);
  draw();
  bool dark_send = false;
  for (const auto& c : calls("fill_rounded_rectangle"))
    if (c.rect.left == send.x && c.rect.top == send.y)
      dark_send = std::abs(c.color.r - 0.05f) < 1e-4f && std::abs(c.color.g - 0.37f) < 1e-4f &&
                  std::abs(c.color.b - 0.26f) < 1e-4f;
  EXPECT_TRUE(dark_send);
  EXPECT_EQ(calls("draw_rounded_rectangle", gfx::ColorF{0.6f, 0.83f, 0.72f, 0.22f}).size(), 1u);

  ASSERT_EQ(s->ai.hover_regions.size(), 1u);
  const HitRect link = s->ai.hover_regions[0];
  EXPECT_TRUE(hover_ai_panel(*s, link.x + 1, link.y + 1));
  EXPECT_EQ(s->ai.hovered_region, 0u);
  EXPECT_FALSE(s->ai.hovered_control);
  draw();
  const auto outline = calls("draw_rectangle");
  EXPECT_TRUE(std::any_of(outline.begin(), outline.end(), [&](const gfx::RecordedCall& c) {
    return c.rect.left == link.x - 1 && c.rect.top == link.y - 1 && std::abs(c.color.g - 0.83f) < 1e-4f;
  }));
  EXPECT_TRUE(hover_ai_panel(*s, 700, 10));  // off the panel: nothing hovered
  EXPECT_FALSE(s->ai.hovered_region);
}

// On a control's right or bottom edge the pointer lights the control that a
// press there takes.
TEST_F(PanelDraw, HoverAndPressAgreeOnTheEdges) {
  add(MessageRole::Assistant, "see `main.rs`");
  s->ai.input = "go";
  s->ai.images.push_back({"shot.png", "image/png", "AAAA"});
  draw();
  ASSERT_TRUE(s->ai.send_button);
  ASSERT_EQ(s->ai.hover_regions.size(), 1u);
  ASSERT_EQ(s->ai.attachment_hits.size(), 1u);  // relative to the panel, which sits at (0, 0)
  auto corner = [](const HitRect& r) { return std::pair{r.x + r.width, r.y + r.height}; };

  auto [lx, ly] = corner(s->ai.hover_regions[0]);
  hover_ai_panel(*s, lx, ly);
  EXPECT_EQ(s->ai.hovered_region, 0u);

  auto [ax, ay] = corner(s->ai.attachment_hits[0]);
  hover_ai_panel(*s, ax, ay);
  EXPECT_EQ(s->ai.hovered_attachment, 0u);
  EXPECT_TRUE(click_ai_input(platform::win::Hwnd::None, *s, ax, ay));
  EXPECT_TRUE(s->ai.images.empty());

  draw();
  auto [sx, sy] = corner(*s->ai.send_button);
  hover_ai_panel(*s, sx, sy);
  EXPECT_EQ(s->ai.hovered_control, 2u);
  EXPECT_TRUE(click_ai_input(platform::win::Hwnd::None, *s, sx, sy));
  EXPECT_EQ(sent_after(1), std::vector<std::string>{"go"});
}

// A refused send starts no animation.
TEST_F(PanelDraw, RefusedSendLeavesTheInputAsItIs) {
  s->ai.input = "with picture";
  s->ai.images.push_back({"a.png", "image/png", "AAAA"});  // the legacy profile takes no images
  submit_ai_input(*s);
  EXPECT_FALSE(s->ai.busy);
  EXPECT_FALSE(s->ai.send_animation.active);
  draw();
  EXPECT_TRUE(text("with picture"));
}

TEST(PanelPieces, ContextDotAndFades) {
  EXPECT_EQ(context_dot_color(0.59f), (gfx::ColorF{0.32f, 0.72f, 0.48f, 1.0f}));
  EXPECT_EQ(context_dot_color(0.6f), (gfx::ColorF{0.86f, 0.66f, 0.28f, 1.0f}));
  EXPECT_EQ(context_dot_color(0.85f), (gfx::ColorF{0.78f, 0.24f, 0.24f, 1.0f}));
  EXPECT_FLOAT_EQ(quantize_fade(0.0625f), 0.125f);
  EXPECT_FLOAT_EQ(quantize_fade(2), 1);
  std::vector<float> fades;
  EXPECT_TRUE(step_hover_fades(fades, true, 1, 3));
  EXPECT_EQ(fades, (std::vector<float>{0, 0.18f, 0}));
  for (int i = 0; i < 5; ++i) step_hover_fades(fades, true, 1, 3);
  EXPECT_FALSE(step_hover_fades(fades, true, 1, 3));
  EXPECT_EQ(fades[1], 1.0f);
}

TEST(PanelPieces, DisplayBlocksOfMessages) {
  ChatMessage user = make_message(MessageRole::User, "look");
  user.image_names = {"a.png", "b.png"};
  EXPECT_EQ(message_display_blocks(user, false)[0].text, "🖼 图片：a.png、b.png\nlook");

  const auto blocks = message_display_blocks(
      make_message(MessageRole::Assistant, "before\n```python\nprint(1)\n```\nafter\n```rust\nfn x"), false);
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[1].text, "print(1)");
  EXPECT_TRUE(blocks[1].code);
  EXPECT_EQ(blocks[1].language, "python");
  EXPECT_FALSE(blocks[2].code);
  EXPECT_TRUE(blocks[3].code);  // an unclosed fence stays code
  EXPECT_EQ(blocks[3].text, "fn x");

  const std::string partial = "<<<<<<< KELVRA_FILE a.rs\nfn";
  EXPECT_EQ(message_display_blocks(make_message(MessageRole::Assistant, partial), true)[0].kind,
            BlockKind::PartialFileLive);
  const auto stale = message_display_blocks(make_message(MessageRole::Assistant, partial), false)[0];
  EXPECT_EQ(chip_style(stale).detail, "a.rs 未写入磁盘");
  EXPECT_EQ(path_file_name("src\\x/y.rs"), "y.rs");
}

// A reply that broke off inside a file block: its card says what the
// salvage's report after it says — written (partly), kept, or failed.
TEST_F(PanelDraw, ABrokenOffFileCardFollowsTheSalvageReport) {
  struct Case {
    const char* name;
    std::string report;
    std::string card;
  };
  const std::string head = "[警告] 生成中断，已抢救接收到的文件块：\n";
  const std::vector<Case> cases = {
      {"written", head + "✓ 已写入 `src/a.rs`\n" + salvaged_partial_line("src/a.rs"),
       "src/a.rs 已写入磁盘（生成中断时的部分内容）"},
      {"kept", head + "[警告] `src/a.rs` 只收到了部分内容，已保留原文件，未写入。", "src/a.rs 未写入磁盘"},
      {"failed", head + "✕ 文件操作失败: 拒绝访问\n" + salvaged_partial_line("src/a.rs"), "src/a.rs 未写入磁盘"},
      {"another file", head + "✓ 已写入 `src/b.rs`\n" + salvaged_partial_line("src/b.rs"), "src/a.rs 未写入磁盘"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s->ai.messages->clear();
    add(MessageRole::User, "写 a.rs");
    add(MessageRole::Assistant, "<<<<<<< KELVRA_FILE src/a.rs\n======= KELVRA_SEP\nfn main() {");
    add(MessageRole::Assistant, "[网络错误] 连接中断");
    add(MessageRole::Assistant, c.report);
    draw();
    EXPECT_TRUE(text(c.card)) << c.card;
  }
}

// On real pixels: Chinese text and an emoji in the reply, the code coloured.
TEST_F(PanelDraw, ReplyPixelsShowTextEmojiAndColouredCode) {
  add(MessageRole::Assistant, "你好，世界 😀\n```python\ndef f():\n    return \"字\"\n```");
  auto target = paint(0, 800);
  ASSERT_TRUE(target);
  auto count = [&](float top, float bottom, auto&& pick) {
    int n = 0;
    for (std::uint32_t y = static_cast<std::uint32_t>(top); y < bottom; ++y)
      for (std::uint32_t x = 10; x < 590; ++x) n += pick(target->pixel(x, y));
    return n;
  };
  auto near = [](std::uint32_t px, std::uint32_t rgb, int tol) {
    for (int shift : {16, 8, 0})
      if (std::abs(static_cast<int>((px >> shift) & 0xFF) - static_cast<int>((rgb >> shift) & 0xFF)) > tol) return false;
    return true;
  };
  // The first line: dark glyph pixels, and the emoji's colours (yellow).
  EXPECT_GT(count(6, 26, [&](std::uint32_t px) { return near(px, 0x1A2921, 40); }), 20);
  EXPECT_GT(count(6, 26, [&](std::uint32_t px) { return near(px, 0xFFC83D, 60); }), 5);
  // The code block: the keyword and the string in their own colours.
  EXPECT_GT(count(26, 90, [&](std::uint32_t px) { return near(px, 0xA71D5D, 50); }), 5);
  EXPECT_GT(count(26, 90, [&](std::uint32_t px) { return near(px, 0x183691, 50); }), 5);
  const std::filesystem::path out = KELVRA_TEST_OUTPUT_DIR;
  std::filesystem::create_directories(out);
  EXPECT_TRUE(target->write_png(out / "chat_panel_pixels.png"));
}

// Every control the frame records, pressed at its centre in the same frame's
// records, runs its own operation.
TEST_F(PanelDraw, EveryRecordedControlAnswersAPress) {
  UserDirsSandbox dirs;
  ChatMessage r = make_message(MessageRole::Assistant, "see `main.rs`\n" + ask_block("Pick?", {"yes", "no"}) +
                                                           "```cpp\nint x;\n```\n[错误] boom");
  r.reasoning = "why";
  add(MessageRole::User, "first question");
  s->ai.messages->push_back(r);
  s->settings.ai_models = {AiModelProfile{.id = "p1", .display_name = "One", .settings = local_model_profile().settings},
                           AiModelProfile{.id = "p2", .display_name = "Two", .settings = local_model_profile().settings}};
  s->settings.active_model_id = "p1";
  auto centre = [](const HitRect& h) { return std::pair{h.x + h.width / 2, h.y + h.height / 2}; };
  auto press = [&](const HitRect& h) {
    auto [x, y] = centre(h);
    return click_ai_input(platform::win::Hwnd::None, *s, x, y);
  };
  draw();

  ASSERT_EQ(s->ai.reasoning_toggle_hits.size(), 1u);
  EXPECT_TRUE(press(s->ai.reasoning_toggle_hits[0]));
  EXPECT_FALSE((*s->ai.messages)[1].reasoning_collapsed);
  draw();

  ASSERT_EQ(s->ai.file_link_hits.size(), 1u);
  EXPECT_EQ(s->ai.file_link_paths[0], "main.rs");
  EXPECT_TRUE(press(s->ai.file_link_hits[0]));

  ASSERT_EQ(s->ai.custom_answer_hits.size(), 1u);
  EXPECT_TRUE(press(s->ai.custom_answer_hits[0]));
  EXPECT_EQ(s->ai.custom_answer, (std::pair<std::size_t, std::size_t>{1, 0}));
  EXPECT_TRUE(s->ai.input_focused);
  EXPECT_EQ(s->status_text, "请输入自定义回答并发送");
  s->ai.custom_answer.reset();

  ASSERT_TRUE(s->ai.retry_button);
  EXPECT_TRUE(press(*s->ai.retry_button));
  EXPECT_EQ(s->status_text, "AI 请求已发送");
  ASSERT_EQ(sent_after(1), std::vector<std::string>{"first question"});
  s->ai.busy = false;
  s->ai.messages->pop_back();  // the retried question
  s->ai.images.push_back({"shot.png", "image/png", "AAAA"});
  draw();

  ASSERT_TRUE(s->ai.apply_code_button);
  EXPECT_TRUE(press(*s->ai.apply_code_button));
  EXPECT_EQ(piece_table_text(s->document.buffer), "int x;");

  ASSERT_EQ(s->ai.attachment_hits.size(), 1u);
  EXPECT_TRUE(press(s->ai.attachment_hits[0]));  // relative to the panel, which sits at (0, 0)
  EXPECT_TRUE(s->ai.images.empty());
  EXPECT_EQ(s->status_text, "已移除待发送图片：shot.png");

  // The image button, left of send; the pill ends before it.
  ASSERT_TRUE(s->ai.attach_button);
  EXPECT_EQ(*s->ai.attach_button, (HitRect{0, 590 - 34 - 32, 800 - 30, 26, 26}));
  ASSERT_TRUE(s->ai.status_pill);
  EXPECT_LE(s->ai.status_pill->x + s->ai.status_pill->width, s->ai.attach_button->x - 8);
  EXPECT_TRUE(press(*s->ai.attach_button));
  EXPECT_EQ(s->status_text, "当前模型未启用多模态：请在模型设置中勾选「多模态（图片）」");

  ASSERT_TRUE(s->ai.model_button);
  EXPECT_TRUE(press(*s->ai.model_button));
  EXPECT_TRUE(s->ai.model_menu_open);
  draw();
  const auto two = text("    Two");
  ASSERT_TRUE(two);
  EXPECT_TRUE(click_ai_input(platform::win::Hwnd::None, *s, two->rect.left + 4, two->rect.top + 4));
  EXPECT_FALSE(s->ai.model_menu_open);
  EXPECT_EQ(s->settings.active_model_id, "p2");
  EXPECT_EQ(s->status_text, "已切换当前模型：Two");

  draw();
  ASSERT_EQ(s->ai.option_hits.size(), 2u);
  EXPECT_TRUE(press(s->ai.option_hits[0]));
  EXPECT_EQ(sent_after(2).size(), 2u);  // the only question answered: the answers go out
  EXPECT_EQ(s->status_text, "AI 请求已发送");
  EXPECT_TRUE(s->ai.busy);

  draw();
  ASSERT_TRUE(s->ai.stop_button);
  EXPECT_TRUE(press(*s->ai.stop_button));
  EXPECT_FALSE(s->ai.busy);
  EXPECT_EQ(s->status_text, "已中断 AI 生成");

  s->ai.input = "hello there";
  draw();
  ASSERT_TRUE(s->ai.send_button);
  EXPECT_TRUE(press(*s->ai.send_button));
  const std::vector<std::string> all = sent_after(3);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all.back(), "hello there");

  // Outside the panel the press is not taken.
  EXPECT_FALSE(click_ai_input(platform::win::Hwnd::None, *s, 700, 10));
}

}  // namespace
}  // namespace kelvra::test
