/*
 * Lays out and measures text with Pango, taking and giving positions in UTF-16 units while Pango
 * works on UTF-8 bytes. The factory shares one engine, which holds the font map and context.
 * make_text_layout copies the text and the format's settings into a TextLayoutImpl, so later
 * changes to the format leave that layout alone. Setters on a layout store a value and call apply.
 * Measuring and hit tests first go through settle, which rebuilds the Pango layout when dirty is
 * set and works out the offsets that place the text in its box.
 */
#include "platform/gfx/text.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

#include "base/panic.h"
#include "base/text.h"
#include "platform/gfx/text_internal.h"

namespace kelvra::platform::gfx {

namespace {
// Pango counts in 1/1024 of a unit. As a double this keeps fractions when dividing, and a side
// that passes bounded comes to less than 1.024e9, which fits an int.
constexpr double kPs = PANGO_SCALE;

// A box side that Pango can express; FLT_MAX and friends mean unbounded.
bool bounded(float v) { return std::isfinite(v) && v >= 0 && v < 1.0e6f; }

Error hr_error(HResult hr, const char* what) {
  return Error(std::string(what) + " " + format_hresult(hr), static_cast<int>(hr));
}

// The caller frees the result. The size is set as absolute, so Pango does not take it as points to
// be scaled by the context's resolution.
PangoFontDescription* font_description(const TextFormatParams& p) {
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, map_font_family(p.family).c_str());
  pango_font_description_set_absolute_size(d, p.size * kPs);
  pango_font_description_set_weight(d, static_cast<PangoWeight>(p.weight));
  pango_font_description_set_style(d, p.style == FontStyle::Italic    ? PANGO_STYLE_ITALIC
                                      : p.style == FontStyle::Oblique ? PANGO_STYLE_OBLIQUE
                                                                      : PANGO_STYLE_NORMAL);
  // Stretch counts from 1 here and from 0 in Pango: 5 becomes 4, PANGO_STRETCH_NORMAL. A 0 becomes
  // -1 and is also taken as normal, and anything over 9 ends as 8, the widest.
  const int stretch = static_cast<int>(p.stretch) - 1;
  pango_font_description_set_stretch(d, static_cast<PangoStretch>(stretch < 0 ? 4 : stretch > 8 ? 8 : stretch));
  return d;
}

// The x (Pango units, from the line's start) of the leading or trailing
// edge of the character at byte `index`, found in the run that holds it:
// Pango's own index-to-x counts characters from the text's start, which made
// measuring a long text quadratic in its length.
int line_index_x(const PangoLayoutLine* line, const char* base, int index, bool trailing) {
  // Adds up the widths of the runs before the one that holds the byte. With runs 3000 and 2000
  // wide and the edge 500 into the second, the result is 3500. An index in no run gives the full
  // width of the line.
  int x = 0;
  for (GSList* r = line->runs; r; r = r->next) {
    const auto* run = static_cast<PangoLayoutRun*>(r->data);
    const PangoItem* item = run->item;
    if (index >= item->offset && index < item->offset + item->length) {
      int within = 0;
      pango_glyph_string_index_to_x(run->glyphs, const_cast<char*>(base + item->offset), item->length,
                                    const_cast<PangoAnalysis*>(&item->analysis), index - item->offset, trailing,
                                    &within);
      return x + within;
    }
    x += pango_glyph_string_get_width(run->glyphs);
  }
  return x;
}

// The trailing edge of the line's last character that is not white space;
// none for a blank line. Linear in the line.
std::optional<int> line_ink_end(const PangoLayoutLine* line, const char* base) {
  // Steps back one character at a time from the line's end. For "ab  " it passes two spaces and
  // returns the trailing edge of b. White space at the front stays counted.
  int end = line->start_index + line->length;
  while (end > line->start_index) {
    const char* prev = g_utf8_find_prev_char(base + line->start_index, base + end);
    if (!prev) break;
    if (!g_unichar_isspace(g_utf8_get_char(prev))) return line_index_x(line, base, static_cast<int>(prev - base), true);
    end = static_cast<int>(prev - base);
  }
  return std::nullopt;
}

// The end is summed as size_t, so a start plus a very large length does not wrap round to a small
// value.
std::pair<guint, guint> byte_range(const TextLayoutImpl& impl, TextRange r) {
  const std::size_t s = impl.to_utf8(r.start);
  const std::size_t e = impl.to_utf8(std::size_t{r.start} + r.length);
  return {static_cast<guint>(s), static_cast<guint>(e)};
}
}  // namespace

