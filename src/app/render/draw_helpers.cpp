/*
 * Provides what the frame and panel drawing share: making the window's render target, drawing a
 * thin outline, guessing a text width, and recording the state that the next frame is compared
 * with. The two snapshot functions go through one filler, so they cannot drift apart.
 */
#include "app/render/draw_helpers.h"

#include "app/editor_state.h"
#include "app/render/renderer_hooks.h"
#include "base/text.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;

Result<void> init_render_target(EditorState& s) {
  const float scale = s.display.dpi_scale;
  win::WindowTargetFactory factory;
  // At scale 1.5 a client area 800 wide gives 1200 pixels at 144 DPI, so drawing code keeps
  // working in units of 1/96 inch.
  auto slot = create_hwnd_render_target(factory, win::hwnd_value(s.window),
                                        to_pixels(static_cast<float>(s.display.client_width_dips), scale),
                                        to_pixels(static_cast<float>(s.display.client_height_dips), scale),
                                        96.0f * scale);
  if (!slot) return std::unexpected(slot.error());
  s.render.target = std::move(*slot);
  return {};
}

// The lines lie inside the rectangle. Corner pixels are filled twice, which shows with a
// translucent brush.
void outline_rect(gfx::RenderTarget& target, float x, float y, float w, float h, const gfx::Brush& brush) {
  target.fill_rectangle({x, y, x + w, y + 1}, brush);
  target.fill_rectangle({x, y + h - 1, x + w, y + h}, brush);
  target.fill_rectangle({x, y, x + 1, y + h}, brush);
  target.fill_rectangle({x + w - 1, y, x + w, y + h}, brush);
}

float estimate_text_width(std::string_view text) {
  float width = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t len = 1;
    const char32_t c = decode_char_at(text, pos, len);
    width += c < 0x80 ? 6.0f : 11.0f;
    // Steps at least one byte so the loop ends. "ab中" gives 6 + 6 + 11 = 23.
    pos += len == 0 ? 1 : len;
  }
  return width;
}

namespace {
// Field by field, so the status text reuses the snapshot's buffer.
void fill_snapshot(const EditorState& s, RenderSnapshot& snap) {
  // A value that damage.cpp compares must be copied here too, or its change would be seen again in
  // each frame.
  snap.caret = s.document.caret;
  snap.scroll_y = s.document.scroll_y;
  snap.selection = s.document.selection;
  snap.activity_item = s.activity_bar.selected;
  snap.sidebar_shown = s.layout.sidebar_shown;
  snap.activity_bar_shown = s.layout.activity_bar_shown;
  snap.right_panel_shown = s.layout.right_panel_shown;
  snap.bottom_panel_shown = s.layout.bottom_panel_shown;
  snap.status_text.assign(s.status_text);
  snap.active_tab = s.active_tab;
  snap.tab_count = s.tabs.size();
  snap.files_view = renderer_hooks().files_view_shown(s);
  snap.modified = s.document.modified;
}
}  // namespace

RenderSnapshot take_render_snapshot(const EditorState& s) {
  RenderSnapshot snap;
  fill_snapshot(s, snap);
  return snap;
}

void store_render_snapshot(EditorState& s) { fill_snapshot(s, s.frame.snapshot); }

}  // namespace kelvra
