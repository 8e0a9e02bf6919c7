#pragma once
// The per-window drawing caches: solid brushes (sixteen presets plus a map
// flushed whole at 64), text formats (three presets plus a map flushed at 64),
// text layouts (two generations of 256), the measuring helpers and the editor
// font state. Everything runs on the window's thread; a lookup hands the
// caller its own reference (a shared_ptr) while the cache keeps its own.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/gfx/render_target.h"
#include "platform/gfx/text.h"

namespace kelvra {

namespace gfx = platform::gfx;

// ---------------------------------------------------------------- brushes

// R << 24 | G << 16 | B << 8 | A, each component × 255 rounded half away from
// zero and saturated to a byte.
std::uint32_t brush_key(gfx::ColorF color);

struct BrushCache {
  std::vector<std::pair<std::uint32_t, std::shared_ptr<gfx::Brush>>> presets;  // scanned first
  std::unordered_map<std::uint32_t, std::shared_ptr<gfx::Brush>> map;

  BrushCache() { presets.reserve(16); }
};

inline constexpr std::size_t kBrushMapLimit = 64;

// Entries 0 to 15 of the window's colour table: the preset brushes.
const std::array<gfx::ColorF, 16>& preset_brush_colors();

// Replaces the presets with brushes of `colors` on `target` (one per distinct
// key; a colour whose brush cannot be made is skipped). The map is untouched.
void preload_brushes(BrushCache& cache, gfx::RenderTarget& target, std::span<const gfx::ColorF> colors);

// The brush of `color`: a preset, a map entry, or a new brush cached in the map.
Result<std::shared_ptr<gfx::Brush>> get_brush(BrushCache& cache, gfx::RenderTarget& target, gfx::ColorF color);

// Fills the band `thickness` high directly under rect (left, top, right, bottom).
Result<void> fill_rect_color(gfx::RenderTarget& target, BrushCache& cache, gfx::RectF rect, gfx::ColorF color,
                             float thickness);

// ----------------------------------------------------------- text formats

struct TextFormatKey {
  std::uint32_t size_tenths = 0;  // size × 10, truncated and saturated (negative or NaN: 0)
  std::uint32_t weight = 400;
  std::uint8_t text_alignment = 0;       // 0 leading, 1 trailing, 2 centre
  std::uint8_t paragraph_alignment = 0;  // 0 near, 2 centre
  std::uint8_t ellipsis = 0;             // 1 for the single-line ellipsis formats
  friend bool operator==(const TextFormatKey&, const TextFormatKey&) = default;
};

std::uint32_t size_tenths(float size);

struct TextFormatKeyHash {
  std::size_t operator()(const TextFormatKey& k) const noexcept;
};

struct TextFormatCache {
  std::vector<std::pair<TextFormatKey, std::shared_ptr<gfx::TextFormat>>> presets;
  std::shared_ptr<gfx::TextFactory> factory;
  std::unordered_map<TextFormatKey, std::shared_ptr<gfx::TextFormat>, TextFormatKeyHash> map;

  TextFormatCache() { presets.reserve(8); }
};

inline constexpr std::size_t kTextFormatMapLimit = 64;

// A new, uncached format of the editor family at `size` DIPs; a failing
// alignment setter is ignored.
Result<std::shared_ptr<gfx::TextFormat>> create_text_format(gfx::TextFactory& factory, float size, std::uint32_t weight,
                                                            std::uint8_t text_alignment, std::uint8_t paragraph_alignment);

// A preset, a map entry, or a new format cached in the map.
Result<std::shared_ptr<gfx::TextFormat>> get_text_format(TextFormatCache& cache, float size, std::uint32_t weight,
                                                         std::uint8_t text_alignment, std::uint8_t paragraph_alignment);

// Remakes the three presets at `size`, weight 400: leading/near,
// trailing/near, centre/centre (one that fails is left out).
void reset_text_format_presets(TextFormatCache& cache, float size);

// The 12-DIP single-line format that ends cut text with "…".
Result<std::shared_ptr<gfx::TextFormat>> ellipsis_text_format(TextFormatCache& cache, std::uint32_t weight);

// ----------------------------------------------------------- text layouts

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept;
};
using LayoutMap = std::unordered_map<std::string, std::shared_ptr<gfx::TextLayout>, StringHash, std::equal_to<>>;

struct TextLayoutCache {
  std::shared_ptr<gfx::TextFactory> factory;
  LayoutMap current;
  LayoutMap previous;   // the retired generation
  float size_key = 0.0f;
  // A generation holds at least this many; a renderer that draws more
  // layouts in one frame raises it so its frames do not evict each other.
  std::size_t generation_limit = 256;
};

inline constexpr std::size_t kLayoutGenerationSize = 256;
inline constexpr std::size_t kLayoutGenerationMax = 8192;

// The cached layout of `text` (the key is the text alone; a size_key that
// differs by more than 0.01 empties both generations first).
Result<std::shared_ptr<gfx::TextLayout>> get_text_layout(TextLayoutCache& cache, std::string_view text,
                                                         const gfx::TextFormat& format, float max_height, float size_key);

// Inserts into the current generation, retiring it first when it is full.
void insert_text_layout(TextLayoutCache& cache, std::string text, std::shared_ptr<gfx::TextLayout> layout);

// A new, uncached one-line layout in the box, cut at the box edge without a mark.
Result<std::shared_ptr<gfx::TextLayout>> create_trimmed_text_layout(gfx::TextFactory& factory, std::string_view text,
                                                                    const gfx::TextFormat& format, float max_width,
                                                                    float max_height);

// -------------------------------------------------------------- measuring

// Width with trailing white space, with a fresh format; none on failure.
std::optional<float> measure_text_width(gfx::TextFactory& factory, std::string_view text, float size,
                                        std::uint32_t weight);
// x of UTF-16 position `position` in 11-DIP text; none on failure.
std::optional<float> text_position_x(gfx::TextFactory& factory, std::string_view text, std::uint32_t position);
// Advance of "W" in `format`.
Result<float> measure_glyph_advance(gfx::TextFactory& factory, const gfx::TextFormat& format);
// The longest prefix of `text` that fits `max_width` with "…" after it (the text
// itself when it fits).
std::string fit_text_ellipsis(gfx::TextFactory& factory, std::string_view text, float size, std::uint32_t weight,
                              float max_width);

// ------------------------------------------------------------ editor font

struct EditorFontMetrics {
  std::shared_ptr<gfx::TextFactory> factory;
  std::shared_ptr<gfx::TextFormat> format;  // always present
  float size = 14.0f;          // 8..72
  float line_height = 21.0f;   // size × scale × 1.5
  float cell_width = 8.4f;     // advance of "W"
  float scale = 1.0f;
};

// The editor font at 14 DIPs and scale 1 (cell width 8.4 when unmeasurable).
Result<EditorFontMetrics> new_editor_font_metrics(std::shared_ptr<gfx::TextFactory> factory);
void set_font_scale(EditorFontMetrics& metrics, float scale);
void set_font_size(EditorFontMetrics& metrics, float size);

}  // namespace kelvra
