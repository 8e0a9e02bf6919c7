/*
 * Hands out shared drawing resources, with presets made ahead and the rest on first request.
 * get_brush and get_text_format reduce a request to a small key, scan the presets, then a map, and
 * at last ask the target or factory; a map at its limit is emptied before it takes another entry.
 * Layouts are keyed by text and kept in two generations, so those in recent use outlive a flush.
 * The width helpers bypass the caches but build formats through create_text_format, so measured
 * and cached text share one family. The editor font setters remake the format and its cell and
 * line sizes together.
 */
#include "render/brush_cache.h"

#include <algorithm>
#include <cmath>

#include "base/hash.h"
#include "base/text.h"

namespace kelvra {

namespace {
constexpr float kMaxFloat = 3.4028235e38f;

Error no_object() { return Error("绘图对象创建失败 " + gfx::format_hresult(gfx::E_POINTER), static_cast<int>(gfx::E_POINTER)); }

// Turns a colour component into 0..255: 0.5 gives 127.5 and so 128. The negated test sends NaN to
// 0 along with negatives, and the upper test keeps the cast in range.
std::uint32_t component(float v) {
  const float r = std::round(v * 255.0f);  // half away from zero
  if (!(r > 0)) return 0;
  return r >= 255.0f ? 255u : static_cast<std::uint32_t>(r);
}
}  // namespace

// ---------------------------------------------------------------- brushes

std::uint32_t brush_key(gfx::ColorF c) {
  // Entry 0 of the presets gives bytes 251, 254, 253, 235 and so the key 0xFBFEFDEB. Colours that
  // round to the same four bytes share one brush, the first one made.
  return component(c.r) << 24 | component(c.g) << 16 | component(c.b) << 8 | component(c.a);
}

const std::array<gfx::ColorF, 16>& preset_brush_colors() {
  // Four entries repeat one RGB value with alphas 0.9, 0.82, 0.72 and 0.88, so they stay apart
  // only because alpha is part of the key.
  static const std::array<gfx::ColorF, 16> colors{{
      {0.985f, 0.998f, 0.992f, 0.92f}, {0.845f, 0.94f, 0.895f, 0.8f},  {0.36f, 0.44f, 0.4f, 1.0f},
      {0.965f, 0.988f, 0.977f, 0.9f},  {0.6f, 0.83f, 0.72f, 0.55f},    {0.07f, 0.45f, 0.33f, 1.0f},
      {0.965f, 0.988f, 0.977f, 0.82f}, {0.87f, 0.958f, 0.92f, 0.88f},  {1.0f, 1.0f, 1.0f, 0.96f},
      {0.965f, 0.988f, 0.977f, 0.72f}, {0.1f, 0.16f, 0.13f, 1.0f},     {0.895f, 0.963f, 0.93f, 0.88f},
      {0.965f, 0.988f, 0.977f, 0.88f}, {0.6f, 0.83f, 0.72f, 0.75f},    {0.05f, 0.2f, 0.15f, 0.12f},
      {0.6f, 0.83f, 0.72f, 0.45f},
  }};
  return colors;
}

void preload_brushes(BrushCache& cache, gfx::RenderTarget& target, std::span<const gfx::ColorF> colors) {
  cache.presets.clear();
  for (const auto& c : colors) {
    const std::uint32_t key = brush_key(c);
    bool seen = false;
    // Duplicates are judged by key, not by float value, so the first of two nearly equal colours
    // wins.
    for (const auto& p : cache.presets) seen = seen || p.first == key;
    if (seen) continue;
    auto brush = target.create_solid_color_brush(c);
    // A colour left out here is not lost: get_brush misses it in the presets and tries again,
    // caching the result in the map.
    if (brush && *brush) cache.presets.emplace_back(key, std::move(*brush));
  }
}

Result<std::shared_ptr<gfx::Brush>> get_brush(BrushCache& cache, gfx::RenderTarget& target, gfx::ColorF color) {
  const std::uint32_t key = brush_key(color);
  for (const auto& p : cache.presets)
    if (p.first == key) return p.second;
  if (auto it = cache.map.find(key); it != cache.map.end()) return it->second;
  // The flush comes before the insertion, so the 65th distinct colour leaves a map of one entry.
  // Brushes already handed out live on through the callers' shared_ptr.
  if (cache.map.size() >= kBrushMapLimit) cache.map.clear();
  auto brush = target.create_solid_color_brush(color);
  if (!brush) return std::unexpected(brush.error());
  // A call can succeed and still carry a null pointer. Turning that into an error lets callers
  // such as fill_rect_color dereference twice after a single check.
  if (!*brush) return std::unexpected(no_object());
  cache.map[key] = *brush;
  return *brush;
}

Result<void> fill_rect_color(gfx::RenderTarget& target, BrushCache& cache, gfx::RectF rect, gfx::ColorF color,
                             float thickness) {
  auto brush = get_brush(cache, target, color);
  if (!brush) return std::unexpected(brush.error());
  // With rect.bottom at 30 and a thickness of 1 the band runs from 30 to 31; rect.top plays no
  // part.
  target.fill_rectangle({rect.left, rect.bottom, rect.right, rect.bottom + thickness}, **brush);
  return {};
}

// ----------------------------------------------------------- text formats

std::uint32_t size_tenths(float size) {
  const float v = size * 10.0f;
  if (!(v > 0)) return 0;
  // The float literal rounds up to 2^32, the first value that would not fit, so the cast below
  // stays defined. Truncation makes 12.04 and 12.0 both 120.
  if (v >= 4294967295.0f) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

std::size_t TextFormatKeyHash::operator()(const TextFormatKey& k) const noexcept {
  // The fields are packed side by side without overlap: size 12.0 at weight 400 gives 120 << 32 |
  // 400, and alignments 0 and 2 with the ellipsis flag give 2 << 8 | 1 = 513. Equality compares
  // the fields themselves, so a hash collision costs time but cannot mix up formats.
  const std::uint64_t a = std::uint64_t{k.size_tenths} << 32 | k.weight;
  const std::uint64_t b = std::uint64_t{k.text_alignment} << 16 | std::uint64_t{k.paragraph_alignment} << 8 | k.ellipsis;
  return static_cast<std::size_t>(a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull));
}

Result<std::shared_ptr<gfx::TextFormat>> create_text_format(gfx::TextFactory& factory, float size, std::uint32_t weight,
                                                            std::uint8_t ta, std::uint8_t pa) {
  gfx::TextFormatParams params;
  params.family = "Consolas";
  params.size = size;
  params.weight = weight;
  params.style = gfx::FontStyle::Normal;
  params.stretch = gfx::FONT_STRETCH_NORMAL;
  params.locale = "zh-CN";
  auto format = factory.create_text_format(params);
  if (!format) return std::unexpected(format.error());
  // On success the pointer is never null, which the callers rely on when they dereference it.
  if (!*format) return std::unexpected(no_object());
  // A setter that fails leaves the default alignment; the format is still usable.
  (void)(*format)->set_text_alignment(static_cast<gfx::TextAlignment>(ta));
  (void)(*format)->set_paragraph_alignment(static_cast<gfx::ParagraphAlignment>(pa));
  return format;
}

Result<std::shared_ptr<gfx::TextFormat>> get_text_format(TextFormatCache& cache, float size, std::uint32_t weight,
                                                         std::uint8_t ta, std::uint8_t pa) {
  // The closing 0 keeps these entries apart from those of ellipsis_text_format, which live in the
  // same map with a 1. The format is made at the exact size of the first request, and later sizes
  // in the same tenth reuse it.
  const TextFormatKey key{size_tenths(size), weight, ta, pa, 0};
  for (const auto& p : cache.presets)
    if (p.first == key) return p.second;
  if (auto it = cache.map.find(key); it != cache.map.end()) return it->second;
  if (cache.map.size() >= kTextFormatMapLimit) cache.map.clear();
  // Tested after the lookups, so formats already cached are served even without a factory.
  if (!cache.factory) return std::unexpected(no_object());
  auto format = create_text_format(*cache.factory, size, weight, ta, pa);
  if (!format) return format;
  cache.map[key] = *format;
  return format;
}

void reset_text_format_presets(TextFormatCache& cache, float size) {
  // Cleared before the factory test: without a factory the preset list ends up empty, and formats
  // of the former size are not found there. The map keeps its entries, whose keys carry their own
  // size.
  cache.presets.clear();
  if (!cache.factory) return;
  const std::pair<std::uint8_t, std::uint8_t> aligns[] = {{0, 0}, {1, 0}, {2, 2}};
  for (auto [ta, pa] : aligns) {
    auto format = create_text_format(*cache.factory, size, 400, ta, pa);
    if (format) cache.presets.emplace_back(TextFormatKey{size_tenths(size), 400, ta, pa, 0}, std::move(*format));
  }
}

Result<std::shared_ptr<gfx::TextFormat>> ellipsis_text_format(TextFormatCache& cache, std::uint32_t weight) {
  // The key must match the arguments given to create_text_format below: 120 is 12.0 in tenths,
  // followed by the weight and alignments 0 and 2. The presets are not scanned because they all
  // carry ellipsis 0.
  const TextFormatKey key{120, weight, 0, 2, 1};
  if (auto it = cache.map.find(key); it != cache.map.end()) return it->second;
  if (cache.map.size() >= kTextFormatMapLimit) cache.map.clear();
  if (!cache.factory) return std::unexpected(no_object());
  auto format = create_text_format(*cache.factory, 12.0f, weight, 0, 2);
  if (!format) return format;
  // Failures of the three settings leave a plain format, still cached and used.
  (void)(*format)->set_word_wrapping(gfx::WordWrapping::NoWrap);
  if (auto sign = cache.factory->create_ellipsis_trimming_sign(**format); sign && *sign)
    (void)(*format)->set_trimming({gfx::TrimmingGranularity::Character, 0, 0}, *sign);
  cache.map[key] = *format;
  return format;
}

// ----------------------------------------------------------- text layouts

std::size_t StringHash::operator()(std::string_view s) const noexcept { return static_cast<std::size_t>(fnv1a64(s)); }

Result<std::shared_ptr<gfx::TextLayout>> get_text_layout(TextLayoutCache& cache, std::string_view text,
                                                         const gfx::TextFormat& format, float max_height, float size_key) {
  // The stored key is not updated by a small difference, so slow drift adds up: from 14.0, a
  // request at 14.008 keeps the layouts and one at 14.016 empties them. format and max_height
  // matter only when a layout is made, so a caller that changes either must change size_key too.
  if (std::fabs(cache.size_key - size_key) > 0.01f) {
    cache.current.clear();
    cache.previous.clear();
    cache.size_key = size_key;
  } else {
    if (auto it = cache.current.find(text); it != cache.current.end()) return it->second;
    if (auto it = cache.previous.find(text); it != cache.previous.end()) {
      // The entry is taken out before it is inserted again, because insert_text_layout may replace
      // the whole previous generation. Promotion is what keeps a text in use from being dropped
      // with its old generation.
      auto node = cache.previous.extract(it);
      auto layout = node.mapped();
      insert_text_layout(cache, std::move(node.key()), layout);
      return layout;
    }
  }
  if (!cache.factory) return std::unexpected(no_object());
  // The width is practically unlimited, so it does not force a line break.
  auto layout = cache.factory->create_text_layout(text, format, kMaxFloat, max_height);
  if (!layout) return std::unexpected(layout.error());
  if (!*layout) return std::unexpected(no_object());
  insert_text_layout(cache, std::string(text), *layout);
  return layout;
}

void insert_text_layout(TextLayoutCache& cache, std::string text, std::shared_ptr<gfx::TextLayout> layout) {
  // The limit is held to 256..8192 whatever the field says: 100 acts as 256 and 20000 as 8192.
  // When the current map is full, the older generation is dropped and the current one takes its
  // place, so at most two are held.
  if (cache.current.size() >= std::clamp(cache.generation_limit, kLayoutGenerationSize, kLayoutGenerationMax)) {
    cache.previous = std::move(cache.current);
    // A moved-from map is valid but of unspecified content, so it is replaced by an empty one.
    cache.current = LayoutMap{};
  }
  cache.current.insert_or_assign(std::move(text), std::move(layout));
}

Result<std::shared_ptr<gfx::TextLayout>> create_trimmed_text_layout(gfx::TextFactory& factory, std::string_view text,
                                                                    const gfx::TextFormat& format, float max_width,
                                                                    float max_height) {
  auto layout = factory.create_text_layout(text, format, max_width, max_height);
  if (!layout) return layout;
  if (!*layout) return std::unexpected(no_object());
  // One line, whatever the format says: a name never spills onto the row below.
  (*layout)->set_word_wrapping(gfx::WordWrapping::NoWrap);
  // The null sign means that no mark is drawn at the cut. A failure here is returned to the
  // caller, whereas ellipsis_text_format carries on without trimming.
  const gfx::HResult hr = (*layout)->set_trimming({gfx::TrimmingGranularity::Character, 0, 0}, nullptr);
  if (gfx::failed(hr)) return std::unexpected(Error("文本裁剪设置失败 " + gfx::format_hresult(hr), static_cast<int>(hr)));
  return layout;
}

// -------------------------------------------------------------- measuring

std::optional<float> measure_text_width(gfx::TextFactory& factory, std::string_view text, float size,
                                        std::uint32_t weight) {
  auto format = create_text_format(factory, size, weight, 0, 0);
  if (!format) return std::nullopt;
  auto layout = factory.create_text_layout(text, **format, 10000.0f, 1000.0f);
  if (!layout || !*layout) return std::nullopt;
  // Trailing spaces count, so a prefix that ends in a space is not measured too short by
  // fit_text_ellipsis.
  return (*layout)->metrics().width_including_trailing_whitespace;
}

std::optional<float> text_position_x(gfx::TextFactory& factory, std::string_view text, std::uint32_t position) {
  auto format = create_text_format(factory, 11.0f, 400, 0, 0);
  if (!format) return std::nullopt;
  auto layout = factory.create_text_layout(text, **format, 10000.0f, 1000.0f);
  if (!layout || !*layout) return std::nullopt;
  // A position past the end is pulled back to the end: 9 in a text of length 5 asks for 5.
  const std::uint32_t pos = std::min(position, (*layout)->text_length());
  return (*layout)->hit_test_text_position(pos, false).point_x;
}

Result<float> measure_glyph_advance(gfx::TextFactory& factory, const gfx::TextFormat& format) {
  // One letter is enough for a cell width because the editor family is fixed-pitch.
  auto layout = factory.create_text_layout("W", format, kMaxFloat, kMaxFloat);
  if (!layout) return std::unexpected(layout.error());
  if (!*layout) return std::unexpected(no_object());
  return (*layout)->metrics().width;
}

std::string fit_text_ellipsis(gfx::TextFactory& factory, std::string_view text, float size, std::uint32_t weight,
                              float max_width) {
  static constexpr std::string_view kEllipsis = "\u2026";
  if (text.empty()) return {};
  if (max_width <= 0) return std::string(kEllipsis);
  if (auto w = measure_text_width(factory, text, size, weight); w && *w <= max_width) return std::string(text);
  // When measuring fails, a character is taken as 0.62 of the size, here and in the search below.
  const float e = measure_text_width(factory, kEllipsis, size, weight).value_or(size * 0.62f);
  const float budget = max_width - e;
  if (budget <= 0) return std::string(kEllipsis);
  // The search cuts between code points, so a multi-byte UTF-8 sequence is never split.
  const std::u32string chars = utf8_to_chars(text);
  std::size_t lo = 0, hi = chars.size();
  // Binary search for the longest prefix within budget, relying on width not shrinking as text
  // grows. With estimated widths at size 10, ten characters and max_width 40, the budget is 33.8;
  // the probes 5, 8 and 6 measure 31, 49.6 and 37.2, which leaves 5.
  while (lo < hi) {
    // Rounding up guarantees progress: with lo 3 and hi 4, rounding down would probe 3 again for
    // ever.
    const std::size_t mid = (lo + hi + 1) / 2;
    const std::string prefix = chars_to_string(std::u32string_view(chars).substr(0, mid));
    const float w = measure_text_width(factory, prefix, size, weight).value_or(size * static_cast<float>(mid) * 0.62f);
    if (w <= budget)
      lo = mid;
    else
      hi = mid - 1;
  }
  return chars_to_string(std::u32string_view(chars).substr(0, lo)) + std::string(kEllipsis);
}

// ------------------------------------------------------------ editor font

namespace {
void remake_editor_format(EditorFontMetrics& m) {
  if (m.factory) {
    // The old format stays in use when the new one cannot be made.
    if (auto f = create_text_format(*m.factory, m.size * m.scale, 400, 0, 0)) m.format = std::move(*f);
    auto advance = m.format ? measure_glyph_advance(*m.factory, *m.format) : Result<float>(std::unexpected(no_object()));
    // The format is made at size × scale, so a measured advance already includes the scale; only
    // the estimate has to multiply by it. Size 14 at scale 1 gives 8.4.
    m.cell_width = advance ? *advance : m.size * 0.6f * m.scale;
  } else {
    m.cell_width = m.size * 0.6f * m.scale;
  }
  m.line_height = m.size * 1.5f * m.scale;
}
}  // namespace

Result<EditorFontMetrics> new_editor_font_metrics(std::shared_ptr<gfx::TextFactory> factory) {
  EditorFontMetrics m;
  m.factory = std::move(factory);
  if (!m.factory) return std::unexpected(no_object());
  auto format = create_text_format(*m.factory, m.size, 400, 0, 0);
  // Unlike a later remake, the first format has no predecessor to fall back on, so failure here is
  // an error. That is what keeps format present from then on.
  if (!format) return std::unexpected(format.error());
  m.format = std::move(*format);
  auto advance = measure_glyph_advance(*m.factory, *m.format);
  m.cell_width = advance ? *advance : 8.4f;
  m.line_height = m.size * m.scale * 1.5f;
  return m;
}

void set_font_scale(EditorFontMetrics& m, float scale) {
  // NaN would pass the comparison below as a change and spread into every derived size.
  if (std::isnan(scale)) return;
  if (std::fabs(m.scale - scale) < 0.01f) return;
  m.scale = scale;
  remake_editor_format(m);
}

void set_font_size(EditorFontMetrics& m, float size) {
  if (std::isnan(size)) return;
  // Clamping comes before the comparison, so asking for 90 while at 72 changes nothing and remakes
  // no format.
  const float clamped = std::clamp(size, 8.0f, 72.0f);
  if (std::fabs(m.size - clamped) < 0.01f) return;
  m.size = clamped;
  remake_editor_format(m);
}

}  // namespace kelvra
