#pragma once
// The Markdown preview's reading of a document: the heading test, the split
// of a line into inline spans, the classification of every line into a
// block, and the parse the preview keeps until the document, the width or
// the font size changes. Reading is linear in the text, also for lines full
// of unmatched markers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra {

struct MarkdownSpan {
  std::string text;
  std::optional<std::string> link;
  bool bold = false;
  bool italic = false;
  bool code = false;
  friend bool operator==(const MarkdownSpan&, const MarkdownSpan&) = default;
};

struct MarkdownHeading {
  std::uint8_t level = 0;  // 1..4
  std::string text;
  friend bool operator==(const MarkdownHeading&, const MarkdownHeading&) = default;
};

// "# " to "#### " at the start of the line; the rest of the line unchanged.
std::optional<MarkdownHeading> markdown_heading_level(std::string_view line);

// Code, bold, italic, link and plain spans in order; markers do not nest.
std::vector<MarkdownSpan> parse_markdown_inline(std::string_view line);

enum class MarkdownBlockKind : std::uint8_t {
  Heading = 0, Paragraph = 1, Bullet = 2, Numbered = 3, CodeLine = 4, Quote = 5, Rule = 6, Blank = 7,
};

// One source line's block. `start`/`length` locate, in the parsed text, the
// heading's text, the code line, or the source of the spans (empty for an
// empty quote, a rule and a blank line).
struct MarkdownBlock {
  MarkdownBlockKind kind = MarkdownBlockKind::Blank;
  std::uint8_t level = 0;
  std::uint64_t number = 0;
  std::uint64_t indent = 0;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

std::vector<MarkdownBlock> parse_markdown_blocks(std::string_view text);

// Block heights before wrapping, from the editor's line height.
float markdown_block_height(const MarkdownBlock& block, float line_height);

// The parse of one document version at one width and font size; the heights
// of span blocks grow to their wrapped text and are measured lazily, from the
// top, as far as a frame has needed.
struct MarkdownParseCache {
  bool valid = false;
  std::uint64_t version = 0;
  std::uint64_t text_length = 0;
  std::string path;
  float width = 0, line_height = 0;
  std::string text;
  std::vector<MarkdownBlock> blocks;
  std::vector<float> heights;  // one per block up to the measured count
};

}  // namespace kelvra
