/*
 * Ends the frame's drawing and settles what a failure leads to. A success makes the new view print
 * current and clears the damage and the failure count; a failure rebuilds the target if needed,
 * marks everything for repaint and asks for another frame. After too many failures in a row,
 * damage alone no longer wants a frame until one succeeds.
 */
#include "app/render/end_of_frame.h"

#include "app/editor_state.h"
#include "app/render/draw_helpers.h"
#include "base/log.h"
#include "platform/win/window.h"

namespace kelvra {

namespace {
constexpr const char* kRender = "kelvra_win32::render";
constexpr std::uint8_t kRetryLimit = 3;

bool must_rebuild(gfx::HResult hr) {
  return hr == gfx::D2DERR_RECREATE_TARGET || hr == gfx::D2DERR_POP_CALL_DID_NOT_MATCH_PUSH;
}
}  // namespace

void load_device_resources(EditorState& s) {
  if (s.render.target.empty()) return;
  preload_brushes(s.render.brushes, *s.render.target.target, preset_theme_colors(s.theme));
  if (s.render.formats.factory) reset_text_format_presets(s.render.formats, s.editor_font.size);
  build_svg_icon(s.frame.icons);
}

void rebuild_render_target(EditorState& s) {
  // The failed target is gone with the cached resources; a failed creation
  // leaves no target and the next frame makes one.
  release_cached_resources(s.render);
  release_icon_cache(s.frame.icons);
  if (init_render_target(s)) load_device_resources(s);
}

void record_end_draw_failure(EditorState& s) {
  set_full_repaint(s.dirty_rects);
  // Holding at 255 keeps the streak above the limit, so the pause lasts until a frame succeeds.
  if (s.frame.end_draw_streak < 255) ++s.frame.end_draw_streak;
  if (s.frame.end_draw_streak <= kRetryLimit) {
    if (s.window != platform::win::Hwnd::None) platform::win::invalidate_rect(s.window);
    return;
  }
  KLOG_WARN(kRender, "EndDraw 连续失败，暂停自动重试以避免重绘忙循环", {{"streak", s.frame.end_draw_streak}});
}

bool repaint_paused(const EditorState& s) { return s.frame.end_draw_streak > kRetryLimit; }

bool damage_wants_frame(const EditorState& s) {
  // The failure itself left a full repaint marked; counting that here would keep asking for frames
  // in spite of the pause.
  if (repaint_paused(s)) return !s.repaint_requests.requests.empty();
  return !s.dirty_rects.rects.empty() || s.dirty_rects.full_repaint;
}

void end_frame(EditorState& s) {
  if (s.render.target.empty()) {
    store_render_snapshot(s);
    s.frame.editor_print = std::move(s.frame.editor_print_next);
    s.frame.end_draw_streak = 0;
    clear_dirty_rects(s.dirty_rects);
    return;
  }
  // Our own reference: a rebuild replaces the slot's.
  const std::shared_ptr<gfx::RenderTarget> target = s.render.target.target;
  const gfx::HResult hr = end_draw(*target);
  if (hr == gfx::S_OK) {
    store_render_snapshot(s);
    s.frame.editor_print = std::move(s.frame.editor_print_next);
    s.frame.end_draw_streak = 0;
    clear_dirty_rects(s.dirty_rects);
    return;
  }
  KLOG_WARN(kRender, "EndDraw 失败，本帧被丢弃", {{"hresult", gfx::format_hresult(hr)}});
  if (must_rebuild(hr)) {
    rebuild_render_target(s);
  } else if (s.frame.end_draw_streak >= kRetryLimit) {
    // The streak here counts earlier failures only, because it grows in record_end_draw_failure
    // below. With other error codes, failures 1 to 3 retry on the same target; the 4th forces a
    // rebuild, and its count of 4 then starts the pause.
    KLOG_WARN(kRender, "EndDraw 连续失败，强制重建渲染目标", {{"streak", s.frame.end_draw_streak}});
    rebuild_render_target(s);
  }
  store_render_snapshot(s);
  record_end_draw_failure(s);
}

}  // namespace kelvra
