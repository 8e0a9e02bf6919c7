/*
 * Turns Markdown text into one block per source line and draws the blocks that fall inside the
 * preview area. draw_markdown_preview first calls ensure_parse, which refreshes the shared cache
 * in the workbench state, then walks the blocks from the top, adding up heights to place them.
 * Heights are measured during that walk and kept until the text, width or line height changes.
 * Inline markers are split into spans at the time a block is measured or drawn, and blocks hold
 * offsets into the cached text instead of copies.
 */
#include "app/render/markdown_preview.h"

#include <algorithm>
#include <array>
#include <limits>

#include "app/editor_state.h"
#include "base/text.h"

namespace kelvra {

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// Level of a "#"–"####" prefix followed by one space; 0 for none.
std::uint8_t heading_prefix(std::string_view line) {
  // Five or more hashes match no level, because the character after the counted ones is another
  // hash and not a space; such a line becomes an ordinary paragraph.
  for (std::uint8_t level = 4; level >= 1; --level) {
    if (line.size() > level && line.substr(0, level).find_first_not_of('#') == std::string_view::npos &&
        line[level] == ' ')
      return level;
  }
  return 0;
}

// An unsigned 64-bit decimal with an optional leading "+"; nothing else.
std::optional<std::uint64_t> parse_item_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the sum cannot overflow. For the largest value,
    // 18446744073709551615, the last step has v = 1844674407370955161: a digit of 5 passes and a 6
    // is rejected.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// The text cut at a character boundary to the layout limit, ending in "…"
// when something was cut.
std::string capped(std::string_view text) {
  if (text.size() <= kMarkdownBlockLayoutLimit) return std::string(text);
  // Moving back to a character start keeps the cut from leaving half a UTF-8 sequence before the
  // ellipsis.
  std::string out(text.substr(0, utf8_char_start(text, kMarkdownBlockLayoutLimit)));
  out += "…";
  return out;
}

std::vector<MarkdownSpan> capped_spans(std::string_view source) {
  if (source.size() <= kMarkdownBlockLayoutLimit) return parse_markdown_inline(source);
  // The source is cut before it is parsed, so parsing cost is bounded too. A marker whose closer
  // lies beyond the cut then shows as plain text, and the ellipsis gets its own unstyled span.
  auto spans = parse_markdown_inline(source.substr(0, utf8_char_start(source, kMarkdownBlockLayoutLimit)));
  spans.push_back(MarkdownSpan{.text = "…"});
  return spans;
}

// The text laid out for a span: an invisible break opportunity (U+200B) after
// every 128 bytes of a run without white space, because the text engine's
// line breaking slows down sharply on one long unbreakable word.
std::string breakable(std::string_view text) {
  constexpr std::size_t kRun = 128;
  std::string out;
  // U+200B takes three bytes in UTF-8, hence the factor.
  out.reserve(text.size() + text.size() / kRun * 3);
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = utf8_char_len(text, i);
    if (text[i] == ' ' || text[i] == '\t') {
      // The run is counted in bytes and checked before the character is appended, so a break falls
      // between whole characters. A word of 300 ASCII letters gets breaks after bytes 128 and 256;
      // with three-byte characters the first comes after 43 of them, at 129 bytes.
      run = 0;
    } else if (run >= kRun) {
      out += "\u200B";
      run = 0;
    }
    out.append(text.substr(i, len));
    run += len;
    i += len;
  }
  return out;
}

}  // namespace

std::optional<MarkdownHeading> markdown_heading_level(std::string_view line) {
  // The line is taken as given: leading white space prevents a match here, whereas
  // parse_markdown_blocks trims it first.
  const std::uint8_t level = heading_prefix(line);
  if (level == 0) return std::nullopt;
  return MarkdownHeading{level, std::string(line.substr(level + 1u))};
}

