/*
 * Builds a render context around one shared text factory and manages its render target from
 * creation to release. The text caches hold the factory from the start and keep it when the target
 * is dropped, so they can refill afterwards. A slot takes its size only after the graphics call
 * has succeeded, so its numbers describe a target that exists.
 */
#include "render/render_context.h"

#include <cmath>

namespace kelvra {

Result<RenderContext> new_render_context() {
  auto factory = gfx::create_text_factory();
  if (!factory) return fail("无法初始化 DirectWrite 文本格式缓存，请确认 DirectX 已安装", factory.error().code);
  return new_render_context(std::move(*factory));
}

RenderContext new_render_context(std::shared_ptr<gfx::TextFactory> factory) {
  RenderContext c;
  c.formats.factory = factory;
  c.layouts.factory = std::move(factory);
  c.layouts.size_key = 0.0f;
  return c;
}

Result<RenderTargetSlot> create_hwnd_render_target(gfx::TargetFactory& factory, std::uint64_t window,
                                                   std::uint32_t pixel_width, std::uint32_t pixel_height, float dpi) {
  auto target = factory.create_window_render_target(window, {pixel_width, pixel_height}, dpi);
  if (!target) return std::unexpected(target.error());
  // The call can succeed and still hand back a null pointer; making that an error means a returned
  // slot is never empty.
  if (!*target)
    return fail("渲染目标创建失败 " + gfx::format_hresult(gfx::E_POINTER), static_cast<int>(gfx::E_POINTER));
  (*target)->set_dpi(dpi, dpi);
  RenderTargetSlot slot;
  slot.target = std::move(*target);
  slot.pixel_width = pixel_width;
  slot.pixel_height = pixel_height;
  slot.dpi = dpi;
  return slot;
}

Result<void> resize_render_target(RenderTargetSlot& slot, std::uint32_t pixel_width, std::uint32_t pixel_height) {
  if (!slot.target) return fail("渲染目标不存在", static_cast<int>(gfx::D2DERR_WRONG_STATE));
  const gfx::HResult hr = slot.target->resize({pixel_width, pixel_height});
  if (gfx::failed(hr)) return fail("渲染目标调整大小失败 " + gfx::format_hresult(hr), static_cast<int>(hr));
  slot.pixel_width = pixel_width;
  slot.pixel_height = pixel_height;
  return {};
}

gfx::HResult end_draw(gfx::RenderTarget& target) { return target.end_draw(); }

void release_cached_resources(RenderContext& context) {
  context.target = RenderTargetSlot{};
  context.brushes.presets.clear();
  context.brushes.map.clear();
  context.formats.presets.clear();
  context.formats.map.clear();
}

std::uint32_t to_pixels(float dips, float scale) {
  const float v = dips * scale;
  // The negated test also catches NaN, which fails every ordered comparison.
  if (!(v > 0)) return 0;
  // As a float this constant rounds to 4294967296, so whatever passes fits the cast, which
  // truncates: 100.5 at scale 1.5 is 150.75 and gives 150.
  if (v >= 4294967295.0f) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

}  // namespace kelvra
