/*
 * Paints the settings tab between the title bar and the status bar. The page area and the back
 * button come from the same functions the draw uses, so other callers get the geometry that is on
 * screen. The draw runs from back to front: gradient, 48-high header band, button, then the page,
 * and it stores the button's rectangle in the settings state.
 */
#include "app/render/settings_frame.h"

#include <algorithm>

#include "app/editor_state.h"
#include "app/render/settings_window.h"
#include "render/gradient.h"

namespace kelvra {

namespace {
struct Bands {
  float W, H, T, S;
};
Bands bands_of(const EditorState& s) {
  const WindowLayout& l = s.layout;
  return {static_cast<float>(s.display.client_width_dips), static_cast<float>(s.display.client_height_dips),
          l.title_bar_shown ? l.title_bar_height : 0.0f, l.status_bar_shown ? l.status_bar_height : 0.0f};
}
}  // namespace

LayoutRect settings_page_area(const EditorState& s) {
  const Bands b = bands_of(s);
  // A height of 800 with a title bar of 32 and a status bar of 24 gives a page from 80, 696 high;
  // a window too short yields 0.
  return {0, b.T + 48, b.W, std::max(b.H - (b.T + 48) - b.S, 0.0f)};
}

LayoutRect settings_back_button(const EditorState& s) { return {16, bands_of(s).T + 8, 132, 32}; }

void draw_settings_frame(EditorState& s, platform::gfx::RenderTarget& target) {
  const Bands b = bands_of(s);
  const float bottom = b.T + std::max(b.H - b.T - b.S, 0.0f);
  fill_linear_gradient(target, {0, b.T, b.W, bottom}, b.T, bottom, {1, 1, 1, 1}, {0.87f, 0.958f, 0.92f, 1});
  SettingsPainter p{s, target};
  p.fill(0, b.T, b.W, b.T + 48, {1, 1, 1, 1});
  p.fill(0, b.T + 47, b.W, b.T + 48, {0.845f, 0.91f, 0.88f, 1});
  const LayoutRect back = settings_back_button(s);
  s.settings_pages.back_button_rect = back;
  p.round(back.x, back.y, back.x + back.width, back.y + back.height, 8, {0.895f, 0.963f, 0.93f, 1});
  p.text("← 回到应用窗口", 13, 400, 2, 2, back.x, back.y, back.x + back.width, back.y + back.height,
         {0.05f, 0.38f, 0.27f, 1});
  auto ink = target.create_solid_color_brush({0.1f, 0.16f, 0.13f, 1});
  if (!ink) return;
  const LayoutRect page = settings_page_area(s);
  draw_settings_window(s, target, page.x, page.y, page.width, page.height, **ink);
}

}  // namespace kelvra
