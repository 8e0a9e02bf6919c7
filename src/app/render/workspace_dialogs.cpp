/*
 * Draws the two modal dialogs over the rest of the window from the state's current text, error and
 * hover values. Each function dims the window, centres a fixed-size box, paints fields and buttons
 * in back-to-front order, and then stores the button rectangles in the dialog's state. Colours and
 * fonts come through the caches in s.render, so the Painter creates nothing of its own. An error
 * message pushes the buttons down, so the stored rectangles are valid only for the layout drawn
 * last.
 */
#include "app/render/workspace_dialogs.h"

#include <algorithm>

#include "app/editor_state.h"
#include "base/text.h"
#include "core/lexer/char_width.h"

namespace kelvra {

namespace gfx = platform::gfx;

namespace {

constexpr gfx::ColorF kDim{0, 0, 0, 0.5f};
constexpr gfx::ColorF kBox{0.18f, 0.18f, 0.18f, 1};
constexpr gfx::ColorF kBoxLine{0.3f, 0.3f, 0.3f, 1};
constexpr gfx::ColorF kInk{0.9f, 0.9f, 0.9f, 1};
constexpr gfx::ColorF kLabel{0.5f, 0.5f, 0.5f, 1};
constexpr gfx::ColorF kField{0.12f, 0.12f, 0.12f, 1};
constexpr gfx::ColorF kAccent{0.0f, 0.47f, 0.83f, 1};
constexpr gfx::ColorF kError{0.9f, 0.2f, 0.2f, 1};
constexpr gfx::ColorF kPrimaryHover{0.0f, 0.55f, 0.95f, 1};
constexpr gfx::ColorF kCancel{0.25f, 0.25f, 0.25f, 1};
constexpr gfx::ColorF kCancelHover{0.35f, 0.35f, 0.35f, 1};

// Holds references only, so it must not outlive the draw call that made it. A brush or text format
// that cannot be had skips that one shape and the rest of the dialog is still drawn.
struct Painter {
  EditorState& s;
  gfx::RenderTarget& target;