std::vector<MarkdownSpan> parse_markdown_inline(std::string_view line) {
  // Decoded to one element per character, so the positions below count characters and
  // chars_to_string turns slices back into UTF-8.
  const std::u32string c = utf8_to_chars(line);
  const std::size_t n = c.size();
  // Where the next closing marker of each kind lies: each opener looks its
  // closer up instead of scanning, so a line of unmatched openers stays
  // linear. Only the markers' positions are kept (a long line of plain text
  // costs nothing here), and every kind is asked for positions that never
  // go back (`i` only grows, and so does the bracket a link's parenthesis
  // follows), so each lookup walks on from where the last one stopped.
  struct Closers {
    // Ascending, because the positions are collected in one forward pass.
    std::vector<std::uint32_t> at;
    std::size_t k = 0;
    // Returns the first position at or after `pos` without consuming it. The cursor does not move
    // back, so a caller that asked for a smaller position later would miss closers.
    std::uint32_t from(std::size_t pos) {
      while (k < at.size() && at[k] < pos) ++k;
      return k < at.size() ? at[k] : kNone;
    }
  };
  Closers tick, star, pair, bracket, paren;
  for (std::size_t i = 0; i < n; ++i) {
    const auto here = static_cast<std::uint32_t>(i);
    if (c[i] == U'`') tick.at.push_back(here);
    if (c[i] == U'*') star.at.push_back(here);
    // Pairs overlap: "***" records one at 0 and another at 1.
    if (c[i] == U'*' && i + 1 < n && c[i + 1] == U'*') pair.at.push_back(here);
    if (c[i] == U']') bracket.at.push_back(here);
    if (c[i] == U')') paren.at.push_back(here);
  }
  const auto next = [&](Closers& table, std::size_t from) { return from <= n ? table.from(from) : kNone; };
  const std::u32string_view all(c);
  std::vector<MarkdownSpan> spans;
  std::u32string pending;
  // Plain characters gather in `pending`; it has to be emptied before a styled span is added, or
  // the spans would come out of order.
  const auto push_pending = [&] {
    if (pending.empty()) return;
    spans.push_back(MarkdownSpan{.text = chars_to_string(pending)});
    pending.clear();
  };
  const auto text = [&](std::size_t from, std::size_t to) { return chars_to_string(all.substr(from, to - from)); };

  std::size_t i = 0;
  while (i < n) {
    const char32_t ch = c[i];
    if (ch == U'`') {
      if (const std::uint32_t j = next(tick, i + 1); j != kNone) {
        push_pending();
        spans.push_back(MarkdownSpan{.text = text(i + 1, j), .code = true});
        i = j + 1u;
        continue;
      }
    } else if (ch == U'*') {
      if (i + 1 < n && c[i + 1] == U'*') {
        if (const std::uint32_t j = next(pair, i + 2); j != kNone) {
          push_pending();
          spans.push_back(MarkdownSpan{.text = text(i + 2, j), .bold = true});
          i = j + 2u;
          continue;
        }
      }
      // Reached also when "**" found no closing pair. Requiring a gap rejects an empty italic:
      // "**a*" yields a plain "*" followed by an italic "a".
      if (const std::uint32_t j = next(star, i + 1); j != kNone && j > i + 1) {
        push_pending();
        spans.push_back(MarkdownSpan{.text = text(i + 1, j), .italic = true});
        i = j + 1u;
        continue;
      }
    } else if (ch == U'[') {
      // Only the first "]" after the "[" is considered, and "(" must follow it directly. "[a]
      // [b](c)" therefore leaves "[a] " plain and makes a link of "b".
      const std::uint32_t close = next(bracket, i + 1);
      if (close != kNone && close + 1u < n && c[close + 1] == U'(') {
        if (const std::uint32_t end = next(paren, close + 2u); end != kNone) {
          push_pending();
          spans.push_back(MarkdownSpan{.text = text(i + 1, close), .link = text(close + 2u, end)});
          i = end + 1u;
          continue;
        }
      }
    }
    // A marker without a partner ends up here as an ordinary character.
    pending.push_back(ch);
    ++i;
  }
  push_pending();
  return spans;
}

