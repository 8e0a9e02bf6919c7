/*
 * Paints the 28 by 28 mode button, 8 in from the top and right edges of the given area, and
 * records its rectangle for hit-testing. The icon shows Edit while the preview is on and Preview
 * otherwise.
 */
#include "app/render/markdown_button.h"

#include "app/editor_state.h"
#include "render/icons.h"

namespace kelvra {

void draw_markdown_mode_button(EditorState& s, platform::gfx::RenderTarget& t, float x, float y, float width) {
  // For x 0 and width 800 the button spans 764 to 792.
  const float left = x + width - 36, top = y + 8;
  // Stored even when it cannot be drawn, so it stays clickable.
  s.frame.markdown_button_rect = LayoutRect{left, top, 28, 28};
  const bool preview = s.markdown_preview;
  auto fill = get_brush(s.render.brushes, t,
                        preview ? gfx::ColorF{0.25f, 0.45f, 0.75f, 0.7f} : gfx::ColorF{0.3f, 0.3f, 0.35f, 0.6f});
  if (!fill) return;
  t.fill_rectangle({left, top, left + 28, top + 28}, **fill);
  build_svg_icon(s.frame.icons);
  if (auto glyph = get_brush(s.render.brushes, t, {0.9f, 0.9f, 0.9f, 1.0f}))
    draw_glyph_icon(s.frame.icons, s.render.brushes, t, preview ? IconId::Edit : IconId::Preview, left + 6, top + 6, 16,
                    16, **glyph);
}

}  // namespace kelvra