// Turns the family a design asks for into a Pango fallback list. Names match exactly, case
// included. A name not listed goes first with the sans list behind it: "Arial" gives "Arial,DejaVu
// Sans,WenQuanYi Micro Hei".
std::string map_font_family(std::string_view designed) {
  // Latin first, then CJK: Pango falls back along the list per character.
  // Emoji reach the colour emoji font through fontconfig's own fallback;
  // naming it here would make Pango give it digits and other characters that
  // have an emoji form, which then show with emoji-wide gaps.
  static const std::string mono = "DejaVu Sans Mono,WenQuanYi Micro Hei Mono,WenQuanYi Micro Hei";
  static const std::string sans = "DejaVu Sans,WenQuanYi Micro Hei";
  if (designed == "Consolas" || designed == "Cascadia Code" || designed == "Cascadia Mono" ||
      designed == "Courier New" || designed == "monospace")
    return mono;
  if (designed == "Segoe UI" || designed == "Microsoft YaHei" || designed == "Microsoft YaHei UI" ||
      designed == "Segoe UI Emoji" || designed == "sans-serif" || designed.empty())
    return sans;
  return std::string(designed) + "," + sans;
}

TextEngine::~TextEngine() {
  if (context) g_object_unref(context);
  if (font_map) g_object_unref(font_map);
}

TextLayoutImpl::~TextLayoutImpl() {
  if (ranges) pango_attr_list_unref(ranges);
  if (layout) g_object_unref(layout);
}

// Brings the Pango layout in line with the stored settings, and does nothing while dirty is unset,
// so queries can call it each time. The cached boxes are dropped first, as a LineBox holds a line
// pointer borrowed from the layout, which the changes below make stale.
void TextLayoutImpl::settle() {
  if (!dirty) return;
  dirty = false;
  boxes_ready = false;
  line_boxes.clear();
  run_boxes.clear();
  PangoFontDescription* desc = font_description(params);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);

  PangoAttrList* attrs = pango_attr_list_new();
  PangoAttribute* lang = pango_attr_language_new(pango_language_from_string(params.locale.c_str()));
  pango_attr_list_insert(attrs, lang);
  if (ranges) {
    GSList* list = pango_attr_list_get_attributes(ranges);
    // pango_attr_list_get_attributes hands out copies and attrs takes each one over, so only the
    // list cells are freed below. ranges itself stays whole for the next rebuild.
    for (GSList* l = list; l; l = l->next) pango_attr_list_insert(attrs, static_cast<PangoAttribute*>(l->data));
    g_slist_free(list);
  }
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);

  const bool trims = trimming.granularity != TrimmingGranularity::None;
  const bool wrap = wrapping == WordWrapping::Wrap;
  const bool w_ok = bounded(max_width), h_ok = bounded(max_height);
  // Back to unlimited first: limits from an earlier settle would otherwise stay on after trimming
  // or wrapping is turned off.
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
  pango_layout_set_height(layout, -1);
  pango_layout_set_width(layout, -1);
  if (wrap && w_ok) {
    pango_layout_set_width(layout, static_cast<int>(max_width * kPs));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  }
  // An ellipsis needs a width to run out of, so a box of unbounded width is not trimmed. Unwrapped
  // text keeps the height of -1, with which Pango ellipsizes each paragraph on a single line.
  if (trims && sign && w_ok) {
    pango_layout_set_width(layout, static_cast<int>(max_width * kPs));
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    if (wrap && h_ok) pango_layout_set_height(layout, static_cast<int>(max_height * kPs));
  }
  // Trimming without a sign sets no ellipsis; the flag records that the box should cut the text
  // instead.
  clip_to_box = trims && !sign;

  PangoAlignment align = PANGO_ALIGN_LEFT;
  if (text_alignment == TextAlignment::Trailing) align = PANGO_ALIGN_RIGHT;
  if (text_alignment == TextAlignment::Center) align = PANGO_ALIGN_CENTER;
  pango_layout_set_alignment(layout, align);
  pango_layout_set_justify(layout, text_alignment == TextAlignment::Justified);

  PangoRectangle log;
  pango_layout_get_extents(layout, nullptr, &log);
  offset_x = 0;
  // Pango aligns to the width it was given. Text that is neither wrapped nor ellipsized has none,
  // so the box's spare room is shared out here: text 80 wide in a box of 200 gets 0 for leading,
  // 60 for centred and 120 for trailing. Text wider than the box gets a negative offset when
  // centred or trailing.
  if (pango_layout_get_width(layout) < 0 && w_ok) {
    const float factor = text_alignment == TextAlignment::Trailing ? 1.0f
                         : text_alignment == TextAlignment::Center ? 0.5f
                                                                   : 0.0f;
    offset_x = static_cast<float>((max_width - log.width / kPs) * factor);
  }
  offset_y = 0;
  // The vertical place is worked out the same way: a height of 16 in a box of 40 gives 12 centred
  // and 24 at the far edge. An unbounded height keeps the text at the top.
  if (h_ok) {
    const float factor = paragraph_alignment == ParagraphAlignment::Far      ? 1.0f
                         : paragraph_alignment == ParagraphAlignment::Center ? 0.5f
                                                                             : 0.0f;
    offset_y = static_cast<float>((max_height - log.height / kPs) * factor);
  }
}

