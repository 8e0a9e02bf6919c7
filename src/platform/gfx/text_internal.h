#pragma once
// Pango state behind TextFormat/TextLayout; for the drawing layer's own files.
#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/text.h"

#include "platform/gfx/text.h"

namespace kelvra::platform::gfx {

struct TextEngine {
  PangoFontMap* font_map = nullptr;
  PangoContext* context = nullptr;
  ~TextEngine();
};

struct TextLayoutImpl {
  std::shared_ptr<TextEngine> engine;
  std::string text;  // valid UTF-8
  std::uint32_t length16 = 0;
  TextFormatParams params;
  TextAlignment text_alignment = TextAlignment::Leading;
  ParagraphAlignment paragraph_alignment = ParagraphAlignment::Near;
  WordWrapping wrapping = WordWrapping::Wrap;
  Trimming trimming;
  bool sign = false;
  float max_width = 0, max_height = 0;
  PangoLayout* layout = nullptr;
  PangoAttrList* ranges = nullptr;  // weights and styles set on ranges
  float offset_x = 0, offset_y = 0;  // alignment inside the box
  bool clip_to_box = false;           // trimming without a sign cuts at the box
  bool dirty = true;                  // settings changed since the layout last ran
  // Ranges and hit tests come mostly in increasing order: positions are
  // converted from the last one (plain ASCII needs no conversion).
  mutable Utf16Cursor cursor;
  // The lines and runs with their boxes, gathered in one walk when a range
  // is first hit-tested: Pango's iterator measures every line each time it
  // is made, which made a range per link cost the layout's length.
  struct RunBox {
    int offset = 0, length = 0;
    PangoRectangle logical{};
  };
  struct LineBox {
    const PangoLayoutLine* line = nullptr;
    PangoRectangle logical{};
    std::size_t first_run = 0, run_count = 0;
  };
  std::vector<LineBox> line_boxes;
  std::vector<RunBox> run_boxes;
  bool boxes_ready = false;

  std::size_t to_utf8(std::size_t u16) const {
    return length16 == text.size() ? std::min(u16, text.size()) : cursor.to_utf8(text, u16);
  }
  std::size_t to_utf16(std::size_t byte) const {
    return length16 == text.size() ? std::min(byte, text.size()) : cursor.to_utf16(text, byte);
  }

  ~TextLayoutImpl();
  // Notes a change; the layout runs again only when it is next read, so a
  // block coloured span by span is laid out once, not once per span.
  void apply() { dirty = true; }
  // Brings the Pango layout and the offsets up to date; every reader calls it.
  void settle();
  // Settles, then gathers the line and run boxes if they are not yet.
  void gather_boxes();
};

// A layout of `text` in the format's engine (no failure once the engine exists).
std::shared_ptr<TextLayout> make_text_layout(const std::shared_ptr<TextEngine>& engine, std::string_view text,
                                             const TextFormat& format, float max_width, float max_height);

}  // namespace kelvra::platform::gfx
