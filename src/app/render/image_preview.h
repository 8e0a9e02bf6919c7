#pragma once
// The image preview: an information line and the document's decoded picture
// fitted to the view, then zoomed and panned. The picture becomes a bitmap of
// the render target once and is drawn from it every frame.
#include <cstdint>
#include <span>
#include <string>

#include "app/window_layout.h"
#include "platform/gfx/render_target.h"

namespace kelvra {

struct EditorState;
struct DocumentState;

// Straight RGBA to premultiplied BGRA, each channel rounded half away from zero.
void premultiply_rgba_to_bgra(std::span<const std::uint8_t> rgba, std::span<std::uint8_t> bgra);

// Where a picture of iw × ih lands in the content rectangle.
platform::gfx::RectF image_preview_rect(LayoutRect content, std::uint32_t iw, std::uint32_t ih, float zoom,
                                        float pan_x, float pan_y);

// "name  |  W x H  |  FORMAT  |  Z%".
std::string image_preview_info(const DocumentState& document, float zoom);

void draw_image_preview(EditorState& s, platform::gfx::RenderTarget& target, LayoutRect content);

}  // namespace kelvra
