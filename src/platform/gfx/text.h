#pragma once
// Text formats and layouts over Pango. The interface speaks UTF-8 text and
// UTF-16 positions and ranges (mapped to Pango's byte indices inside), sizes in
// DIPs. The designed families map to installed fonts: "Consolas" is a
// monospace family with a CJK and an emoji fallback.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/gfx/types.h"

namespace kelvra::platform::gfx {

inline constexpr std::uint32_t FONT_WEIGHT_NORMAL = 400;
inline constexpr std::uint32_t FONT_WEIGHT_SEMI_BOLD = 600;
inline constexpr std::uint32_t FONT_WEIGHT_BOLD = 700;
inline constexpr std::uint32_t FONT_STRETCH_NORMAL = 5;

enum class FontStyle : std::uint8_t { Normal = 0, Oblique = 1, Italic = 2 };
enum class TextAlignment : std::uint8_t { Leading = 0, Trailing = 1, Center = 2, Justified = 3 };
enum class ParagraphAlignment : std::uint8_t { Near = 0, Far = 1, Center = 2 };
enum class WordWrapping : std::uint8_t { Wrap = 0, NoWrap = 1 };
enum class TrimmingGranularity : std::uint8_t { None = 0, Character = 1, Word = 2 };

struct Trimming {
  TrimmingGranularity granularity = TrimmingGranularity::None;
  std::uint32_t delimiter = 0;
  std::uint32_t delimiter_count = 0;
};

// The ellipsis sign shown where trimmed text is cut.
struct TrimmingSign {};

// UTF-16 range.
struct TextRange {
  std::uint32_t start = 0;
  std::uint32_t length = 0;
};

struct TextFormatParams {
  std::string family = "Consolas";
  float size = 14.0f;  // DIPs
  std::uint32_t weight = FONT_WEIGHT_NORMAL;
  FontStyle style = FontStyle::Normal;
  std::uint32_t stretch = FONT_STRETCH_NORMAL;
  std::string locale = "zh-CN";
};

struct TextEngine;  // Pango state shared by a factory's formats and layouts

class TextFormat {
 public:
  TextFormat(std::shared_ptr<TextEngine> engine, TextFormatParams params);
  const TextFormatParams& params() const { return params_; }
  float font_size() const { return params_.size; }
  std::uint32_t font_weight() const { return params_.weight; }

  HResult set_text_alignment(TextAlignment a);
  HResult set_paragraph_alignment(ParagraphAlignment a);
  HResult set_word_wrapping(WordWrapping w);
  HResult set_trimming(const Trimming& t, std::shared_ptr<const TrimmingSign> sign);
  TextAlignment text_alignment() const { return text_alignment_; }
  ParagraphAlignment paragraph_alignment() const { return paragraph_alignment_; }
  WordWrapping word_wrapping() const { return word_wrapping_; }
  const Trimming& trimming() const { return trimming_; }
  bool has_trimming_sign() const { return sign_ != nullptr; }
  const std::shared_ptr<TextEngine>& engine() const { return engine_; }

 private:
  std::shared_ptr<TextEngine> engine_;
  TextFormatParams params_;
  TextAlignment text_alignment_ = TextAlignment::Leading;
  ParagraphAlignment paragraph_alignment_ = ParagraphAlignment::Near;
  WordWrapping word_wrapping_ = WordWrapping::Wrap;
  Trimming trimming_;
  std::shared_ptr<const TrimmingSign> sign_;
};

struct TextMetrics {
  float left = 0, top = 0;  // of the text inside the layout box (alignment offsets)
  float width = 0;          // widest line without its trailing white space
  float width_including_trailing_whitespace = 0;
  float height = 0;
  float layout_width = 0, layout_height = 0;
  std::uint32_t line_count = 0;
};

// Positions and lengths in UTF-16 units; coordinates relative to the layout box.
struct HitTestMetrics {
  std::uint32_t text_position = 0;
  std::uint32_t length = 0;
  float left = 0, top = 0, width = 0, height = 0;
  bool is_text = false;
};

struct HitTestPoint {
  bool is_trailing_hit = false;
  bool is_inside = false;
  HitTestMetrics metrics;
};

struct HitTestPosition {
  float point_x = 0, point_y = 0;
  HitTestMetrics metrics;
};

struct TextLayoutImpl;

class TextLayout {
 public:
  TextLayout(std::unique_ptr<TextLayoutImpl> impl);
  ~TextLayout();
  TextLayout(const TextLayout&) = delete;
  TextLayout& operator=(const TextLayout&) = delete;

  const std::string& text() const;  // UTF-8
  std::uint32_t text_length() const;  // UTF-16 units
  float max_width() const;
  float max_height() const;
  HResult set_max_width(float w);
  HResult set_max_height(float h);
  // Over a UTF-16 range; positions past the end are clamped.
  HResult set_font_weight(std::uint32_t weight, TextRange range);
  HResult set_font_style(FontStyle style, TextRange range);
  HResult set_font_size(float size, TextRange range);
  HResult set_underline(bool underline, TextRange range);
  // The colour the range is drawn in, in place of the drawing brush's.
  HResult set_drawing_effect(ColorF color, TextRange range);
  // Cuts text that overflows the box; with a sign the cut is marked "…".
  HResult set_trimming(const Trimming& t, std::shared_ptr<const TrimmingSign> sign);
  HResult set_word_wrapping(WordWrapping w);

  TextMetrics metrics() const;
  // The caret position before (or after, when trailing) the character at `pos`.
  HitTestPosition hit_test_text_position(std::uint32_t pos, bool trailing) const;
  HitTestPoint hit_test_point(float x, float y) const;
  // The boxes of a range: one per line it lies on, from the leading edge of
  // its first character there to the trailing edge of its last, as high as
  // a hit test of that first character says.
  std::vector<HitTestMetrics> hit_test_text_range(std::uint32_t pos, std::uint32_t length) const;

  TextLayoutImpl& impl() const { return *impl_; }

 private:
  std::unique_ptr<TextLayoutImpl> impl_;
};

// The text factory (one per window, used on its thread). Virtual so tests can
// count or refuse creations.
class TextFactory {
 public:
  virtual ~TextFactory() = default;
  virtual Result<std::shared_ptr<TextFormat>> create_text_format(const TextFormatParams& params);
  // max_width/max_height: the layout box in DIPs (FLT_MAX for unbounded).
  virtual Result<std::shared_ptr<TextLayout>> create_text_layout(std::string_view text,
                                                                 const TextFormat& format,
                                                                 float max_width, float max_height);
  virtual Result<std::shared_ptr<const TrimmingSign>> create_ellipsis_trimming_sign(const TextFormat& format);

 protected:
  TextFactory() = default;
  std::shared_ptr<TextEngine> engine_;
  friend Result<std::shared_ptr<TextFactory>> create_text_factory();
};

// A factory with its own font map; fails when no font can be found.
Result<std::shared_ptr<TextFactory>> create_text_factory();

// Starts reading the font configuration and the font caches on a thread of
// its own, so that it runs while the window is made and the first text laid
// out finds it done. Call once, early; what it does is done at most once.
void begin_font_setup();

// The installed families, in fallback order, that stand for a designed family.
std::string map_font_family(std::string_view designed);

}  // namespace kelvra::platform::gfx