std::vector<MarkdownBlock> parse_markdown_blocks(std::string_view text) {
  std::vector<MarkdownBlock> blocks;
  bool fence = false;
  // Valid only for views into `text` itself; a part copied elsewhere would give a meaningless
  // difference.
  const auto offset = [&](std::string_view part) { return static_cast<std::uint64_t>(part.data() - text.data()); };
  const auto range = [&](MarkdownBlock b, std::string_view part) {
    b.start = offset(part);
    b.length = part.size();
    return b;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    // The carriage return is dropped only as part of a "\r\n" ending. A final newline adds no
    // blank block, since the loop stops once `pos` reaches the end.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;

    const std::string_view t = trim_white_space_start(line);
    if (t.starts_with("```")) {
      // The fence lines produce no block of their own. A fence that is not closed turns the
      // remaining lines into code.
      fence = !fence;
      continue;
    }
    if (fence) {
      blocks.push_back(range({.kind = MarkdownBlockKind::CodeLine}, line));
      continue;
    }
    const std::string_view u = trim_white_space(line);
    // Two leading bytes of white space make one indent step: four spaces give 2, while a single
    // tab gives 0.
    const std::uint64_t indent = (line.size() - t.size()) / 2;
    if (u == "---" || u == "***" || u == "___") {
      blocks.push_back({.kind = MarkdownBlockKind::Rule});
    } else if (u.empty()) {
      blocks.push_back({.kind = MarkdownBlockKind::Blank});
    } else if (const std::uint8_t level = heading_prefix(u); level != 0) {
      blocks.push_back(range({.kind = MarkdownBlockKind::Heading, .level = level}, u.substr(level + 1u)));
    } else if (u == ">") {
      // A quote marker with nothing but spaces behind it also arrives here, because `u` has lost
      // its trailing white space.
      blocks.push_back({.kind = MarkdownBlockKind::Quote});
    } else if (u.starts_with("> ")) {
      blocks.push_back(range({.kind = MarkdownBlockKind::Quote}, u.substr(2)));
    } else if (t.size() >= 2 && (t.starts_with("- ") || t.starts_with("* ") || t.starts_with("+ "))) {
      // Matched on `t`, which keeps trailing spaces, so "- " with no text is still an empty
      // bullet.
      blocks.push_back(range({.kind = MarkdownBlockKind::Bullet, .indent = indent}, t.substr(2)));
    } else if (const std::size_t p = t.find(". "); p != std::string_view::npos && p > 0) {
      // The first ". " anywhere in the line leads here, so ordinary sentences do too. "12. item"
      // becomes item 12, while in "Hello. World" the part before the dot is no number and the line
      // stays a paragraph.
      if (auto number = parse_item_number(t.substr(0, p)))
        blocks.push_back(range({.kind = MarkdownBlockKind::Numbered, .number = *number, .indent = indent},
                               t.substr(p + 2)));
      else
        blocks.push_back(range({.kind = MarkdownBlockKind::Paragraph}, u));
    } else {
      blocks.push_back(range({.kind = MarkdownBlockKind::Paragraph}, u));
    }
  }
  return blocks;
}

float markdown_block_height(const MarkdownBlock& block, float line_height) {
  switch (block.kind) {
    case MarkdownBlockKind::Rule:
      return 0.8f * line_height;
    case MarkdownBlockKind::CodeLine:
      return 1.1f * line_height;
    case MarkdownBlockKind::Heading: {
      static constexpr std::array<float, 4> kScale = {1.8f, 1.5f, 1.3f, 1.15f};
      // The range test guards the table index, since a block's level is 0 unless it is a heading.
      return block.level >= 1 && block.level <= 4 ? kScale[block.level - 1u] * line_height : line_height;
    }
    default:
      return line_height;
  }
}