  void fill(float l, float t, float r, float b, gfx::ColorF c) {
    if (auto brush = get_brush(s.render.brushes, target, c)) target.fill_rectangle({l, t, r, b}, **brush);
  }
  void outline(float l, float t, float r, float b, gfx::ColorF c) {
    if (auto brush = get_brush(s.render.brushes, target, c)) target.draw_rectangle({l, t, r, b}, **brush, 1.0f);
  }
  void text(std::string_view utf8, float size, std::uint32_t weight, float l, float t, float r, float b,
            gfx::ColorF c) {
    if (utf8.empty()) return;
    auto format = get_text_format(s.render.formats, size, weight, 0, 0);
    auto brush = get_brush(s.render.brushes, target, c);
    // The format lookup can fail or yield an empty handle; both are turned away here because the
    // draw call dereferences twice.
    if (!format || !*format || !brush) return;
    target.draw_text(utf8, **format, {l, t, r, b}, **brush);
  }
  // The 80 by 28 size is repeated by hand in the rectangles the dialogs record, so a change here
  // must be made there too, or clicks and picture drift apart.
  void button(std::string_view label, float l, float t, bool primary, bool hovered) {
    fill(l, t, l + 80, t + 28, primary ? (hovered ? kPrimaryHover : kAccent) : (hovered ? kCancelHover : kCancel));
    text(label, 13, 400, l, t + 4, l + 80, t + 26, kInk);
  }
};

float width_units(const EditorState& s) { return static_cast<float>(s.display.client_width_dips); }
float height_units(const EditorState& s) { return static_cast<float>(s.display.client_height_dips); }

}  // namespace

void draw_clone_dialog(EditorState& s, gfx::RenderTarget& target) {
  Painter p{s, target};
  CloneDialog& d = s.workspace.clone;
  const float W = width_units(s), H = height_units(s);
  p.fill(0, 0, W, H, kDim);
  // In a 1000 by 700 window the box starts at (300, 250). A window narrower than 400 gives a
  // negative X, and the box then overhangs both sides equally.
  const float X = (W - 400) / 2, Y = (H - 200) / 2;
  p.fill(X, Y, X + 400, Y + 200, kBox);
  p.outline(X, Y, X + 400, Y + 200, kBoxLine);
  p.text("克隆仓库", 14, 700, X + 16, Y + 16, X + 384, Y + 38, kInk);
  p.text("仓库 URL:", 13, 400, X + 16, Y + 48, X + 90, Y + 66, kLabel);
  p.fill(X + 90, Y + 46, X + 384, Y + 68, kField);
  p.outline(X + 90, Y + 46, X + 384, Y + 68, kAccent);
  p.text(d.url, 13, 400, X + 94, Y + 48, X + 380, Y + 66, kInk);
  // Top of the button row. An error line moves it from Y + 100 to Y + 122, so the buttons end at Y
  // + 150, still inside the 200-high box.
  float T = Y + 100;
  if (d.error) {
    p.text(*d.error, 13, 400, X + 16, Y + 84, X + 384, Y + 102, kError);
    T += 22;
  }
  p.button("克隆", X + 216, T, true, d.hovered && d.hovered_button == 0);
  p.button("取消", X + 304, T, false, d.hovered && d.hovered_button == 1);
  // LayoutRect takes left, top, width and height, while the Painter takes four edges. It is
  // recorded after T is final so that the error shift is included.
  d.clone_rect = LayoutRect{X + 216, T, 80, 28};
  d.cancel_rect = LayoutRect{X + 304, T, 80, 28};
}

void draw_new_project_dialog(EditorState& s, gfx::RenderTarget& target) {
  Painter p{s, target};
  NewProjectDialog& d = s.new_project;
  const float W = width_units(s), H = height_units(s);
  p.fill(0, 0, W, H, kDim);
  // A box of fixed drawing units, like the clone dialog: scaled down by the
  // DPI its buttons would fall outside it.
  const float X = (W - 460) / 2, Y = (H - 220) / 2, R = X + 460, B = Y + 220;
  p.fill(X, Y, R, B, kBox);
  p.outline(X, Y, R, B, kBoxLine);
  p.text("新建项目", 14, 700, X + 16, Y + 16, R - 16, Y + 38, kInk);
  p.text("项目位置:", 13, 400, X + 16, Y + 52, X + 80, Y + 70, kLabel);
  p.text(utf8_lossy(d.location.native()), 11, 400, X + 80, Y + 52, R - 16, Y + 70, kLabel);
  p.text("项目名称:", 13, 400, X + 16, Y + 80, X + 80, Y + 98, kLabel);
  p.fill(X + 80, Y + 78, R - 16, Y + 100, kField);
  p.text(d.name, 13, 400, X + 84, Y + 80, R - 20, Y + 98, kInk);
  {
    float w = 0;
    // The caret's offset is counted in cells of the editor font, not measured from the drawn text.
    // Characters of widths 1, 1 and 2 at a cell width of 8 give 32, which puts the caret at X +
    // 116.
    for (char32_t c : utf8_to_chars(d.name)) w += static_cast<float>(char_display_width(c)) * s.editor_font.cell_width;
    // A long name stops the caret at R - 22, just inside the field, whose right edge is R - 16.
    const float x = std::min(X + 84 + w, R - 22);
    // Recorded even while the caret is hidden, so its place is known in both phases of the blink.
    s.frame.blink.new_project = LayoutRect{x, Y + 81, 1, 16};
    if (d.caret_shown) p.fill(x, Y + 81, x + 1, Y + 97, kInk);
  }
  // Drawn after the fill, the name and the caret, so that none of them covers the border.
  p.outline(X + 80, Y + 78, R - 16, Y + 100, kAccent);
  // As in the clone dialog, an error lowers the buttons by 22, from Y + 128 to Y + 150; they end
  // at Y + 178 in a box 220 high.
  float T = Y + 128;
  if (d.error) {
    p.text(*d.error, 13, 400, X + 16, Y + 120, R - 16, Y + 138, kError);
    T += 22;
  }
  const bool hovered = d.hovered_button.has_value();
  p.button("确认", R - 184, T, true, hovered && *d.hovered_button == 0);
  p.button("取消", R - 96, T, false, hovered && *d.hovered_button == 1);
  // The width is the field's right edge minus its left: (R - 16) - (X + 80) = R - 96 - X, which is
  // 364 for this box.
  d.name_rect = LayoutRect{X + 80, Y + 78, R - 96 - X, 22};
  d.confirm_rect = LayoutRect{R - 184, T, 80, 28};
  d.cancel_rect = LayoutRect{R - 96, T, 80, 28};
}

}  // namespace kelvra