// Walks the layout once and keeps the run boxes in one flat list, where each line marks its part
// with first_run and run_count. Further calls return early until settle clears boxes_ready.
void TextLayoutImpl::gather_boxes() {
  settle();
  if (boxes_ready) return;
  boxes_ready = true;
  PangoLayoutIter* it = pango_layout_get_iter(layout);
  do {
    LineBox lb;
    lb.line = pango_layout_iter_get_line_readonly(it);
    pango_layout_iter_get_line_extents(it, nullptr, &lb.logical);
    lb.first_run = run_boxes.size();
    // The line's runs; a run of none marks its end.
    for (const PangoLayoutRun* run; (run = pango_layout_iter_get_run_readonly(it));) {
      RunBox rb{run->item->offset, run->item->length, {}};
      pango_layout_iter_get_run_extents(it, nullptr, &rb.logical);
      run_boxes.push_back(rb);
      if (!pango_layout_iter_next_run(it)) break;
    }
    lb.run_count = run_boxes.size() - lb.first_run;
    line_boxes.push_back(lb);
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
}

TextFormat::TextFormat(std::shared_ptr<TextEngine> engine, TextFormatParams params)
    : engine_(std::move(engine)), params_(std::move(params)) {}

// Only stored here: make_text_layout reads it, so layouts already made do not change. A value
// above 3 is refused and the old alignment stays.
HResult TextFormat::set_text_alignment(TextAlignment a) {
  if (static_cast<int>(a) > 3) return E_INVALIDARG;
  text_alignment_ = a;
  return S_OK;
}
HResult TextFormat::set_paragraph_alignment(ParagraphAlignment a) {
  if (static_cast<int>(a) > 2) return E_INVALIDARG;
  paragraph_alignment_ = a;
  return S_OK;
}
HResult TextFormat::set_word_wrapping(WordWrapping w) {
  word_wrapping_ = w;
  return S_OK;
}
HResult TextFormat::set_trimming(const Trimming& t, std::shared_ptr<const TrimmingSign> sign) {
  trimming_ = t;
  sign_ = std::move(sign);
  return S_OK;
}

TextLayout::TextLayout(std::unique_ptr<TextLayoutImpl> impl) : impl_(std::move(impl)) {}
TextLayout::~TextLayout() = default;

const std::string& TextLayout::text() const { return impl_->text; }
std::uint32_t TextLayout::text_length() const { return impl_->length16; }
float TextLayout::max_width() const { return impl_->max_width; }
float TextLayout::max_height() const { return impl_->max_height; }

HResult TextLayout::set_max_width(float w) {
  // Written as a negated test so that NaN is refused too. Infinity passes, and settle treats it as
  // unbounded.
  if (!(w >= 0)) return E_INVALIDARG;
  impl_->max_width = w;
  impl_->apply();
  return S_OK;
}

HResult TextLayout::set_max_height(float h) {
  if (!(h >= 0)) return E_INVALIDARG;
  impl_->max_height = h;
  impl_->apply();
  return S_OK;
}

namespace {

// Puts `attr` over the UTF-16 range, replacing what the range had of its kind.
void change_range(TextLayoutImpl& impl, PangoAttribute* attr, TextRange range) {
  // Attributes count in bytes, end excluded. pango_attr_list_change takes the attribute over, so
  // callers must not free it. Only ranges changes here; settle copies it into the layout.
  auto [s, e] = byte_range(impl, range);
  attr->start_index = s;
  attr->end_index = e;
  pango_attr_list_change(impl.ranges, attr);
}

// Clamped first, then rounded: 0.5 gives 32768, and 1 gives 65535.5, cut to 65535.
guint16 channel16(float v) { return static_cast<guint16>(std::clamp(v, 0.0f, 1.0f) * 65535.0f + 0.5f); }

}  // namespace

HResult TextLayout::set_font_weight(std::uint32_t weight, TextRange range) {
  if (weight < 1 || weight > 999) return E_INVALIDARG;
  change_range(*impl_, pango_attr_weight_new(static_cast<PangoWeight>(weight)), range);
  impl_->apply();
  return S_OK;
}

HResult TextLayout::set_font_style(FontStyle style, TextRange range) {
  change_range(*impl_,
               pango_attr_style_new(style == FontStyle::Italic    ? PANGO_STYLE_ITALIC
                                    : style == FontStyle::Oblique ? PANGO_STYLE_OBLIQUE
                                                                  : PANGO_STYLE_NORMAL),
               range);
  impl_->apply();
  return S_OK;
}

HResult TextLayout::set_font_size(float size, TextRange range) {
  if (!(size > 0) || size > 1000) return E_INVALIDARG;
  change_range(*impl_, pango_attr_size_new_absolute(static_cast<int>(size * PANGO_SCALE)), range);
  impl_->apply();
  return S_OK;
}

HResult TextLayout::set_underline(bool underline, TextRange range) {
  change_range(*impl_, pango_attr_underline_new(underline ? PANGO_UNDERLINE_SINGLE : PANGO_UNDERLINE_NONE), range);
  impl_->apply();
  return S_OK;
}

HResult TextLayout::set_drawing_effect(ColorF color, TextRange range) {
  // Pango keeps colour and alpha as separate attributes, so both are replaced; otherwise the alpha
  // of an earlier effect on the range would stay.
  change_range(*impl_, pango_attr_foreground_new(channel16(color.r), channel16(color.g), channel16(color.b)), range);
  // Pango takes an alpha of 0 as "unset": the faintest visible one stands in.
  change_range(*impl_, pango_attr_foreground_alpha_new(std::max<guint16>(channel16(color.a), 1)), range);
  impl_->apply();
  return S_OK;
}

HResult TextLayout::set_trimming(const Trimming& t, std::shared_ptr<const TrimmingSign> sign) {
  impl_->trimming = t;
  // Only the presence of a sign is kept: with one, settle has Pango put in its own ellipsis;
  // without one, it sets clip_to_box.
  impl_->sign = sign != nullptr;
  impl_->apply();
  return S_OK;
}

HResult TextLayout::set_word_wrapping(WordWrapping w) {
  if (static_cast<int>(w) > 1) return E_INVALIDARG;
  impl_->wrapping = w;
  impl_->apply();
  return S_OK;
}

TextMetrics TextLayout::metrics() const {
  impl_->settle();
  const TextLayoutImpl& m = *impl_;
  PangoRectangle log;
  pango_layout_get_extents(m.layout, nullptr, &log);
  TextMetrics out;
  out.left = m.offset_x + static_cast<float>(log.x / kPs);
  out.top = m.offset_y + static_cast<float>(log.y / kPs);
  out.width_including_trailing_whitespace = static_cast<float>(log.width / kPs);
  out.height = static_cast<float>(log.height / kPs);
  out.layout_width = m.max_width;
  out.layout_height = m.max_height;
  out.line_count = static_cast<std::uint32_t>(pango_layout_get_line_count(m.layout));

  // Widest line once its trailing white space is dropped. Measured from the
  // line's own runs: Pango's index-to-x counts characters from the text's
  // start, which made measuring a long text quadratic in its length.
  int widest = 0;
  const char* base = m.text.c_str();
  for (GSList* l = pango_layout_get_lines_readonly(m.layout); l; l = l->next) {
    const auto* line = static_cast<PangoLayoutLine*>(l->data);
    // A blank line gives no value and is passed over, so text of white space alone has width 0.
    if (const auto x = line_ink_end(line, base)) widest = std::max(widest, *x);
  }
  out.width = static_cast<float>(widest / kPs);
  return out;
}

HitTestPosition TextLayout::hit_test_text_position(std::uint32_t pos, bool trailing) const {
  impl_->settle();
  const TextLayoutImpl& m = *impl_;
  pos = std::min(pos, m.length16);
  std::size_t index = m.to_utf8(pos);
  // A position inside a surrogate pair stands for the character that holds it.
  if (index > 0 && m.to_utf16(index) > pos) index = utf8_char_start(m.text, index - 1);
  PangoRectangle r;
  pango_layout_index_to_pos(m.layout, static_cast<int>(index), &r);
  HitTestPosition out;
  // Pango gives right-to-left characters a negative width measured from x: x 30 and width -10
  // become left 20 and width 10.
  const float left = static_cast<float>(std::min(r.x, r.x + r.width) / kPs) + m.offset_x;
  const float width = static_cast<float>(std::abs(r.width) / kPs);
  out.point_x = trailing ? left + width : left;
  out.point_y = static_cast<float>(r.y / kPs) + m.offset_y;
  out.metrics.text_position = static_cast<std::uint32_t>(m.to_utf16(index));
  out.metrics.length = index < m.text.size()
                           ? static_cast<std::uint32_t>(m.to_utf16(index + utf8_char_len(m.text, index)) -
                                                        out.metrics.text_position)
                           : 0;
  out.metrics.left = left;
  out.metrics.top = out.point_y;
  out.metrics.width = width;
  out.metrics.height = static_cast<float>(r.height / kPs);
  out.metrics.is_text = index < m.text.size();
  return out;
}

// Gives one box for each line on which the range covers text. The range is in UTF-16 units and is
// cut at the text's end; if nothing is left, the result is empty.
std::vector<HitTestMetrics> TextLayout::hit_test_text_range(std::uint32_t pos, std::uint32_t length) const {
  impl_->gather_boxes();
  const TextLayoutImpl& m = *impl_;
  // Summed in 64 bits, so a length of 4294967295 reaches the end of the text and does not wrap.
  const std::uint32_t end16 = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{pos} + length, m.length16));
  std::vector<HitTestMetrics> out;
  if (pos >= end16) return out;
  const int from = static_cast<int>(m.to_utf8(pos)), to = static_cast<int>(m.to_utf8(end16));
  const char* base = m.text.c_str();
  // Lines lie in byte order, so a binary search can skip those that end at or before the range.
  auto lb = std::partition_point(m.line_boxes.begin(), m.line_boxes.end(), [&](const TextLayoutImpl::LineBox& b) {
    return b.line->start_index + b.line->length <= from;
  });
  for (; lb != m.line_boxes.end() && lb->line->start_index < to; ++lb) {
    const PangoLayoutLine* line = lb->line;
    const int a = std::max(from, line->start_index), b = std::min(to, line->start_index + line->length);
    // An empty line inside the range has no characters and gives no box.
    if (a >= b) continue;
    // The far edge belongs to the last character in the range, so step back from the excluded end
    // to where that character starts.
    const char* last = g_utf8_find_prev_char(base + a, base + b);
    const int x0 = line_index_x(line, base, a, false);
    const int x1 = line_index_x(line, base, last ? static_cast<int>(last - base) : a, true);
    // Top and height as a hit test gives them: the run's that holds the first character.
    PangoRectangle box = lb->logical;
    for (std::size_t r = lb->first_run; r < lb->first_run + lb->run_count; ++r)
      if (const auto& run = m.run_boxes[r]; a >= run.offset && a < run.offset + run.length) {
        box = run.logical;
        break;
      }
    HitTestMetrics hm;
    hm.text_position = static_cast<std::uint32_t>(m.to_utf16(static_cast<std::size_t>(a)));
    hm.length = static_cast<std::uint32_t>(m.to_utf16(static_cast<std::size_t>(b))) - hm.text_position;
    // x0 and x1 count from the line's start. The line's own x adds Pango's alignment, and offset_x
    // the shift within the box. min keeps the left edge right when the text runs right to left.
    hm.left = static_cast<float>((lb->logical.x + std::min(x0, x1)) / kPs) + m.offset_x;
    hm.top = static_cast<float>(box.y / kPs) + m.offset_y;
    hm.width = static_cast<float>(std::abs(x1 - x0) / kPs);
    hm.height = static_cast<float>(box.height / kPs);
    hm.is_text = true;
    out.push_back(hm);
  }
  return out;
}

