/*
 * Draws the menu bar's drop-down and the context menus by walking their entries with a running y
 * that grows by one row height at a time. For the drop-down, open_menu_model copies the open menu,
 * menu_dropdown_width measures it, the width is stored in both the bar and the copy, and
 * draw_menu_dropdown paints the copy. The context menus read their state in place and share two
 * painters, one for the tree menus and one for the tab and activity menus. Hover is only read
 * here, as an index that counts separators too. Box heights are computed apart from the drawing
 * loops, so a changed row step has to be changed in both.
 */
#include "app/render/menus.h"

#include <algorithm>

#include "app/editor_state.h"
#include "app/render/chrome.h"
#include "app/render/chrome_paint.h"

namespace kelvra {

namespace {

constexpr gfx::ColorF kShadow{0, 0, 0, 0.35f};
constexpr gfx::ColorF kWhite{1, 1, 1, 1};
constexpr gfx::ColorF kDisabled{0.5f, 0.5f, 0.5f, 1};
constexpr gfx::ColorF kAccelerator{0.55f, 0.57f, 0.62f, 1};
constexpr gfx::ColorF kHoverBlue{0, 0.47f, 0.83f, 1};
constexpr gfx::ColorF kTreeBorder{0.3f, 0.3f, 0.3f, 1};
constexpr gfx::ColorF kTreeHint{0.55f, 0.55f, 0.55f, 1};
constexpr gfx::ColorF kDeleteLabel{0.94f, 0.42f, 0.42f, 1};
constexpr gfx::ColorF kDeleteHover{0.78f, 0.22f, 0.22f, 1};
// The dark menus' colours are byte values over 255, because ColorF channels run from 0 to 1.
constexpr gfx::ColorF kDarkBackground{40 / 255.0f, 44 / 255.0f, 52 / 255.0f, 240 / 255.0f};
constexpr gfx::ColorF kDarkBorder{80 / 255.0f, 80 / 255.0f, 80 / 255.0f, 1};
constexpr gfx::ColorF kDarkSeparator{80 / 255.0f, 80 / 255.0f, 80 / 255.0f, 200 / 255.0f};
constexpr gfx::ColorF kDarkLabel{220 / 255.0f, 220 / 255.0f, 220 / 255.0f, 1};
constexpr gfx::ColorF kDarkDisabled{120 / 255.0f, 120 / 255.0f, 120 / 255.0f, 1};
constexpr gfx::ColorF kDarkHover{80 / 255.0f, 120 / 255.0f, 200 / 255.0f, 200 / 255.0f};
constexpr gfx::ColorF kCheck{180 / 255.0f, 220 / 255.0f, 1, 1};

// Positions in s.theme. palette.cpp has its own copies of 10 and 13, so a reordered theme must be
// matched in both files.
constexpr std::size_t kThemeText = 10;
constexpr std::size_t kThemeBorder = 13;
constexpr std::size_t kThemeMenu = 17;

bool is_separator(const MenuItem& item) { return item.label == "-"; }

ChromePainter painter(EditorState& s, gfx::RenderTarget& target) {
  return ChromePainter{s.render, chrome_icons(s), target};
}

// Both strips lie wholly outside the box, so this can run before or after the box is filled. They
// start 4 in from the left and top edges and reach 6 past the right and bottom ones, which makes
// the box look raised.
void shadow(ChromePainter& p, float x, float y, float right, float bottom) {
  p.fill({right, y + 4, right + 6, bottom + 6}, kShadow);
  p.fill({x + 4, bottom, right + 6, bottom + 6}, kShadow);
}

void line(ChromePainter& p, gfx::PointF a, gfx::PointF b, float width, gfx::ColorF color) {
  if (auto brush = get_brush(p.context.brushes, p.target, color)) p.target.draw_line(a, b, **brush, width);
}

// item_menu selects which meaning the row ids have, so the same id can be a different command in
// each menu. The right edges 204, 212 and 216 are fixed offsets from x and don't follow
// kTreeMenuWidth: a new width needs them adjusted as well.
void draw_tree_menu(EditorState& s, gfx::RenderTarget& target, TreeMenu& m, bool item_menu) {
  ChromePainter p = painter(s, target);
  const float h = tree_menu_height(m, item_menu);
  const float x = m.x, y = m.y, w = kTreeMenuWidth;
  shadow(p, x, y, x + w, y + h);
  p.fill({x, y, x + w, y + h}, s.theme[kThemeMenu]);
  p.outline({x, y, x + w, y + h}, kTreeBorder);
  // Records the box as position and size, unlike the edge coordinates passed to fill, so the state
  // knows where the menu was last painted.
  m.drawn = LayoutRect{x, y, w, h};
  float t = y + 4;
  for (std::uint64_t i = 0; i < m.rows.size(); ++i) {
    const std::uint8_t id = m.rows[i];
    if (tree_menu_separator(id, item_menu)) {
      p.fill({x + 8, t + 4, x + 212, t + 5}, kTreeBorder);
      t += 9;
      continue;
    }
    const bool hovered = m.hovered == i;
    // Id 4 is the delete row only in the item menu; without the first test the blank menu's id 4
    // would turn red too.
    const bool danger = item_menu && id == 4;
    if (hovered) p.fill({x + 4, t, x + 216, t + 32}, danger ? kDeleteHover : kHoverBlue);
    const gfx::ColorF label = hovered ? kWhite : danger ? kDeleteLabel : s.theme[kThemeText];
    const gfx::RectF box{x + 16, t, x + 204, t + 32};
    p.text(tree_menu_label(id, item_menu).value_or(""), 13, 400, TextAlign::Leading, box, label);
    if (item_menu && (id == 3 || id == 4))
      p.text(id == 3 ? "F2" : "Delete", 11, 400, TextAlign::Trailing, box, hovered ? kWhite : kTreeHint);
    t += 32;
  }
}

// label_inset must clear the tick in a menu with checked items: the tick spans x + 12 to x + 22,
// so an inset of 32 leaves 10 between tick and label.
void draw_row_menu(EditorState& s, gfx::RenderTarget& target, const RowMenu& m, float label_inset) {
  ChromePainter p = painter(s, target);
  const float h = tab_menu_height(m);
  const float x = m.x, y = m.y, w = m.width;
  p.fill_rounded({x, y, x + w, y + h}, 4, kDarkBackground);
  if (auto brush = get_brush(s.render.brushes, target, kDarkBorder))
    target.draw_rounded_rectangle({{x, y, x + w, y + h}, 4, 4}, **brush, 1.0f);
  shadow(p, x, y, x + w, y + h);
  float t = y + m.top_padding;
  for (std::uint64_t i = 0; i < m.items.size(); ++i) {
    const RowMenuItem& it = m.items[i];
    if (it.action == m.separator_action) {
      const float mid = t + (m.separator_height - 1) / 2;
      p.fill({x + 8, mid, x + w - 8, mid + 1}, kDarkSeparator);
      t += m.separator_height;
      continue;
    }
    const bool hovered = m.hovered == i;
    if (hovered) p.fill_rounded({x + 3, t, x + w - 3, t + m.item_height}, 3, kDarkHover);
    // Enabled is tested before hover, so a disabled row under the pointer gets the hover fill but
    // keeps its grey label.
    const gfx::ColorF color = it.enabled != 1 ? kDarkDisabled : hovered ? kWhite : kDarkLabel;
    p.text(it.label, 13, 400, TextAlign::Leading, {x + label_inset, t, x + w - 12, t + m.item_height}, color);
    if (it.checked) {
      // The two strokes meet at (x + 16, t + 19) to form the tick. Their offsets count from the
      // row's top and don't scale with item_height.
      line(p, {x + 12, t + 15}, {x + 16, t + 19}, 1.5f, kCheck);
      line(p, {x + 16, t + 19}, {x + 22, t + 11}, 1.5f, kCheck);
    }
    t += m.item_height;
  }
}

}  // namespace

// Returns the default model, whose empty index tells the caller to draw nothing, when no menu is
// open, the index is past the end of either vector, or the menu's own open flag isn't 1. Checking
// positions matters because it is a separate vector: with 5 menus but 3 positions, index 3 yields
// nothing instead of a read past the end.
MenuDropdown open_menu_model(const std::vector<Menu>& menus, const std::vector<float>& positions,
                             std::optional<std::uint64_t> open_index) {
  MenuDropdown model;
  if (!open_index || *open_index >= menus.size() || *open_index >= positions.size()) return model;
  const Menu& m = menus[*open_index];
  if (m.open != 1) return model;
  model.index = open_index;
  model.title_x = positions[*open_index];
  model.title = m.title;
  model.items = m.items;
  model.width = m.width;
  model.open = m.open;
  return model;
}

// A label of 100 with an accelerator of 40 gives 24 + 140 = 164, then 212 with the final 48. A
// lone label of 60 gives 132 and is raised to 160. A failed measurement counts as 0, and
// separators are skipped, so a list of nothing else leaves widest empty and gets 220.
float menu_dropdown_width(gfx::TextFactory* factory, const std::vector<MenuItem>& items) {
  std::optional<float> widest;
  for (const MenuItem& it : items) {
    if (is_separator(it)) continue;
    const auto measure = [&](const std::string& text, float size) {
      if (!factory) return 0.0f;
      return measure_text_width(*factory, text, size, 400).value_or(0.0f);
    };
    float w = 24 + measure(it.label, 13);
    if (it.accelerator) w += measure(*it.accelerator, 12);
    widest = std::max(widest.value_or(0.0f), w);
  }
  return widest ? std::max(*widest + 48, 160.0f) : 220.0f;
}

// The 16 is 8 of padding above and below the rows. Three items and a separator give 16 + 78 + 8 =
// 102. The 26 and 8 must equal the steps in draw_menu_dropdown, or the last row misses the box's
// bottom padding.
float menu_dropdown_height(const std::vector<MenuItem>& items) {
  float h = 16;
  for (const MenuItem& it : items) h += is_separator(it) ? 8 : 26;
  return h;
}

void draw_menu_dropdown(EditorState& s, gfx::RenderTarget& target, float x, float y, const MenuDropdown& model) {
  ChromePainter p = painter(s, target);
  const float width = model.width > 0 ? model.width : 220;
  const float right = x + width, bottom = y + menu_dropdown_height(model.items);
  shadow(p, x, y, right, bottom);
  gfx::ColorF background = s.theme[kThemeMenu];
  // Forces the background opaque, so a translucent theme colour doesn't let the editor show
  // through.
  background.a = 1;
  p.fill_rounded({x, y, right, bottom}, 6, background);
  const gfx::ColorF border = s.theme[kThemeBorder];
  if (auto brush = get_brush(s.render.brushes, target, border))
    target.draw_rounded_rectangle({{x, y, right, bottom}, 6, 6}, **brush, 1.0f);
  // Cuts long labels at the box edge. The push must be matched by the pop after the loop, so don't
  // return in between.
  target.push_axis_aligned_clip({x, y, right, bottom}, gfx::AntialiasMode::Aliased);
  // Finds the outermost real items, whose highlight uses radius 6 like the box's corners; rows
  // between them use 4. A leading or trailing separator doesn't count as outermost.
  std::optional<std::uint64_t> first, last;
  for (std::uint64_t i = 0; i < model.items.size(); ++i)
    if (!is_separator(model.items[i])) {
      if (!first) first = i;
      last = i;
    }
  const std::optional<std::uint64_t> hovered = s.menu_bar.hovered_item;
  float row = y + 8;
  for (std::uint64_t i = 0; i < model.items.size(); ++i) {
    const MenuItem& it = model.items[i];
    if (is_separator(it)) {
      p.fill({x + 10, row + 3, right - 10, row + 5}, border);
      row += 8;
      continue;
    }
    const bool enabled = it.enabled == 1;
    // With nothing hovered the optional is empty and equals no i. Disabled items never light up.
    const bool lit = enabled && hovered == i;
    if (lit) p.fill_rounded({x + 3, row, right - 3, row + 26}, i == first || i == last ? 6 : 4, kHoverBlue);
    const gfx::ColorF label = !enabled ? kDisabled : lit ? kWhite : s.theme[kThemeText];
    const gfx::ColorF accel = !enabled ? kDisabled : lit ? kWhite : kAccelerator;
    p.text(it.label, 13, 400, TextAlign::Leading, {x + 12, row, right - 12, row + 26}, label);
    if (it.accelerator) p.text(*it.accelerator, 12, 400, TextAlign::Leading, {right - 100, row, right - 12, row + 26}, accel);
    row += 26;
  }
  target.pop_axis_aligned_clip();
}

// The model is a copy made before measuring, so the new width has to be written to it as well as
// to the bar's menu. Indexing menus here is in range because open_menu_model sets index only after
// checking it.
void draw_open_menu_dropdown(EditorState& s, gfx::RenderTarget& target) {
  MenuDropdown model = open_menu_model(s.menu_bar.menus, s.frame.menu_titles.positions, s.menu_bar.open_menu);
  if (!model.index) return;
  const float width = menu_dropdown_width(s.render.formats.factory.get(), model.items);
  s.menu_bar.menus[*model.index].width = width;
  model.width = width;
  const WindowLayout& l = s.layout;
  const float y = shown_size(l.title_bar_height, l.title_bar_shown) + shown_size(l.menu_bar_height, l.menu_bar_shown);
  draw_menu_dropdown(s, target, model.title_x, y, model);
}

void draw_tree_blank_menu(EditorState& s, gfx::RenderTarget& target) {
  draw_tree_menu(s, target, s.context_menus.tree_blank, false);
}

void draw_tree_node_menu(EditorState& s, gfx::RenderTarget& target) {
  draw_tree_menu(s, target, s.context_menus.tree_node, true);
}

void draw_tab_menu(EditorState& s, gfx::RenderTarget& target) { draw_row_menu(s, target, s.context_menus.tab, 12); }

void draw_activity_menu(EditorState& s, gfx::RenderTarget& target) {
  draw_row_menu(s, target, s.context_menus.activity, 32);
}

// Numbers outside 1 to 4 draw nothing.
void draw_context_menu(EditorState& s, gfx::RenderTarget& target, int menu) {
  switch (menu) {
    case 1: draw_tree_blank_menu(s, target); break;
    case 2: draw_tree_node_menu(s, target); break;
    case 3: draw_tab_menu(s, target); break;
    case 4: draw_activity_menu(s, target); break;
    default: break;
  }
}

}  // namespace kelvra
