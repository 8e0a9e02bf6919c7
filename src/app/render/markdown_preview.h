#pragma once
// The Markdown preview of the active document and the span painter it uses.
#include <span>

#include "app/render/markdown_blocks.h"
#include "app/window_layout.h"
#include "platform/gfx/render_target.h"

namespace kelvra {

struct EditorState;

// A block lays out at most this many bytes of text; longer text ends in "…".
inline constexpr std::size_t kMarkdownBlockLayoutLimit = 64 * 1024;

// The spans as one paragraph wrapped at `width`, bold and italic ranges
// applied, centred vertically in (y, y + height).
void draw_markdown_spans(EditorState& s, platform::gfx::RenderTarget& target, std::span<const MarkdownSpan> spans,
                         float x, float y, float width, float height);

void draw_markdown_preview(EditorState& s, platform::gfx::RenderTarget& target, LayoutRect content);

}  // namespace kelvra