// Takes a point relative to the box, removes the offsets and asks Pango for the closest character.
// A point outside the text still gets one, with is_inside false. The metrics cover the whole
// character, and is_trailing_hit tells which side of it was hit.
HitTestPoint TextLayout::hit_test_point(float x, float y) const {
  impl_->settle();
  const TextLayoutImpl& m = *impl_;
  int index = 0, trailing = 0;
  const gboolean inside = pango_layout_xy_to_index(m.layout, static_cast<int>((x - m.offset_x) * kPs),
                                                   static_cast<int>((y - m.offset_y) * kPs), &index, &trailing);
  HitTestPoint out;
  out.is_inside = inside;
  out.is_trailing_hit = trailing > 0;
  const HitTestPosition p = hit_test_text_position(
      static_cast<std::uint32_t>(m.to_utf16(static_cast<std::size_t>(index))), false);
  out.metrics = p.metrics;
  return out;
}

Result<std::shared_ptr<TextFormat>> TextFactory::create_text_format(const TextFormatParams& params) {
  if (!engine_) return std::unexpected(hr_error(E_FAIL, "文本格式创建失败"));
  // The negated test turns away NaN, and isfinite turns away infinity.
  if (!(params.size > 0) || !std::isfinite(params.size) || params.weight < 1 || params.weight > 999)
    return std::unexpected(hr_error(E_INVALIDARG, "文本格式创建失败"));
  return std::make_shared<TextFormat>(engine_, params);
}