namespace {

// Used for both measuring and drawing spans; different sizes would make the measured heights
// disagree with the wrapped text.
constexpr float kSpanSize = 13;

// One layout of the joined span texts, with the bold and italic ranges.
std::shared_ptr<gfx::TextLayout> span_layout(EditorState& s, const gfx::TextFormat& format,
                                             std::span<const MarkdownSpan> spans, float width, float height) {
  if (!s.render.formats.factory) return nullptr;
  std::vector<std::string> texts;
  std::string joined;
  // The texts with their added break characters are kept, because the style ranges below must
  // count those characters as well.
  for (const MarkdownSpan& span : spans) joined += texts.emplace_back(breakable(span.text));
  if (joined.empty()) return nullptr;
  auto layout = s.render.formats.factory->create_text_layout(joined, format, std::max(width, 1.0f), height);
  if (!layout || !*layout) return nullptr;
  std::uint32_t at = 0;
  for (std::size_t k = 0; k < spans.size(); ++k) {
    const MarkdownSpan& span = spans[k];
    // Text ranges are in UTF-16 units, not bytes. For a plain "ab" followed by a bold "cd", the
    // bold range starts at 2 and is 2 long. Code and link spans get no styling here.
    const auto units = static_cast<std::uint32_t>(utf8_to_utf16_index(texts[k], texts[k].size()));
    if (units == 0) continue;
    if (span.bold) (*layout)->set_font_weight(gfx::FONT_WEIGHT_BOLD, {at, units});
    if (span.italic) (*layout)->set_font_style(gfx::FontStyle::Italic, {at, units});
    at += units;
  }
  return *layout;
}

bool is_span_block(MarkdownBlockKind kind) {
  return kind == MarkdownBlockKind::Paragraph || kind == MarkdownBlockKind::Bullet ||
         kind == MarkdownBlockKind::Numbered;
}

// Left offset of a block's spans from X.
float span_indent(const MarkdownBlock& b) {
  // A bullet at indent 2 starts its text at 40 + 20 = 60. The cap keeps extreme indents from
  // producing huge coordinates.
  const float i = 20.0f * static_cast<float>(std::min<std::uint64_t>(b.indent, 1u << 20));
  if (b.kind == MarkdownBlockKind::Bullet) return i + 20;
  if (b.kind == MarkdownBlockKind::Numbered) return i + 30;
  return 0;
}

// The view points into the cached text and becomes invalid when ensure_parse replaces it.
std::string_view block_source(const MarkdownParseCache& cache, const MarkdownBlock& b) {
  return std::string_view(cache.text).substr(b.start, b.length);
}

// The block's height: the designed one, or the wrapped text's when taller.
float block_height(EditorState& s, MarkdownParseCache& cache, std::size_t index, float width) {
  const MarkdownBlock& b = cache.blocks[index];
  const float base = markdown_block_height(b, cache.line_height);
  if (!is_span_block(b.kind)) return base;
  const float room = width - span_indent(b);
  // No glyph of the 13-DIP face is wider than 0.7 em per byte of its
  // encoding, so a short line cannot wrap and needs no layout.
  const std::string_view source = block_source(cache, b);
  // At 9.1 per byte, a room of 500 lets sources of up to 54 bytes skip the layout.
  if (static_cast<float>(source.size()) * 0.7f * kSpanSize <= room) return base;
  auto format = get_text_format(s.render.formats, kSpanSize, 400, 0, 2);
  if (!format || !*format) return base;
  const auto spans = capped_spans(source);
  // Unlimited height lets the metrics report the full wrapped text. If the layout fails, the base
  // height is used instead.
  auto layout = span_layout(s, **format, spans, room, gfx::kInfinity);
  return layout ? std::max(base, layout->metrics().height) : base;
}

void ensure_parse(EditorState& s, float width) {
  MarkdownParseCache& c = s.workbench.markdown;
  const DocumentState& d = s.document;
  const std::uint64_t length = piece_table_text_length(d.buffer);
  const std::string path = d.path ? d.path->string() : std::string();
  const float line_height = s.editor_font.line_height;
  if (c.valid && c.version == d.edit_count && c.text_length == length && c.path == path && c.width == width &&
      c.line_height == line_height)
    return;
  // When just the width or line height differs, the text and blocks are reused, which spares
  // reading and parsing the whole document while a window is resized.
  const bool same_text = c.valid && c.version == d.edit_count && c.text_length == length && c.path == path;
  if (!same_text) {
    c.text = piece_table_text(d.buffer);
    c.blocks = parse_markdown_blocks(c.text);
  }
  c.valid = true;
  c.version = d.edit_count;
  c.text_length = length;
  c.path = path;
  c.width = width;
  c.line_height = line_height;
  // Cleared in both cases: wrapping depends on the width, and a new parse has different blocks.
  c.heights.clear();
}

// Draws `text` in the box; false when a resource is missing.
void draw_plain(EditorState& s, gfx::RenderTarget& t, std::string_view text, float size, std::uint32_t weight,
                gfx::RectF box, gfx::ColorF color, bool clip) {
  if (text.empty()) return;
  auto format = get_text_format(s.render.formats, size, weight, 0, 2);
  auto brush = get_brush(s.render.brushes, t, color);
  if (!format || !*format || !brush) return;
  t.draw_text(capped(text), **format, box, **brush, clip ? gfx::DrawTextOptions::Clip : gfx::DrawTextOptions::None);
}

void fill(EditorState& s, gfx::RenderTarget& t, gfx::RectF r, gfx::ColorF color) {
  if (auto brush = get_brush(s.render.brushes, t, color)) t.fill_rectangle(r, **brush);
}

}  // namespace

