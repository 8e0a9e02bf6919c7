#pragma once
// The built-in vector icons: 87 entries of simple shapes in a square view box
// (24 units for interface glyphs, 16 for file kinds), their path-data parser,
// the per-window cache of built geometries and the drawing of one icon fitted
// into a box. Outline shapes take the caller's brush; filled shapes carry
// their own colour. Everything runs on the window's thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "platform/gfx/geometry.h"
#include "platform/gfx/render_target.h"
#include "render/brush_cache.h"

namespace kelvra {

// The code by which callers name an icon. 0-42 and 81-86 are interface
// glyphs, 43-80 the file kinds that file classification returns.
enum class IconId : std::uint8_t {
  FolderOpen = 0, NewFile, GitBranch, Folder, File, Save, Undo, Redo, Cut, Copy, Paste, SelectAll, Search,
  Replace, PanelLeft, PanelLeftOpen, PanelBottom, PanelRight, GoToFile, GoToLine, Run, Debug, Terminal, Review,
  Error, Warning, Info, Exit, ArrowLeft, ArrowRight, Settings, Account, Close, Add, ChevronLeft, ChevronRight,
  ChevronDown, Assistant, Bot, Send, Microphone, Sparkles, List,
  Python = 43, Java, Text, C, Cpp, CSharp, Go, Rust, JavaScript, TypeScript, Html, Css, Json, Yaml, Toml,
  Markdown, Shell, Sql, Ruby, Php, Lua, Swift, Kotlin, Docker, Dart, Haskell, Vue, React, Svelte, Zig, R, Scala,
  Perl, Clojure, Elixir, Erlang, Julia, FSharp,
  History = 81, Delete, Preview, Edit, Refresh, Image,
  None = 255,
};

inline constexpr std::size_t kIconCount = 87;

// ------------------------------------------------------------ the table

struct ViewBox {
  float x = 0, y = 0, width = 0, height = 0;
};

// A fill text ("#RGB" or "#RRGGBB") makes a shape filled in that colour and
// not stroked; without one the shape is stroked with the caller's brush.
using FillText = std::optional<std::string_view>;

struct RectShape {
  float x = 0, y = 0, width = 0, height = 0;
  std::optional<float> corner_radius;
  FillText fill;
};
struct PathShape {
  std::string_view data;  // SVG path data
  FillText fill;
};
struct CircleShape {
  float cx = 0, cy = 0, r = 0;
  FillText fill;
};
struct EllipseShape {
  float cx = 0, cy = 0, rx = 0, ry = 0;
  FillText fill;
};
struct LineShape {  // never filled
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
using ShapeDef = std::variant<RectShape, PathShape, CircleShape, EllipseShape, LineShape>;

struct IconDef {
  std::string_view name;  // the IconId enumerator's name
  ViewBox view_box;
  std::vector<ShapeDef> shapes;
};

// The 87 definitions in their table order (not code order).
const std::array<IconDef, kIconCount>& icon_table();
// The table entry of a code; 87 and above give entry 0 (FolderOpen).
std::size_t icon_entry_index(IconId icon);
const IconDef& icon_def(IconId icon);

// ------------------------------------------------------------ the parser

// Reads one number at `pos`: skips white space and commas, then takes an
// optional sign, digits with at most one point and exponent marks. None at
// the end, or when the taken text is not a finite 32-bit number; `pos` is left
// after the taken text either way. "1.5.5" reads as 1.5, then .5.
std::optional<float> parse_svg_number(std::u32string_view chars, std::size_t& pos);

// Writes SVG path data (M L H V C S Q T A Z, either case) into an open sink;
// its figures begin filled or hollow as `begin` says. The error names the
// command and the missing argument ("C 缺 c2x") or the unknown command
// ("未知命令 B").
Result<void> parse_svg_path(std::string_view data, gfx::GeometrySink& sink, gfx::FigureBegin begin);

// "#RGB" or "#RRGGBB" (any number of leading hashes), alpha 1. A digit or pair
// that is not hexadecimal gives 0; any other length gives opaque white.
gfx::ColorF parse_fill_color(std::string_view text);

// ------------------------------------------------------------- the cache

struct IconShape {
  std::shared_ptr<const gfx::Geometry> geometry;
  bool filled = false;
  gfx::ColorF color;  // the fill (alpha 1); unused for outlines
};

struct IconRange {
  std::uint32_t first = 0;  // index into `shapes`
  std::uint32_t count = 0;
};

// Built once and kept across frames; empty until the first build_svg_icon.
struct IconCache {
  std::vector<IconShape> shapes;
  std::vector<IconRange> ranges;     // one per table entry, in table order
  std::vector<ViewBox> view_boxes;   // one per table entry, in table order
};

// Builds every icon's geometries unless the cache already holds them. A shape
// that cannot be built is left out; its icon draws with its other shapes.
void build_svg_icon(IconCache& cache);

// Empties the cache so that the next build_svg_icon builds everything again.
void release_icon_cache(IconCache& cache);

// Draws `icon` fitted and centred (on whole units) in the box (x, y, width,
// height) on top of the target's current transform. Filled shapes take their
// brushes from `brushes`; outlines are stroked with `brush`, at least 1.5
// view-box units and never thinner than one unit of the target. An empty cache
// or an empty box draws nothing.
void draw_glyph_icon(const IconCache& cache, BrushCache& brushes, gfx::RenderTarget& target, IconId icon, float x,
                     float y, float width, float height, const gfx::Brush& brush);

}  // namespace kelvra
