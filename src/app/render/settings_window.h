#pragma once
// The settings page drawn into the main window: navigation, page header,
// the row-card sections shared by the general and update pages, and the
// general and appearance pages. Every frame rebuilds the page's regions.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gfx/render_target.h"

namespace kelvra {

struct EditorState;
namespace gfx = platform::gfx;

// Drawing helpers over the window's caches; a brush or format that cannot be
// made skips its own shape.
struct SettingsPainter {
  EditorState& s;
  gfx::RenderTarget& target;

  void fill(float l, float t, float r, float b, gfx::ColorF c);
  void round(float l, float t, float r, float b, float radius, gfx::ColorF c);
  void round_outline(float l, float t, float r, float b, float radius, gfx::ColorF c, float stroke = 1.0f);
  void circle(float cx, float cy, float radius, gfx::ColorF c);
  void circle_outline(float cx, float cy, float rx, float ry, gfx::ColorF c, float stroke = 1.0f);
  void line(float x0, float y0, float x1, float y1, gfx::ColorF c, float stroke = 1.0f);
  // halign 0 leading, 1 trailing, 2 centre; valign 0 top, 1 far, 2 centre.
  void text(std::string_view utf8, float size, std::uint32_t weight, std::uint8_t halign, std::uint8_t valign, float l,
            float t, float r, float b, gfx::ColorF c);
  void text(std::string_view utf8, float size, std::uint32_t weight, std::uint8_t halign, std::uint8_t valign, float l,
            float t, float r, float b, const gfx::Brush& brush);
  // A switch pill with its white knob.
  void toggle(float l, float t, float w, float h, float knob, bool on, gfx::ColorF off);
};

namespace settings_colors {
inline constexpr gfx::ColorF kAccent{0.070f, 0.450f, 0.330f, 1};
inline constexpr gfx::ColorF kAccentText{0.050f, 0.380f, 0.270f, 1};
inline constexpr gfx::ColorF kAccentPressed{0.050f, 0.370f, 0.260f, 1};
inline constexpr gfx::ColorF kMuted{0.520f, 0.600f, 0.560f, 1};
inline constexpr gfx::ColorF kSecondary{0.360f, 0.440f, 0.400f, 1};
inline constexpr gfx::ColorF kMainText{0.100f, 0.160f, 0.130f, 1};
inline constexpr gfx::ColorF kSoftBorder{0.780f, 0.855f, 0.820f, 1};
inline constexpr gfx::ColorF kTint{0.895f, 0.963f, 0.930f, 1};
inline constexpr gfx::ColorF kLine{0.845f, 0.910f, 0.880f, 1};
inline constexpr gfx::ColorF kDivider{0.895f, 0.940f, 0.920f, 1};
inline constexpr gfx::ColorF kChipRest{0.965f, 0.988f, 0.977f, 1};
inline constexpr gfx::ColorF kRedSoft{0.988f, 0.933f, 0.930f, 1};
inline constexpr gfx::ColorF kRed{0.780f, 0.240f, 0.240f, 1};
inline constexpr gfx::ColorF kWhite{1, 1, 1, 1};
}  // namespace settings_colors

struct SettingsRow {
  std::string value;
  std::string label;
  std::uint8_t style = 2;  // 0 muted badge, 1 accent badge, 2 plain value
};

void draw_settings_card(SettingsPainter& p, float l, float t, float r, float b);
// Title, card and rows; returns the y below the card.
float draw_settings_section(EditorState& state, gfx::RenderTarget& target, std::string_view title, float x,
                            float width, float y, const std::vector<SettingsRow>& rows);

// The whole page into (x, y, width, height).
void draw_settings_window(EditorState& state, gfx::RenderTarget& target, float x, float y, float width, float height,
                          const gfx::Brush& text_brush);

// The navigation column's width for a page width.
float settings_nav_width(float nav_width, float page_width);

}  // namespace kelvra
