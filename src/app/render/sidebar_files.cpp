/*
 * Draws the files view of the sidebar: a header with two buttons, the scrolling tree, the inline
 * name box and the label of a dragged item, in that order so that later parts lie on top. The tree
 * is walked recursively through sibling links, with one running `y` passed by reference to place
 * every row. The walk leaves a blank row where a new entry is being named, and the name box is
 * painted over it afterwards. Button rectangles and caret positions are written back to the state
 * while drawing. Most lengths are multiplied by the display scale, but the header height of 30 is
 * not.
 */
#include "app/render/sidebar_files.h"

#include <algorithm>
#include <array>
#include <utility>

#include "app/editor/ai_window_hooks.h"
#include "app/editor/tree_view.h"
#include "app/editor_state.h"
#include "app/render/chrome_paint.h"
#include "base/text.h"

namespace kelvra {

namespace {

constexpr gfx::ColorF kGrey{0.9f, 0.9f, 0.9f, 1};
// The pale hover band of the light chrome: a dark band under the dark names
// left them unreadable.
constexpr gfx::ColorF kRowHighlight{0.78f, 0.9f, 0.85f, 1};
constexpr gfx::ColorF kHeaderHover{0.28f, 0.28f, 0.28f, 1};
constexpr gfx::ColorF kHeaderLine{0.2f, 0.2f, 0.2f, 1};
constexpr gfx::ColorF kNameBox{0.12f, 0.12f, 0.12f, 1};
constexpr gfx::ColorF kNameBoxBorder{0, 0.47f, 0.83f, 1};
constexpr gfx::ColorF kComposition{1, 0.9f, 0.4f, 1};
constexpr gfx::ColorF kDragLabel{0.15f, 0.15f, 0.15f, 0.95f};

// Keys are lower-case and have no dot, because the lookup compares them with a lower-cased
// extension. The scan returns the first match, so a repeated key would have no effect.
constexpr std::pair<std::string_view, IconId> kExtensions[] = {
    {"c", IconId::C}, {"h", IconId::C},
    {"cc", IconId::Cpp}, {"hh", IconId::Cpp}, {"cpp", IconId::Cpp}, {"cxx", IconId::Cpp}, {"c++", IconId::Cpp},
    {"hpp", IconId::Cpp}, {"hxx", IconId::Cpp}, {"h++", IconId::Cpp},
    {"cs", IconId::CSharp}, {"go", IconId::Go}, {"rs", IconId::Rust},
    {"js", IconId::JavaScript}, {"mjs", IconId::JavaScript}, {"cjs", IconId::JavaScript},
    {"ts", IconId::TypeScript},
    {"htm", IconId::Html}, {"html", IconId::Html}, {"shtml", IconId::Html},
    {"css", IconId::Css}, {"scss", IconId::Css}, {"sass", IconId::Css}, {"less", IconId::Css},
    {"json", IconId::Json}, {"jsonc", IconId::Json}, {"json5", IconId::Json},
    {"yml", IconId::Yaml}, {"yaml", IconId::Yaml}, {"toml", IconId::Toml},
    {"md", IconId::Markdown}, {"markdown", IconId::Markdown},
    {"sh", IconId::Shell}, {"zsh", IconId::Shell}, {"ksh", IconId::Shell}, {"bash", IconId::Shell},
    {"sql", IconId::Sql},
    {"rb", IconId::Ruby}, {"erb", IconId::Ruby}, {"ruby", IconId::Ruby},
    {"php", IconId::Php}, {"php5", IconId::Php}, {"phtml", IconId::Php},
    {"lua", IconId::Lua}, {"swift", IconId::Swift}, {"kt", IconId::Kotlin}, {"kts", IconId::Kotlin},
    {"py", IconId::Python}, {"pyw", IconId::Python}, {"pyi", IconId::Python},
    {"java", IconId::Java}, {"txt", IconId::Text}, {"dart", IconId::Dart},
    {"hs", IconId::Haskell}, {"lhs", IconId::Haskell}, {"vue", IconId::Vue},
    {"jsx", IconId::React}, {"tsx", IconId::React}, {"svelte", IconId::Svelte}, {"zig", IconId::Zig},
    {"r", IconId::R}, {"sc", IconId::Scala}, {"scala", IconId::Scala}, {"pl", IconId::Perl}, {"pm", IconId::Perl},
    {"clj", IconId::Clojure}, {"cljs", IconId::Clojure}, {"cljc", IconId::Clojure},
    {"ex", IconId::Elixir}, {"exs", IconId::Elixir}, {"erl", IconId::Erlang}, {"hrl", IconId::Erlang},
    {"jl", IconId::Julia}, {"fs", IconId::FSharp}, {"fsx", IconId::FSharp}, {"fsi", IconId::FSharp},
};

float dpi(const EditorState& s) { return s.display.dpi_scale; }

std::string_view node_name(const FileTree& tree, const FileTreeNode& n) {
  return string_pool_get(tree.name_pool.data, n.name_offset, n.name_length);
}

// A new file or folder's name box takes a row at the top of its folder.
bool new_entry_under(const EditorState& s, std::uint32_t parent) {
  // Renaming reuses the row that is already there, so only a new file or folder needs an extra
  // one.
  if (!s.tree_inline_edit || s.tree_inline_edit->mode == TreeInlineEdit::Mode::Rename) return false;
  const TreeInlineEdit& e = *s.tree_inline_edit;
  // An edit without a valid target belongs to the top level, which is written as `kNoNode`.
  return (e.target_valid ? e.target : kNoNode) == parent;
}

std::uint32_t first_child(const FileTree& tree, std::uint32_t parent) {
  if (parent == kNoNode) return tree.root_first;
  // An id outside the node array yields `kNoNode`, which ends the callers' loops at once.
  return parent < tree.nodes.size() ? tree.nodes[parent].first_child : kNoNode;
}

bool expanded_folder(const FileTreeNode& n) { return n.directory == 1 && n.expanded; }

void fill(EditorState& s, gfx::RenderTarget& t, gfx::RectF r, gfx::ColorF color) {
  if (auto brush = get_brush(s.render.brushes, t, color)) t.fill_rectangle(r, **brush);
}

void outline(EditorState& s, gfx::RenderTarget& t, gfx::RectF r, gfx::ColorF color, float width) {
  if (auto brush = get_brush(s.render.brushes, t, color)) t.draw_rectangle(r, **brush, width);
}

void icon(EditorState& s, gfx::RenderTarget& t, IconId id, float x, float y, float size, gfx::ColorF color) {
  if (auto brush = get_brush(s.render.brushes, t, color))
    draw_glyph_icon(s.frame.icons, s.render.brushes, t, id, x, y, size, size, **brush);
}

// A trimmed single layout of `text` in (w × h) drawn at (x, y).
void trimmed_text(EditorState& s, gfx::RenderTarget& t, std::string_view text, const gfx::TextFormat& format, float x,
                  float y, float w, float h, gfx::ColorF color) {
  if (text.empty() || !s.render.formats.factory) return;
  // The width is raised to at least 1, since deep indentation in a narrow panel can make the
  // remaining room zero or negative.
  auto layout = create_trimmed_text_layout(*s.render.formats.factory, text, format, std::max(w, 1.0f), h);
  auto brush = get_brush(s.render.brushes, t, color);
  if (layout && *layout && brush) t.draw_text_layout({x, y}, **layout, **brush);
}

std::shared_ptr<gfx::TextFormat> format_of(EditorState& s, float size, std::uint32_t weight) {
  // Leading alignment with vertical centring, so text sits in the middle of whatever row height it
  // is given. Callers must handle a null result.
  auto f = get_text_format(s.render.formats, size, weight, 0, 2);
  return f ? *f : nullptr;
}

}  // namespace

IconId classify_file_kind(std::string_view name) {
  // The length test comes first so that only names of ten characters are lower-cased for this
  // comparison.
  if (name.size() == 10 && ascii_to_lower(name) == "dockerfile") return IconId::Docker;
  const std::size_t dot = name.rfind('.');
  // "a.tar.gz" is looked up as "gz" and ".c" as "c". A name without a dot is looked up whole, so a
  // file called "go" gets the Go icon.
  const std::string ext = ascii_to_lower(dot == std::string_view::npos ? name : name.substr(dot + 1));
  // A name that ends in a dot has an empty extension and no kind.
  if (ext.empty()) return IconId::None;
  for (const auto& [key, id] : kExtensions)
    if (key == ext) return id;
  return IconId::None;
}

// Adds to `y` and does not reset it. At scale 1, a folder with two files and an open name box adds
// 15 + 2 * 15 = 45. The rows counted here must agree with those `draw_tree_rows` steps over, or
// everything below the folder would shift.
void tree_subtree_height(const EditorState& s, const FileTree& tree, std::uint32_t node, float& y) {
  const float row = 15 * dpi(s);
  if (new_entry_under(s, node)) y += row;
  for (std::uint32_t c = first_child(tree, node); c != kNoNode && c < tree.nodes.size(); c = tree.nodes[c].next_sibling) {
    y += row;
    if (expanded_folder(tree.nodes[c])) tree_subtree_height(s, tree, c, y);
  }
}

void draw_tree_rows(EditorState& s, gfx::RenderTarget& t, const FileTree& tree, std::uint32_t parent, float x,
                    float& y, float top, float height, float width, const TreeRowPaint& paint) {
  const float sc = dpi(s), row = 15 * sc;
  // Only the space is reserved here; `draw_files_view` paints the box itself after the tree.
  if (new_entry_under(s, parent)) y += row;
  if (parent != kNoNode && parent >= tree.nodes.size()) return;
  const WorkspaceState& w = s.workspace;
  for (std::uint32_t id = first_child(tree, parent); id != kNoNode && id < tree.nodes.size();
       id = tree.nodes[id].next_sibling) {
    const FileTreeNode& n = tree.nodes[id];
    const float B = y, F = y + row;
    // Rows run downwards, so nothing after this one can be in view. `y` stays past the bottom
    // edge, which makes the enclosing calls stop at their next sibling too.
    if (top + height < B) return;
    if (F < top) {
      y = F;
      if (expanded_folder(n)) tree_subtree_height(s, tree, id, y);
      continue;
    }
    // Moving left by 10 undoes the inset that `draw_files_view` adds to `x`, so the band covers
    // the panel from edge to edge at any depth.
    const gfx::RectF band{x - 10 * sc, B, x - 10 * sc + width, F};
    if (w.hover == id) fill(s, t, band, paint.hover);
    // The bands are painted before the icon and name so that these stay readable. Selection covers
    // hover, and it shows only while the tree has the focus.
    if (w.tree_focused && w.selection == id) fill(s, t, band, paint.selection);
    // The drop target is filled again over any selection, and the outline then sets it apart from
    // a row that is merely hovered.
    if (w.drag.active && w.drag.target.kind == DropKind::Folder && w.drag.target.node == id) {
      fill(s, t, band, paint.hover);
      outline(s, t, band, paint.selection, sc);
    }
    // Each level indents by 12, starting with one step at depth 0. At scale 1, depth 2 puts the
    // icon at x + 36.
    const float xi = x + 12 * sc * (static_cast<float>(n.depth) + 1);
    if (n.directory == 1) {
      // Loading wins over expanded, so a folder whose children are still being fetched shows the
      // waiting icon and no chevron.
      const IconId glyph = n.loading ? IconId::History : n.expanded ? IconId::ChevronDown : IconId::ChevronRight;
      icon(s, t, glyph, xi + 1.5f * sc, B + 3 * sc, 9 * sc, paint.folder);
    } else {
      const IconId kind = classify_file_kind(node_name(tree, n));
      icon(s, t, kind == IconId::None ? IconId::File : kind, xi, B + 1.5f * sc, 12 * sc, paint.file);
    }
    // The name starts after the 12-wide icon slot and a gap of 4. Chevrons use the same slot, so
    // file and folder names line up.
    const float xt = xi + 12 * sc + 4 * sc;
    // A name is bytes: a line break or another control character in it is
    // shown as its escape, so the row stays one line.
    trimmed_text(s, t, without_controls(node_name(tree, n)), paint.format, xt, B, x + width - 10 * sc - xt, row,
                 n.directory == 1 ? paint.folder : paint.file);
    y = F;
    if (expanded_folder(n)) {
      draw_tree_rows(s, t, tree, id, x, y, top, height, width, paint);
      // After the recursion `y` lies below the last descendant, so F to `y` is the span of the
      // children. It is cut to the view, and an empty span draws no guide.
      const float from = std::max(top, F), to = std::min(y, top + height);
      if (to > from) {
        // Puts the guide under the middle of the folder's chevron. At depth 0 and scale 1 the icon
        // slot runs from x + 12 to x + 24, and the guide starts at x + 18.
        const float gx = x + 12 * sc * (static_cast<float>(n.depth) + 2) - 6 * sc;
        fill(s, t, {gx, from, gx + sc, to}, paint.guide);
      }
    }
  }
}

void draw_files_view(EditorState& s, gfx::RenderTarget& t, LayoutRect c) {
  const float sc = dpi(s), row = 15 * sc;
  const float x = c.x, top = c.y, w = c.width, h = c.height, right = c.x + c.width;
  if (w < 60 * sc) return;
  // Runs before the first icon is drawn, since every icon call below reads `s.frame.icons`.
  build_svg_icon(s.frame.icons);
  const gfx::ColorF ink = s.theme[10], accent = s.theme[15];
  WorkspaceState& ws = s.workspace;

  // Header: title, the two buttons (recorded for the mouse), the line.
  if (auto title = format_of(s, 8 * sc, 700)) {
    title->set_word_wrapping(gfx::WordWrapping::NoWrap);
    if (auto brush = get_brush(s.render.brushes, t, ink))
      t.draw_text("工作区", *title, {x + 10 * sc, top, right - 68 * sc, top + 30}, **brush);
  }
  // Centres the buttons in the fixed header: at scale 1 the offset is (30 - 14) / 2 = 8.
  const float by = top + (30 - 14 * sc) / 2;
  ws.new_file_button = LayoutRect{right - 36 * sc, by, 14 * sc, 14 * sc};
  ws.new_folder_button = LayoutRect{right - 18 * sc, by, 14 * sc, 14 * sc};
  for (const auto& [button, glyph] : {std::pair{*ws.new_file_button, IconId::NewFile},
                                      std::pair{*ws.new_folder_button, IconId::FolderOpen}}) {
    // The right and bottom edges are excluded, so a pointer exactly on them does not count as
    // hovering.
    if (ws.pointer && button.x <= ws.pointer->first && ws.pointer->first < button.x + button.width &&
        button.y <= ws.pointer->second && ws.pointer->second < button.y + button.height)
      fill(s, t, {button.x, button.y, button.x + button.width, button.y + button.height}, kHeaderHover);
    icon(s, t, glyph, button.x + 1.5f * sc, button.y + 1.5f * sc, 11 * sc, ink);
  }
  fill(s, t, {x, top + 30, right, top + 30 + sc}, kHeaderLine);

  auto row_format = format_of(s, 8 * sc, 400);
  // The tree scrolls under the header, never over it.
  t.push_axis_aligned_clip({x, top + 30 + sc, right, top + h}, gfx::AntialiasMode::Aliased);
  if (s.file_tree && row_format) {
    const FileTree& tree = *s.file_tree;
    // Scrolling moves the root row and everything below it, because all tree rows are placed
    // relative to `r`.
    const float r = top + kTreeHeaderTop - s.tree_scroll;
    const gfx::RectF root_row{x, r, right, r + row};
    const bool drop_on_root = ws.drag.active && ws.drag.target.kind == DropKind::WorkspaceRoot;
    if (drop_on_root || ws.header_hovered) fill(s, t, root_row, kRowHighlight);
    if (drop_on_root) outline(s, t, root_row, accent, sc);
    icon(s, t, s.explorer_expanded ? IconId::ChevronDown : IconId::ChevronRight, x + 10 * sc, r + 3 * sc, 9 * sc, ink);
    std::string root_name;
    if (auto root = chat_window_hooks().workspace_root(s)) root_name = without_controls(root->filename().native());
    // A path such as "/" has no file name, and there may be no root at all; both cases fall back
    // to the generic title.
    if (root_name.empty()) root_name = "工作区";
    if (auto bold = format_of(s, 8 * sc, 700))
      trimmed_text(s, t, root_name, *bold, x + 23 * sc, r, right - 10 * sc - (x + 23 * sc), row, ink);
    if (s.explorer_expanded) {
      ensure_visible_rows(s);
      // `paint` holds a reference to the format, so `row_format` must stay alive until the rows
      // are drawn.
      const TreeRowPaint paint{*row_format, ink, ink, accent, kRowHighlight, {1, 1, 1, 0.08f}};
      float y = r + row;
      draw_tree_rows(s, t, tree, kNoNode, x + 10 * sc, y, top, h, w, paint);
    }
  }
  t.pop_axis_aligned_clip();
  // The hint would overlap the name box, so it is left out while an entry is being named without
  // an open tree.
  if (!s.file_tree && !s.tree_inline_edit) {
    if (auto hint = get_text_format(s.render.formats, 12 * sc, 400, 0, 0); hint && *hint)
      if (auto brush = get_brush(s.render.brushes, t, ink))
        t.draw_text("按 Ctrl+K 打开文件夹", **hint, {x + 10 * sc, top + 30 + 6 * sc, right - 10 * sc, top + 30 + 26 * sc},
                    **brush);
  }

  // The inline name box.
  if (s.tree_inline_edit && row_format) {
    if (auto box = tree_edit_box_rect(s)) {
      const float b = top + box->row_offset;
      // The tree clip is already gone here, so this test drops a box that lies wholly behind the
      // header or below the view.
      if (b < top + h && b + row > top + 30) {
        const TreeInlineEdit& edit = *s.tree_inline_edit;
        // The icon follows the name as it is typed: entering "a.py" switches it to the Python
        // icon. A rename draws none, as the row beneath already has its own.
        if (edit.mode == TreeInlineEdit::Mode::NewFile) {
          const IconId kind = classify_file_kind(edit.name);
          icon(s, t, kind == IconId::None ? IconId::File : kind, x + box->indentation, b + 1.5f * sc, 12 * sc, ink);
        } else if (edit.mode == TreeInlineEdit::Mode::NewFolder) {
          icon(s, t, IconId::ChevronRight, x + box->indentation + 1.5f * sc, b + 3 * sc, 9 * sc, kGrey);
        }
        const gfx::RectF frame{x + box->name_left - 3 * sc, b, right - 6 * sc, b + row};
        fill(s, t, frame, kNameBox);
        outline(s, t, frame, kNameBoxBorder, sc);
        const float tx = frame.left + 4 * sc, room = frame.right - 4 * sc - tx;
        trimmed_text(s, t, edit.name, *row_format, tx, b, room, row, kGrey);
        float name_w = 0, comp_w = 0;
        // The size and weight must equal those of `row_format`, or the caret would drift away from
        // the text. A failed measurement counts as 0.
        if (s.render.formats.factory) name_w = measure_text_width(*s.render.formats.factory, edit.name, 8 * sc, 400).value_or(0);
        if (edit.composition && !edit.composition->empty()) {
          if (s.render.formats.factory)
            comp_w = measure_text_width(*s.render.formats.factory, *edit.composition, 8 * sc, 400).value_or(0);
          trimmed_text(s, t, *edit.composition, *row_format, tx + name_w, b, room - name_w, row, kComposition);
        }
        // The text being composed follows the name and the caret follows both. With tx = 100, a
        // name 40 wide and a composition 12 wide, it stands at 152.
        const float cx = tx + name_w + comp_w;
        // Recorded even in the hidden phase of the blink, so the caret's place is known whether or
        // not it is painted.
        s.frame.blink.tree_name = LayoutRect{cx, b + 2 * sc, sc, row - 4 * sc};
        if (edit.caret_visible) fill(s, t, {cx, b + 2 * sc, cx + sc, b + row - 2 * sc}, s.theme[5]);
        s.frame.carets.tree_name = FieldCaret{cx, b, row};
      }
    }
  }

  // The label that follows a dragged tree item.
  const TreeDrag& drag = ws.drag;
  // Drawn last so that it covers the rows, and only while the pointer is inside this view.
  if (drag.active && !drag.label.empty() && row_format && drag.current_x >= x && drag.current_x < right &&
      drag.current_y >= top && drag.current_y < top + h) {
    // The upper limit wins over the minimum. With w = 200 at scale 1, a label 300 wide is cut to
    // 140 and its box becomes 152.
    const float tw = std::min(std::max(drag.label_width, 12 * sc), 0.7f * w);
    const float bw = tw + 12 * sc;
    // The label sits right of the pointer but is pushed back at the edge. With x = 0, right = 200,
    // a box of 152 and the pointer at 100, it starts at 48 and not 112. If the box cannot fit, the
    // left edge wins.
    const float left = std::max(x, std::min(drag.current_x + 12 * sc, right - bw));
    const float ltop = std::max(top, std::min(drag.current_y + 10 * sc, top + h - 20 * sc));
    const gfx::RectF label{left, ltop, left + bw, ltop + 20 * sc};
    fill(s, t, label, kDragLabel);
    outline(s, t, label, accent, sc);
    trimmed_text(s, t, drag.label, *row_format, left + 6 * sc, ltop, std::max(tw, 1.0f), 20 * sc, kGrey);
  }
}

}  // namespace kelvra