std::shared_ptr<TextLayout> make_text_layout(const std::shared_ptr<TextEngine>& engine, std::string_view text,
                                             const TextFormat& format, float max_width, float max_height) {
  auto impl = std::make_unique<TextLayoutImpl>();
  impl->engine = engine;
  // Pango needs valid UTF-8. The layout and impl->text must hold the same bytes, since Pango's
  // byte indexes are used to look into impl->text.
  impl->text = utf8_lossy(text);
  impl->length16 = static_cast<std::uint32_t>(utf8_to_utf16_index(impl->text, impl->text.size()));
  impl->params = format.params();
  impl->text_alignment = format.text_alignment();
  impl->paragraph_alignment = format.paragraph_alignment();
  impl->wrapping = format.word_wrapping();
  impl->trimming = format.trimming();
  impl->sign = format.has_trimming_sign();
  impl->max_width = max_width;
  impl->max_height = max_height;
  impl->layout = pango_layout_new(engine->context);
  impl->ranges = pango_attr_list_new();
  pango_layout_set_text(impl->layout, impl->text.data(), static_cast<int>(impl->text.size()));
  impl->apply();
  return std::make_shared<TextLayout>(std::move(impl));
}

Result<std::shared_ptr<TextLayout>> TextFactory::create_text_layout(std::string_view text, const TextFormat& format,
                                                                    float max_width, float max_height) {
  if (!engine_ || !format.engine()) return std::unexpected(hr_error(E_FAIL, "文本布局创建失败"));
  if (!(max_width >= 0) || !(max_height >= 0)) return std::unexpected(hr_error(E_INVALIDARG, "文本布局创建失败"));
  return make_text_layout(format.engine(), text, format, max_width, max_height);
}

