#include "app/window/paint.h"

#include "app/editor_state.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;

Result<void> init_render_target(EditorState& s) {
  const float scale = s.display.dpi_scale;
  win::WindowTargetFactory factory;
  // The client size is kept in DIPs: 800 at scale 1.5 asks for 1200 pixels at 144 DPI.
  auto slot = create_hwnd_render_target(factory, win::hwnd_value(s.window),
                                        to_pixels(static_cast<float>(s.display.client_width_dips), scale),
                                        to_pixels(static_cast<float>(s.display.client_height_dips), scale),
                                        96.0f * scale);
  if (!slot) return std::unexpected(slot.error());
  s.render.target = std::move(*slot);
  return {};
}

void clear_frame_white(EditorState& s) {
  if (s.render.target.empty() && !init_render_target(s)) return;
  gfx::RenderTarget& target = *s.render.target.target;
  target.begin_draw();
  target.clear({1.0f, 1.0f, 1.0f, 1.0f});
  const gfx::HResult hr = end_draw(target);
  if (hr == gfx::D2DERR_RECREATE_TARGET || hr == gfx::D2DERR_POP_CALL_DID_NOT_MATCH_PUSH) {
    // A lost target is made anew by the next frame.
    release_cached_resources(s.render);
    return;
  }
  // Other errors keep the target as well as the pending damage.
  if (hr != 0) return;
  clear_dirty_rects(s.dirty_rects);
  take_repaint_requests(s.repaint_requests);
}

}  // namespace kelvra
