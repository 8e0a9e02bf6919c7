#pragma once
// Drawing steps the chrome renderers share. Brushes and text formats come from
// the window's caches; a step whose resource cannot be made draws nothing.
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/gfx/render_target.h"
#include "render/icons.h"
#include "render/render_context.h"

namespace kelvra {

// Colours the three bars share.
inline constexpr gfx::ColorF kChromePale{0.895f, 0.963f, 0.93f, 1};    // top of the title and activity gradients
inline constexpr gfx::ColorF kChromeDeep{0.82f, 0.94f, 0.88f, 1};      // bottom of the activity and status gradients
inline constexpr gfx::ColorF kChromeLine{0.845f, 0.91f, 0.88f, 1};     // borders and separators
inline constexpr gfx::ColorF kChromeHover{0.845f, 0.94f, 0.895f, 1};   // hover backgrounds and cards
inline constexpr gfx::ColorF kChromeRest{0.36f, 0.44f, 0.4f, 1};       // glyphs and texts at rest
inline constexpr gfx::ColorF kChromeAccent{0.07f, 0.45f, 0.33f, 1};    // hovered, selected or shown

enum class TextAlign : std::uint8_t { Leading = 0, Trailing = 1, Centre = 2 };

struct ChromePainter {
  RenderContext& context;
  IconCache& icons;
  gfx::RenderTarget& target;

  void fill(gfx::RectF rect, gfx::ColorF color);
  void fill_rounded(gfx::RectF rect, float radius, gfx::ColorF color);
  void outline(gfx::RectF rect, gfx::ColorF color);  // 1 wide
  // One line of text in the box, centred vertically.
  void text(std::string_view utf8, float size, std::uint32_t weight, TextAlign align, gfx::RectF box,
            gfx::ColorF color);
  // The text of a one-line field: never wrapped, clipped to `box`, and with
  // `keep_end` moved left as far as its end (where the caret is) needs to
  // stay inside. Returns how far it moved.
  float field_text(std::string_view utf8, float size, std::uint32_t weight, gfx::RectF box, gfx::ColorF color,
                   bool keep_end);
  void icon(IconId icon, float x, float y, float size, gfx::ColorF color);
  // Width of the text at the size and weight; none when it cannot be measured.
  std::optional<float> measure(std::string_view utf8, float size, std::uint32_t weight);
};

}  // namespace kelvra