// The sign carries no settings and the format is not looked at; a non-null pointer is what turns
// the ellipsis on.
Result<std::shared_ptr<const TrimmingSign>> TextFactory::create_ellipsis_trimming_sign(const TextFormat&) {
  if (!engine_) return std::unexpected(hr_error(E_FAIL, "省略号创建失败"));
  return std::make_shared<const TrimmingSign>();
}

// Starts loading fontconfig's setup on a detached thread without waiting for it; calls after the
// first do nothing.
void begin_font_setup() {
  static std::once_flag once;
  std::call_once(once, [] { spawn_thread("font-setup", [] { FcInit(); }).detach(); });
}

Result<std::shared_ptr<TextFactory>> create_text_factory() {
  // The engine owns each object as soon as it is stored, so an early return releases what was
  // made.
  auto engine = std::make_shared<TextEngine>();
  engine->font_map = pango_cairo_font_map_new();
  if (!engine->font_map) return fail("无法创建字体映射", static_cast<int>(E_FAIL));
  engine->context = pango_font_map_create_context(engine->font_map);
  if (!engine->context) return fail("无法创建文本上下文", static_cast<int>(E_FAIL));
  // Unhinted, fractional metrics so that sizes in DIPs measure the same at every scale.
  cairo_font_options_t* opts = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(engine->context, opts);
  cairo_font_options_destroy(opts);
  // Pango rounds glyph positions to whole units by default, which would undo the fractional
  // metrics set above.
  pango_context_set_round_glyph_positions(engine->context, FALSE);
  pango_context_set_language(engine->context, pango_language_from_string("zh-cn"));
  std::shared_ptr<TextFactory> f(new TextFactory());
  f->engine_ = std::move(engine);
  return f;
}

}  // namespace kelvra::platform::gfx
