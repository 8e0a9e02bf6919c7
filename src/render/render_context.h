#pragma once
// The per-window drawing resources: brush cache, text-format cache,
// text-layout cache and the slot of the window's render target, with the
// target's creation, resize, end of frame and the release of everything that
// belongs to a lost target.
#include <cstdint>
#include <memory>

#include "base/error.h"
#include "platform/gfx/render_target.h"
#include "render/brush_cache.h"

namespace kelvra {

// Empty while `target` is null.
struct RenderTargetSlot {
  std::shared_ptr<gfx::RenderTarget> target;
  std::uint32_t pixel_width = 0, pixel_height = 0;  // as made or last resized
  float dpi = 96.0f;
  bool empty() const { return target == nullptr; }
};

struct RenderContext {
  BrushCache brushes;
  TextFormatCache formats;
  TextLayoutCache layouts;
  RenderTargetSlot target;
};

// Fails with "无法初始化 DirectWrite 文本格式缓存，请确认 DirectX 已安装" when no
// text factory can be made (the window cannot start then).
Result<RenderContext> new_render_context();
// The same over a given text factory (several windows or tests share one).
RenderContext new_render_context(std::shared_ptr<gfx::TextFactory> factory);

// A render target for the window at `dpi` (both axes), filled into a slot.
Result<RenderTargetSlot> create_hwnd_render_target(gfx::TargetFactory& factory, std::uint64_t window,
                                                   std::uint32_t pixel_width, std::uint32_t pixel_height, float dpi);

// Resizes the target; the slot keeps its stored size when that fails.
Result<void> resize_render_target(RenderTargetSlot& slot, std::uint32_t pixel_width, std::uint32_t pixel_height);

// Ends the frame: 0 on success, else the failure code (0x8899000C and
// 0x88990014 mean the target must be made anew).
gfx::HResult end_draw(gfx::RenderTarget& target);

// After a lost target: the target, the preset and map brushes and the preset
// and map text formats go; the text layouts stay (they do not depend on it).
void release_cached_resources(RenderContext& context);

// Saturating conversion of a DIP size × scale to device pixels (NaN and
// negative give 0).
std::uint32_t to_pixels(float dips, float scale);

}  // namespace kelvra