void draw_markdown_spans(EditorState& s, gfx::RenderTarget& target, std::span<const MarkdownSpan> spans, float x,
                         float y, float width, float height) {
  std::string joined;
  for (const MarkdownSpan& span : spans) joined += span.text;
  if (joined.empty()) return;
  auto brush = get_brush(s.render.brushes, target, s.theme[10]);
  auto format = get_text_format(s.render.formats, kSpanSize, 400, 0, 2);
  if (!brush || !format || !*format) return;
  // The layout carries the bold and italic ranges; without one, the joined text is drawn unstyled
  // so the content still appears.
  if (auto layout = span_layout(s, **format, spans, width, height)) {
    target.draw_text_layout({x, y}, *layout, **brush);
    return;
  }
  target.draw_text(joined, **format, {x, y, x + width, y + height}, **brush);
}

void draw_markdown_preview(EditorState& s, gfx::RenderTarget& t, LayoutRect c) {
  const float top = c.y, bottom = c.y + c.height;
  fill(s, t, {c.x, top, c.x + c.width, bottom}, s.theme[0]);
  if (piece_table_text_length(s.document.buffer) == 0) {
    auto format = get_text_format(s.render.formats, 14, 400, 2, 2);
    auto brush = get_brush(s.render.brushes, t, {0.5f, 0.5f, 0.55f, 1});
    if (format && *format && brush) t.draw_text("空 Markdown 文档", **format, {c.x, top, c.x + c.width, bottom}, **brush);
    return;
  }
  // An area 120 wide still gets a text width of 100 instead of 72; what then sticks out on the
  // right is cut by the clip.
  const float X = c.x + 24, W = std::max(c.width - 48, 100.0f), R = X + W;
  ensure_parse(s, W);
  MarkdownParseCache& cache = s.workbench.markdown;
  const float L = cache.line_height;

  t.push_axis_aligned_clip({c.x, top, c.x + c.width, bottom}, gfx::AntialiasMode::Aliased);
  float y = top + 24 - s.document.scroll_y;
  for (std::size_t i = 0; i < cache.blocks.size(); ++i) {
    if (y > bottom) break;
    // Blocks are visited from index 0, so an unmeasured one is exactly at the end of the list.
    // Blocks scrolled off the top must be measured as well, because the positions below them
    // depend on their heights.
    if (i == cache.heights.size()) cache.heights.push_back(block_height(s, cache, i, W));
    const float H = cache.heights[i];
    const MarkdownBlock& b = cache.blocks[i];
    const float block_top = y;
    y += H;
    // Tested after `y` has advanced, so a block is skipped when its bottom edge is above the area,
    // and one that is partly visible is drawn.
    if (y < top) continue;
    const std::string_view source = block_source(cache, b);
    const gfx::ColorF ink = s.theme[10];
    switch (b.kind) {
      case MarkdownBlockKind::Heading: {
        static constexpr std::array<float, 4> kSizes = {24, 20, 17, 15};
        const float size = b.level >= 1 && b.level <= 4 ? kSizes[b.level - 1u] : 13;
        draw_plain(s, t, source, size, 700, {X, block_top, R, y}, ink, true);
        if (b.level == 1 || b.level == 2) fill(s, t, {X, y - 1, R, y}, {0.3f, 0.3f, 0.3f, 0.5f});
        break;
      }
      case MarkdownBlockKind::Paragraph:
      case MarkdownBlockKind::Bullet:
      case MarkdownBlockKind::Numbered: {
        const float indent = span_indent(b);
        if (b.kind != MarkdownBlockKind::Paragraph) {
          // Takes back the 20 or 30 that span_indent reserved for the mark. A bullet at indent 1
          // has its mark at X + 20 and its text at X + 40.
          const float mark_left = X + indent - (b.kind == MarkdownBlockKind::Bullet ? 20.0f : 30.0f);
          const std::string mark =
              b.kind == MarkdownBlockKind::Bullet ? std::string("• ") : std::to_string(b.number) + ". ";
          // The mark sits on the block's first text line.
          draw_plain(s, t, mark, kSpanSize, 400, {mark_left, block_top, X + indent, block_top + std::min(H, L)}, ink,
                     false);
        }
        const auto spans = capped_spans(source);
        // The width equals the room block_height measured with, so the text wraps into the height
        // reserved for it.
        draw_markdown_spans(s, t, spans, X + indent, block_top, W - indent, H);
        break;
      }
      case MarkdownBlockKind::CodeLine:
        // The background fills the block's whole height, so consecutive code lines join into one
        // panel, reaching 4 beyond the text area on both sides.
        fill(s, t, {c.x + 20, block_top, R + 4, y}, {0.15f, 0.15f, 0.18f, 1});
        draw_plain(s, t, source, 12, 400, {c.x + 32, block_top, R, y}, {0.85f, 0.85f, 0.85f, 1}, true);
        break;
      case MarkdownBlockKind::Quote: {
        fill(s, t, {X, block_top, X + 3, y}, {0.4f, 0.6f, 0.9f, 1});
        std::string plain;
        // Joining the span texts drops the inline markers and their styles, so a quote is drawn in
        // one colour and weight.
        for (const MarkdownSpan& span : capped_spans(source)) plain += span.text;
        draw_plain(s, t, plain, kSpanSize, 400, {c.x + 36, block_top, R, y}, {0.6f, 0.6f, 0.65f, 1}, true);
        break;
      }
      case MarkdownBlockKind::Rule: {
        const float mid = block_top + H / 2;
        fill(s, t, {X, mid, R, mid + 1}, {0.4f, 0.4f, 0.4f, 0.6f});
        break;
      }
      case MarkdownBlockKind::Blank:
        break;
    }
  }
  // Balances the push above; the loop leaves by `break` and not by `return`, so this is reached.
  t.pop_axis_aligned_clip();
}

}  // namespace kelvra
