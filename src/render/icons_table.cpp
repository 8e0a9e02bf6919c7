// The built-in icon definitions. Interface glyphs live in a 24-unit box and
// are outlines in the caller's colour (the assistant's eyes excepted); file
// kinds live in a 16-unit box with their letters or marks filled in fixed
// brand colours. Arc flags are always written as separate numbers, since the
// parser reads "011" as one number.
#include <utility>

#include "render/icons.h"

namespace kelvra {

namespace {

// Wraps path data as a variant element so the table can mix shape types in one list. Only a view
// of the text is kept, so `data` and `fill` must outlive the table; string literals and the
// constexpr views below do. Leaving out `fill` makes the path an outline in the caller's colour,
// while a colour such as "#00599C" makes it filled and not stroked.
ShapeDef path(std::string_view data, FillText fill = std::nullopt) { return PathShape{data, fill}; }
// The corner radius comes before the colour, so a filled rectangle with square corners has to pass
// std::nullopt in between, as the plus signs of Cpp do. The third and fourth numbers are a size,
// not a far corner: rect(3, 3, 18, 18, 2) reaches from 3 to 21 on both axes.
ShapeDef rect(float x, float y, float w, float h, std::optional<float> radius = std::nullopt,
              FillText fill = std::nullopt) {
  // Fields are filled by position and the first four are all floats, so a changed order in
  // RectShape would still compile and distort each rectangle in the table.
  return RectShape{x, y, w, h, radius, fill};
}
// Takes the centre and a radius, not a diameter: circle(12, 12, 9) spans 3 to 21, which leaves 3
// units on each side of a 24-unit box for the stroke.
ShapeDef circle(float cx, float cy, float r, FillText fill = std::nullopt) { return CircleShape{cx, cy, r, fill}; }
// The two radii lie along the axes and there is no angle. A tilted ring has to be written as a
// path instead, as React does with arcs rotated by 60 and -60 degrees, each ring made of two
// half-turn arcs because one arc that ends where it starts draws nothing.
ShapeDef ellipse(float cx, float cy, float rx, float ry, FillText fill = std::nullopt) {
  return EllipseShape{cx, cy, rx, ry, fill};
}
ShapeDef line(float x1, float y1, float x2, float y2) { return LineShape{x1, y1, x2, y2}; }

// The choice between this and kind() fixes the scale of the coordinates, and it is made per entry,
// not by position in the table: PanelRight and ChevronDown are glyphs standing among file kinds.
// The shape list is taken by value and moved on, which saves a second copy of the vector.
IconDef glyph(std::string_view name, std::vector<ShapeDef> shapes) { return {name, {0, 0, 24, 24}, std::move(shapes)}; }
// Coordinates here are centred on 8, not 12. A shape written for one box can't be reused in the
// other unchanged: a 16-unit letter placed in a glyph() would fill only the upper left two thirds
// of its box.
IconDef kind(std::string_view name, std::vector<ShapeDef> shapes) { return {name, {0, 0, 16, 16}, std::move(shapes)}; }

// Shared outlines.
constexpr std::string_view kPage = "M14 3H6a1 1 0 0 0-1 1v16a1 1 0 0 0 1 1h12a1 1 0 0 0 1-1V8Z";
// Runs from (14, 3) down to (14, 8) and right to (19, 8), the two ends of the slanted corner that
// closes kPage. GoToFile draws the same corner in its own cut-off page outline, so moving the fold
// means changing both outlines with it.
constexpr std::string_view kPageFold = "M14 3v5h5";
// The space that ends the first literal is needed. Adjacent literals are joined as they stand, so
// without it the last arc would read "0 0 02 2": the sweep flag and the x offset would merge into
// one number and the arc would lack its y.
constexpr std::string_view kFolder =
    "M20 20a2 2 0 0 0 2-2V8a2 2 0 0 0-2-2h-7.9a2 2 0 0 1-1.69-.9L9.6 3.9A2 2 0 0 0 7.93 3H4a2 2 0 0 0-2 2v13a2 2 0 0 0 "
    "2 2Z";

// Shared filled letters (16-unit box).
constexpr std::string_view kLetterSmallC =  // the "C" of C++ and C#, left of centre
    "M9.5 5.5 Q8 4 5.5 4 Q3 4 3 8 Q3 12 5.5 12 Q8 12 9.5 10.5 L8.5 9.5 Q7.3 11 6 11 Q4.5 11 4.5 8 Q4.5 5 6 5 Q7.3 5 "
    "8.5 6.5 Z";
// Two large arcs in opposite directions, joined by the straight ends of the opening. Both circles
// are centred near (8, 8): for the outer one, half the chord is 3.4 and the radius 5.4, so the
// centre lies sqrt(29.16 - 11.56), about 4.2, left of x = 12.2. A new radius therefore needs new
// end points, or the stroke becomes uneven. C and Clojure share it in different colours.
constexpr std::string_view kLetterC = "M12.2 4.6A5.4 5.4 0 1 0 12.2 11.4L10.7 10.1A3.42 3.42 0 1 1 10.7 5.9Z";
// The three bars are each 1.6 high, at y 3 to 4.6, 7.2 to 8.8 and 11.4 to 13, with equal gaps of
// 2.6. The middle one stops at x = 11.2, short of the others at 12. Elixir and Erlang differ only
// in colour, so an edit here changes both.
constexpr std::string_view kLetterE = "M4 3h8v1.6H5.8v2.6h5.4v1.6H5.8v2.6H12V13H4Z";
// Almost all steps are relative, so a change to one moves everything after it. The horizontal
// steps must keep adding up to zero: the last one returns to x = 11.43, where the closing edge of
// 1.75 forms the upper end of the letter and matches the thickness of the bars. The space before
// the break between the literals keeps the sweep flag apart from "1.5". Svelte and Scala share
// this shape.
constexpr std::string_view kLetterS =
    "M11.43 3.5h-5.38a1.5 1.5 0 0 0-1.5 1.5v2.38a1.5 1.5 0 0 0 1.5 1.5h3.62v1.88h-5.12v1.75h5.38a1.5 1.5 0 0 0 "
    "1.5-1.5v-2.38a1.5 1.5 0 0 0-1.5-1.5h-3.62v-1.88h5.12z";

}  // namespace

// The table is built on the first call and lives until the program ends, so references to its
// entries and the views inside them stay valid. A function-local static also avoids depending on
// the initialization order of globals in other source files.
const std::array<IconDef, kIconCount>& icon_table() {
  // Position matters here: icon_entry_index() maps codes to these places by fixed offsets, so
  // inserting or moving an entry means changing that mapping too. One entry too many fails to
  // compile, but one too few leaves an empty last entry without any error. Colour is set per
  // shape, so Go can combine two outlined dashes with a filled letter. The inner loops of R and
  // Perl run against the direction of the outer ones, which keeps them open as holes under both
  // the even-odd and the winding rule.
  static const std::array<IconDef, kIconCount> table{{
      // 0-16: codes 0-16
      glyph("FolderOpen", {path("M3 19V5a1 1 0 0 1 1-1h5l2 2.5h7a1 1 0 0 1 1 1V10"), path("M3 19 6 11h16l-3 8Z")}),
      glyph("NewFile", {path(kPage), path(kPageFold), path("M12 11v6"), path("M9 14h6")}),
      glyph("GitBranch", {circle(6, 5, 2), circle(18, 5, 2), path("M6 7v13"), path("M18 7c0 6-12 5-12 10"),
                          path("m3 17 3 3 3-3")}),
      glyph("Folder", {path(kFolder)}),
      glyph("File", {path(kPage), path(kPageFold)}),
      glyph("Save", {path("M5 3h11l5 5v11a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2Z"), path("M7 21v-7h10v7"),
                     path("M8 3v4h7V3")}),
      glyph("Undo", {path("M9 14 4 9l5-5"), path("M4 9h10.5a5.5 5.5 0 0 1 0 11H11")}),
      glyph("Redo", {path("m15 14 5-5-5-5"), path("M20 9H9.5a5.5 5.5 0 0 0 0 11H13")}),
      glyph("Cut", {circle(6, 7, 2.5), circle(6, 17, 2.5), path("M7.9 15.4 20 5"), path("M7.9 8.6 20 19")}),
      glyph("Copy", {rect(8, 8, 13, 13, 2), path("M16 8V5a2 2 0 0 0-2-2H5a2 2 0 0 0-2 2v9a2 2 0 0 0 2 2h3")}),
      glyph("Paste", {rect(8, 2, 8, 4, 1),
                      path("M16 4h2a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2h2")}),
      glyph("SelectAll", {path("m3 6 2 2 4-4"), path("m3 12 2 2 4-4"), path("m3 18 2 2 4-4"), path("M12 6h9"),
                          path("M12 12h9"), path("M12 18h9")}),
      glyph("Search", {circle(10.5, 10.5, 6.5), line(15.2, 15.2, 21, 21)}),
      glyph("Replace", {rect(3, 3, 7, 7, 1), rect(14, 14, 7, 7, 1), path("M14 5h3a2 2 0 0 1 2 2v4"),
                        path("m17 9 2 2 2-2"), path("M10 19H7a2 2 0 0 1-2-2v-4"), path("m3 15 2-2 2 2")}),
      glyph("PanelLeft", {rect(3, 3, 18, 18, 2), path("M9 3v18")}),
      glyph("PanelLeftOpen", {rect(3, 3, 18, 18, 2), path("M9 3v18"), path("m14 9 3 3-3 3")}),
      glyph("PanelBottom", {rect(3, 3, 18, 18, 2), path("M3 15h18")}),
      // 17-34: codes 18-35
      glyph("GoToFile", {path("M19 10V8l-5-5H6a1 1 0 0 0-1 1v16a1 1 0 0 0 1 1h5"), path(kPageFold),
                         circle(16.5, 16.5, 3), line(18.7, 18.7, 21.5, 21.5)}),
      glyph("GoToLine", {path("M4 9h16"), path("M4 15h16"), path("M10 3 8 21"), path("M16 3l-2 18")}),
      glyph("Run", {path("M7 4v16l13-8Z")}),
      glyph("Debug", {rect(7.5, 8, 9, 12, 4.5), path("M9 8a3 3 0 0 1 6 0"), path("M12 12v8"), path("M7.5 12H4"),
                      path("M16.5 12H20"), path("M7.5 16.5 4.5 18.5"), path("m16.5 16.5 3 2"),
                      path("M8 9.5 5.5 7"), path("m16 9.5 2.5-2.5"), path("M10 5.5 8.5 3"), path("m14 5.5 1.5-2.5")}),
      glyph("Terminal", {path("m5 7 5 5-5 5"), path("M12 18h7")}),
      glyph("Review", {path("M12 2 22 12 12 22 2 12Z"), circle(12, 7.5, 1.3), circle(9.5, 16, 1.3),
                       circle(14.5, 16, 1.3), path("M12 8.8v2.7l-2.5 3.2M12 11.5l2.5 3.2")}),
      glyph("Error", {circle(12, 12, 9), path("m15 9-6 6"), path("m9 9 6 6")}),
      glyph("Warning", {path("M12 3 22 20H2Z"), path("M12 9v5"), line(12, 16.4, 12, 18)}),
      glyph("Info", {circle(12, 12, 9), line(12, 11, 12, 17), line(12, 7, 12, 8.6)}),
      glyph("Exit", {path("M13 20H6a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1h7"), path("M10 12h11"), path("m17 8 4 4-4 4")}),
      glyph("ArrowLeft", {path("M19 12H5"), path("m11 6-6 6 6 6")}),
      glyph("ArrowRight", {path("M5 12h14"), path("m13 6 6 6-6 6")}),
      glyph("Settings",
            {path("M10.14 5.05L10.35 2.64A9.5 9.5 0 0 1 13.65 2.64L13.86 5.05A7.2 7.2 0 0 1 15.6 5.76L17.45 4.22"
                  "A9.5 9.5 0 0 1 19.78 6.55L18.24 8.4A7.2 7.2 0 0 1 18.95 10.14L21.36 10.35A9.5 9.5 0 0 1 21.36 "
                  "13.65L18.95 13.86A7.2 7.2 0 0 1 18.24 15.6L19.78 17.45A9.5 9.5 0 0 1 17.45 19.78L15.6 18.24"
                  "A7.2 7.2 0 0 1 13.86 18.95L13.65 21.36A9.5 9.5 0 0 1 10.35 21.36L10.14 18.95A7.2 7.2 0 0 1 8.4 "
                  "18.24L6.55 19.78A9.5 9.5 0 0 1 4.22 17.45L5.76 15.6A7.2 7.2 0 0 1 5.05 13.86L2.64 13.65"
                  "A9.5 9.5 0 0 1 2.64 10.35L5.05 10.14A7.2 7.2 0 0 1 5.76 8.4L4.22 6.55A9.5 9.5 0 0 1 6.55 4.22"
                  "L8.4 5.76A7.2 7.2 0 0 1 10.14 5.05Z"),
             circle(12, 12, 3)}),
      glyph("Account", {circle(12, 8, 4), path("M4.5 21a7.5 7.5 0 0 1 15 0")}),
      glyph("Close", {path("M18 6 6 18"), path("m6 6 12 12")}),
      glyph("Add", {path("M12 5v14"), path("M5 12h14")}),
      glyph("ChevronLeft", {path("m15 6-6 6 6 6")}),
      glyph("ChevronRight", {path("m9 6 6 6-6 6")}),
      // 35-63: codes 37-65
      glyph("Assistant", {circle(12, 13, 7), rect(2.5, 11, 2.5, 4, 1), rect(19, 11, 2.5, 4, 1), path("M12 6V4.5"),
                          path("M9.5 3.2a3.5 3.5 0 0 1 5 0"), circle(9.5, 13, 1.2, "#1F2328"),
                          circle(14.5, 13, 1.2, "#1F2328")}),
      glyph("Bot", {rect(4, 8, 16, 12, 2.5), path("M12 8V5"), circle(12, 4, 1), circle(9, 13, 1), circle(15, 13, 1),
                    path("M9.5 17h5"), path("M2 12v4"), path("M22 12v4")}),
      glyph("Send", {path("M22 2 2 9.5l8 3.5 3.5 8.5Z"), path("M10 13 22 2")}),
      glyph("Microphone", {rect(9, 2, 6, 12, 3), path("M5 11a7 7 0 0 0 14 0"), path("M12 18v4"), path("M8.5 22h7")}),
      glyph("Sparkles", {path("M10 3Q11 8 16 9Q11 10 10 15Q9 10 4 9Q9 8 10 3Z"),
                         path("M18 13Q18.4 15.6 21 16Q18.4 16.4 18 19Q17.6 16.4 15 16Q17.6 15.6 18 13Z"),
                         path("M5 17v4"), path("M3 19h4")}),
      glyph("List", {circle(4.5, 6, 0.8), circle(4.5, 12, 0.8), circle(4.5, 18, 0.8), path("M9 6h12"),
                     path("M9 12h12"), path("M9 18h12")}),
      kind("Python", {path("M5.5 5.5V3.5C5.5 2 6.5 1.5 8 1.5S10.5 2 10.5 3.5V6.5C10.5 7.1 10 7.5 9.5 7.5H6.8C6 7.5 5.5 8 "
                           "5.5 8.8V10.5H3.6C2.3 10.5 1.5 9.6 1.5 8S2.3 5.5 3.6 5.5Z"),
                      path("M10.5 10.5V12.5C10.5 14 9.5 14.5 8 14.5S5.5 14 5.5 12.5V9.5C5.5 8.9 6 8.5 6.5 8.5H9.2C10 "
                           "8.5 10.5 8 10.5 7.2V5.5H12.4C13.7 5.5 14.5 6.4 14.5 8S13.7 10.5 12.4 10.5Z"),
                      circle(6.7, 5, 0.4, "#3776AB"), circle(9.3, 11, 0.4, "#3776AB")}),
      kind("Java", {path("M3 6.5h8V10a3 3 0 0 1-3 3H6a3 3 0 0 1-3-3Z"), path("M11 7.5h1a1.75 1.75 0 0 1 0 3.5h-1"),
                    path("M6 1.5c-.7.8.7 1.7 0 2.5"), path("M8.5 1.5c-.7.8.7 1.7 0 2.5"), path("M2 15h11")}),
      kind("Text", {path("M3 4h10"), path("M3 8h10"), path("M3 12h7")}),
      kind("C", {path(kLetterC, "#00599C")}),
      kind("Cpp", {path(kLetterSmallC, "#00599C"), rect(10.5, 6.7, 3, 0.7, std::nullopt, "#00599C"),
                   rect(11.7, 5.5, 0.7, 3, std::nullopt, "#00599C"), rect(10.5, 9.7, 3, 0.7, std::nullopt, "#00599C"),
                   rect(11.7, 8.5, 0.7, 3, std::nullopt, "#00599C")}),
      kind("CSharp", {path(kLetterSmallC, "#239120"), rect(11.2, 5.3, 0.7, 5.4, std::nullopt, "#239120"),
                      rect(12.6, 5.3, 0.7, 5.4, std::nullopt, "#239120"),
                      rect(10.3, 6.6, 3.9, 0.7, std::nullopt, "#239120"),
                      rect(10.3, 8.8, 3.9, 0.7, std::nullopt, "#239120")}),
      kind("Go", {path("M.5 6.2h3.3"), path("M1.2 9.8h2.6"),
                  path("M13.33 4.79A5 5 0 1 0 14.5 8H10.5V9.3H12.6A3.36 3.36 0 1 1 11.66 5.43Z", "#00ADD8")}),
      kind("Rust", {ellipse(8, 9.5, 5, 3), path("M6 6.5V4.8"), path("M10 6.5V4.8"), path("M3.3 8 1.5 6.2 2.3 3.8"),
                    path("m12.7 8 1.8-1.8-.8-2.4"), path("M3.6 11.3 1.8 13"), path("m12.4 11.3 1.8 1.7"),
                    circle(6, 4, 0.9, "#CE422B"), circle(10, 4, 0.9, "#CE422B")}),
      kind("JavaScript", {path("M5 4.5h1.4v5a2.2 2.2 0 0 1-2.2 2.2H2.8v-1.4h1.4a.8.8 0 0 0 .8-.8Z", "#E8C300"),
                          path("M13.3 4.5h-4.3a1.2 1.2 0 0 0-1.2 1.2v1.9a1.2 1.2 0 0 0 1.2 1.2h2.9v1.5h-4.1v1.4h4.3a1.2 1.2 0 0 0 1.2-1.2v-1.9"
                               "a1.2 1.2 0 0 0-1.2-1.2h-2.9v-1.5h4.1z",
                               "#E8C300")}),
      kind("TypeScript", {path("M2 4.5h5.4v1.4H5.4v5.8H4V5.9H2Z", "#3178C6"),
                          path("M13.8 4.5h-4.3a1.2 1.2 0 0 0-1.2 1.2v1.9a1.2 1.2 0 0 0 1.2 1.2h2.9v1.5h-4.1v1.4h4.3a1.2 1.2 0 0 0 1.2-1.2v-1.9"
                               "a1.2 1.2 0 0 0-1.2-1.2h-2.9v-1.5h4.1z",
                               "#3178C6")}),
      kind("Html", {path("m5.5 4.5-4 3.5 4 3.5"), path("m10.5 4.5 4 3.5-4 3.5")}),
      kind("Css", {path("M3 6h10.5"), path("M2.5 10h10.5"), path("M6.5 2.5 5.5 13.5"), path("m10.5 2.5-1 11")}),
      kind("Json", {path("M6 2.5H5a1.5 1.5 0 0 0-1.5 1.5v2.5L2 8l1.5 1.5V12A1.5 1.5 0 0 0 5 13.5h1"),
                    path("M10 2.5h1a1.5 1.5 0 0 1 1.5 1.5v2.5L14 8l-1.5 1.5V12a1.5 1.5 0 0 1-1.5 1.5h-1")}),
      kind("Yaml", {path("M3.5 3.5h1.8L8 7.4l2.7-3.9h1.8L8.8 8.8v3.7H7.2V8.8Z", "#C72C48")}),
      kind("Toml", {path("M3.5 3.5h9v1.6H8.8v7.4H7.2V5.1H3.5Z", "#D24939")}),
      // A white "M" vanished on the light views: it takes a kind colour of its own.
      kind("Markdown", {path("M2.5 12.5v-9h1.7L8 8l3.8-4.5h1.7v9h-1.6V6.2L8 10.6 4.1 6.2v6.3Z", "#0969DA")}),
      kind("Shell", {path("M2.5 4.2 3.6 3.1 8.5 8l-4.9 4.9-1.1-1.1L6.3 8Z", "#4EAA25"),
                     rect(9, 11.3, 4.5, 1.4, std::nullopt, "#4EAA25")}),
      kind("Sql", {ellipse(8, 3.8, 5, 2, "#E38C00"), path("M3 5.4a5 2 0 0 0 10 0v3a5 2 0 0 1-10 0Z", "#E38C00"),
                   path("M3 9.7a5 2 0 0 0 10 0v2.5a5 2 0 0 1-10 0Z", "#E38C00")}),
      kind("Ruby", {path("M4.5 3h7l3 3.5L8 13.5 1.5 6.5Z"), path("M1.5 6.5h13"), path("M5.5 6.5 8 13.5l2.5-7")}),
      kind("Php", {path("M2.5 12.5V8.5C2.5 5.5 4 4 6.5 4H10C12.5 4 14 5.5 14 8V12.5H12V10.5H9V12.5H7V10C5.5 10 4.5 "
                        "10.5 4.5 12.5Z"),
                   path("M7 4.5C6 6 6.2 7.8 8 8.8"), circle(4.6, 6.8, 0.6, "#777BB4")}),
      kind("Lua", {path("M10.5 2.3A6.2 6.2 0 1 0 14 10.5 5 5 0 0 1 10.5 2.3Z")}),
      // Each tip ends flat, or the miter joins would shoot far past it.
      kind("Swift", {path("M1.8 10.34C5 12.5 9.5 13.8 12.5 12.5C13.3 12.2 14.2 13 14.1 14L14.9 14C15.2 11.5 14.5 8 9.83 "
                          "1.77L9.17 2.23C11 4.5 11.5 6.5 10.5 8.8C7.5 7.3 4.8 5.8 2.81 3.25L2.19 3.75C4.5 6.5 7 9 8.8 "
                          "10.5C6.8 11 4.3 10.9 2.2 9.66Z")}),
      kind("Kotlin", {path("M3.5 3h1.7v4.3L9.6 3h2.3L7.2 7.8l5 5.2H9.8L5.2 8.3V13H3.5Z", "#7F52FF")}),
      // 64: code 66
      kind("Docker", {path("M1.5 8.5h11.8c.4-1.3 1.4-2 2.2-2 .1 1-.3 1.9-.9 2.5C13.7 12 11 14 7 14c-3.6 0-5.3-2.3-5.5-5.5Z"),
                      rect(3.5, 6, 2.5, 2.5), rect(6, 6, 2.5, 2.5), rect(8.5, 6, 2.5, 2.5), rect(6, 3.5, 2.5, 2.5),
                      circle(4.5, 10.7, 0.6, "#2496ED")}),
      // 65: code 17
      glyph("PanelRight", {rect(3, 3, 18, 18, 2), path("M15 3v18")}),
      // 66: code 36
      glyph("ChevronDown", {path("m6 9 6 6 6-6")}),
      // 67-86: codes 67-86
      kind("Dart", {path("M13.5 13.5 2.5 8 6 6 8 2.5Z"), path("M6 6 13.5 13.5")}),
      kind("Haskell", {path("M2 3l3.5 5L2 13"), path("M5.5 3l7 10"), path("M9 8l-3.5 5"), path("M11.5 6.5h3"),
                       path("M12.5 9.5h2")}),
      kind("Vue", {path("M2 3H4.2L8 9.8 11.8 3H14L8 13.5Z", "#359969")}),
      kind("React", {path("M4.75 2.37A6.5 2.5 60 1 1 11.25 13.63A6.5 2.5 60 1 1 4.75 2.37Z"),
                     path("M4.75 13.63A6.5 2.5 -60 1 1 11.25 2.37A6.5 2.5 -60 1 1 4.75 13.63Z"),
                     circle(8, 8, 1.3, "#08A4B9")}),
      kind("Svelte", {path(kLetterS, "#FF3E00")}),
      kind("Zig", {path("M3.5 3.5h9V5L6 11h6.5v1.5h-9V11l6.5-6H3.5Z", "#D48806")}),
      kind("R", {path("M3.5 3h5a3 3 0 0 1 .9 5.86L12 13h-1.9L7.8 9H5.2v4H3.5ZM5.2 4.6v2.8h3.3a1.4 1.4 0 0 0 0-2.8Z",
                      "#165CAA")}),
      kind("Scala", {path(kLetterS, "#DC322F")}),
      kind("Perl", {path("M4 3h4.5a3.2 3.2 0 0 1 0 6.4H5.8V13H4ZM5.8 4.6v3.2h2.7a1.6 1.6 0 0 0 0-3.2Z", "#394578")}),
      kind("Clojure", {path(kLetterC, "#5881D8")}),
      kind("Elixir", {path(kLetterE, "#6E4A7E")}),
      kind("Erlang", {path(kLetterE, "#B93821")}),
      kind("Julia", {path("M8.8 3h1.8v6.8a3.2 3.2 0 0 1-3.2 3.2H5v-1.8h2.4a1.4 1.4 0 0 0 1.4-1.4Z", "#9558B2")}),
      kind("FSharp", {path("M2.5 3.5h6V5H4.2v2.3h3.6v1.5H4.2v3.7H2.5Z", "#378BBA"),
                      rect(10.6, 6, 0.7, 5.5, std::nullopt, "#378BBA"), rect(12.4, 6, 0.7, 5.5, std::nullopt, "#378BBA"),
                      rect(9.6, 7.4, 4.6, 0.7, std::nullopt, "#378BBA"),
                      rect(9.6, 9.4, 4.6, 0.7, std::nullopt, "#378BBA")}),
      glyph("History", {path("M3.5 12a8.5 8.5 0 1 0 2.5-6"), path("M6 2.5V6h3.5"), path("M12 7.5V12l3 2")}),
      glyph("Delete", {path("M3 6h18"), path("M9 6V4a1 1 0 0 1 1-1h4a1 1 0 0 1 1 1v2"),
                       path("M5 6l1 14a1 1 0 0 0 1 1h10a1 1 0 0 0 1-1l1-14"), path("M10 10v7"), path("M14 10v7")}),
      glyph("Preview", {path("M2 12C4.5 7.5 8 5 12 5s7.5 2.5 10 7c-2.5 4.5-6 7-10 7s-7.5-2.5-10-7Z"),
                        circle(12, 12, 3)}),
      glyph("Edit", {path("M16.5 3.5a2.1 2.1 0 0 1 3 3L8 18l-4 1 1-4Z"), path("m14.5 5.5 3 3")}),
      glyph("Refresh", {path("M19.73 9.93A8 8 0 0 0 4.27 9.93"), path("M7.3 8.18 4.27 9.93 2.52 6.9"),
                        path("M4.27 14.07A8 8 0 0 0 19.73 14.07"), path("M16.7 15.82 19.73 14.07 21.48 17.1")}),
      glyph("Image", {rect(3, 4, 18, 16, 2), circle(8.5, 9.5, 1.5), path("m3 17 5-5 4 4 3-3 6 6")}),
  }};
  return table;
}

// The table follows code order except for three entries: code 17 sits at 65, code 36 at 66 and
// code 66 at 64. Each one taken out moves the codes after it down by one, until the three together
// fill places 64 to 66 and the two orders meet again at 67. The tests rely on their sequence,
// since each range assumes that the exceptions below it have already returned.
std::size_t icon_entry_index(IconId icon) {
  // The enum's underlying type is unsigned and 8 bits wide, so the code lies between 0 and 255 and
  // needs no check for negative values.
  const auto code = static_cast<std::size_t>(icon);
  if (code <= 16) return code;
  // Must come before the range test below, which would otherwise give 16, the entry of
  // PanelBottom.
  if (code == 17) return 65;
  // One entry, PanelRight, has been skipped by now: GoToFile has code 18 and sits at 17,
  // ChevronRight has code 35 and sits at 34.
  if (code <= 35) return code - 1;
  // Also has to precede the next range, which would turn 36 into 34 and show ChevronRight.
  if (code == 36) return 66;
  // Two entries are skipped by now, so Assistant goes from 37 to 35 and Kotlin from 65 to 63.
  if (code <= 65) return code - 2;
  // Without this case Docker would fall through to the identity range below and get entry 66,
  // which is ChevronDown.
  if (code == 66) return 64;
  // From Dart at 67 to Image at 86, code and position agree again. The bound is the size of the
  // table, so the result is always a valid index.
  if (code < kIconCount) return code;
  // Reached by IconId::None (255) and by any value cast from outside the enumerators. Since the
  // result looks like an ordinary icon, a caller that wants to show nothing for None has to test
  // for it beforehand.
  return 0;
}

// The unchecked subscript is in range for each possible code, because icon_entry_index() returns
// at most 86. The reference points into the static table, so it can be kept.
const IconDef& icon_def(IconId icon) { return icon_table()[icon_entry_index(icon)]; }

}  // namespace kelvra
