#pragma once
// What the panel's drawing files share within one frame: the geometry, the
// fonts and the brushes fetched at the frame's start, and the running
// position of the message list. For the panel's own files only.
#include <memory>
#include <string_view>

#include "app/render/ai_panel_view.h"
#include "platform/gfx/text.h"

namespace kelvra {

struct PanelColors {
  static constexpr gfx::ColorF dark{0.1f, 0.16f, 0.13f, 1.0f};
  static constexpr gfx::ColorF grey{0.36f, 0.44f, 0.4f, 1.0f};
  static constexpr gfx::ColorF bubble{0.845f, 0.94f, 0.895f, 1.0f};
  static constexpr gfx::ColorF white{1.0f, 1.0f, 1.0f, 1.0f};
  static constexpr gfx::ColorF pale{0.965f, 0.988f, 0.977f, 1.0f};
  static constexpr gfx::ColorF divider{0.845f, 0.91f, 0.88f, 1.0f};
  static constexpr gfx::ColorF accent{0.07f, 0.45f, 0.33f, 1.0f};
  static constexpr gfx::ColorF amber{0.8f, 0.52f, 0.06f, 1.0f};
  static constexpr gfx::ColorF mint{0.895f, 0.963f, 0.93f, 1.0f};
  static constexpr gfx::ColorF outline{0.72f, 0.84f, 0.79f, 1.0f};
  static constexpr gfx::ColorF violet{0.62f, 0.55f, 0.85f, 1.0f};
  static constexpr gfx::ColorF deep_green{0.05f, 0.38f, 0.27f, 1.0f};
  static constexpr gfx::ColorF red{0.78f, 0.24f, 0.24f, 1.0f};
};

struct PanelFrame {
  EditorState& s;
  AiPanel& panel;
  gfx::RenderTarget& t;
  const gfx::Brush& ink;
  gfx::TextFactory& factory;
  std::shared_ptr<gfx::TextFormat> f11, f10, f10r;
  float x = 0, y = 0, w = 0, h = 0;
  float B = 0, L = 0, R = 0, CW = 0, T = 0, MB = 0;
  float Y = 0;  // running position of the message list

  // The cached brush of a colour; none when it cannot be made.
  const gfx::Brush* brush(gfx::ColorF c) const;
  bool visible(float top, float bottom) const { return !(top > MB) && !(bottom < T); }
  void text(std::string_view s, const gfx::TextFormat& f, gfx::RectF r, gfx::ColorF c, bool clip = false) const;
  void round_fill(gfx::RectF r, float radius, gfx::ColorF c) const;
  void fill(gfx::RectF r, gfx::ColorF c) const;
  // Text height laid out in F10 at `width`; none when it cannot be measured.
  std::optional<float> f10_height(std::string_view s, float width) const;
  std::optional<float> f10_width(std::string_view s, float box_width = 200, float box_height = 20) const;
};

// Drawn by the cards file: chips, edit previews, question cards. Each draws
// at f.Y and advances it.
void draw_chip(PanelFrame& f, const DisplayBlock& block);
void draw_edit_preview(PanelFrame& f, const DisplayBlock& block, std::size_t message, std::size_t ordinal);
void draw_question_card(PanelFrame& f, const DisplayBlock& block, const ChatMessage& message, std::size_t m,
                        std::size_t q, std::size_t ask_count, std::size_t answered_lead);

// Drawn by the text-block file: a text or code block from its pieces' layouts
// (pieces out of sight may wait for later frames); at f.Y, advancing it.
void draw_text_block(PanelFrame& f, ChatViewCache& cache, const DisplayBlock& b, const std::vector<TextPiece>& pieces,
                     BlockView& view, const ChatMessage& msg, std::size_t m, std::size_t block_index);

// Drawn by the input file, after the list.
void draw_action_row(PanelFrame& f, float by);
// The input box, attachments and toolbar; returns the input area's top.
void draw_input_area(PanelFrame& f);
// Whether the action row shows this frame (the list makes room for it).
bool action_row_shown(ChatViewCache& cache, const AiPanel& panel);
// The input box height for the current input (36 when it cannot be laid out).
float input_box_height(PanelFrame& f);
// Rows the mode and context chips take in this frame's width.
std::uint8_t input_chip_rows(PanelFrame& f);

}  // namespace kelvra
