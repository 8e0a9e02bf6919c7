/*
 * Turns repaint requests, animation steps and differences from the last snapshot into damage
 * rectangles, then limits drawing to them. Collecting the damage comes first and may plan a
 * sideways move of the text view's pixels. In a partial frame that move must run before the clip
 * is pushed, because a failed move adds damage the clip has to include. The clip is popped
 * according to what was recorded when it was pushed. Damage that lies in open context menus alone
 * can take a shorter path that redraws just those menus.
 */
#include "app/render/damage.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "app/editor/viewport.h"
#include "app/editor_state.h"
#include "app/render/editor_rows.h"
#include "app/render/end_of_frame.h"
#include "app/render/line_cache.h"
#include "app/render/press_areas.h"
#include "app/render/renderer_hooks.h"
#include "base/log.h"
#include "base/text.h"
#include "core/lexer/char_width.h"
#include "platform/gfx/geometry.h"
#include "platform/win/window.h"

namespace kelvra {

namespace {
constexpr const char* kRender = "kelvra_win32::render";
constexpr std::uint8_t kActivityKind = 2, kSidebarKind = 3, kCentralKind = 4, kTabStripKind = 5, kStatusKind = 6,
                       kRightKind = 7, kBottomKind = 8, kContextMenuKind = 10;

// A damaged rectangle grown to whole device pixels: a clip edge inside a pixel
// would blend the new drawing with what the pixel showed (a caret at a
// fractional column left a trace of itself when it blinked off).
DirtyRect whole_pixels(const DirtyRect& r, float scale) {
  // A zero, negative or NaN scale leaves the rectangle as it is, since the divisions below need a
  // positive one. At scale 1.5, x 10.5 with width 2 spans pixels 15.75 to 18.75, which grow to 15
  // and 19, giving x 10 and a width of about 2.67.
  if (!(scale > 0)) return r;
  const float x0 = std::floor(r.x * scale) / scale, y0 = std::floor(r.y * scale) / scale;
  const float x1 = std::ceil((r.x + r.width) * scale) / scale, y1 = std::ceil((r.y + r.height) * scale) / scale;
  return {x0, y0, x1 - x0, y1 - y0, r.region_kind};
}

// Negative sizes become 0 before they reach the dirty list.
void push(DirtyRectList& dirty, const LayoutRect& r, std::uint8_t kind) {
  push_dirty_rect(dirty, r.x, r.y, std::max(r.width, 0.0f), std::max(r.height, 0.0f), kind);
}

// False when no tab is open, as the index is checked against the list before it is used.
bool active_tab_is(const EditorState& s, TabKind kind) {
  return s.active_tab < s.tabs.size() && s.tabs[s.active_tab].kind == kind;
}

void invalidate(const EditorState& s) {
  if (s.window != platform::win::Hwnd::None) platform::win::invalidate_rect(s.window);
}

// Display columns before the caret on its line (0 when the line is missing).
std::uint64_t caret_display_columns(const DocumentState& doc) {
  // The raw bytes: replacing an ill-formed byte would shift every later column.
  const auto line = piece_table_line_bytes(doc.buffer, doc.caret.line);
  if (!line) return 0;
  // The caret column is a byte offset and is cut to the line's length, so a caret past the end
  // counts the whole line.
  return display_columns_before(*line, static_cast<std::size_t>(std::min<std::uint64_t>(doc.caret.column, line->size())));
}
}  // namespace

// The editor sits in the right panel's column, not the central one, so hiding the right panel
// gives it zero width. With a window 1200 wide, activity bar 48, sidebar 240 and right panel 400,
// left is 288, central starts there and is 512 wide, and both right and editor start at 800.
FrameRegions frame_regions(const EditorState& s) {
  const WindowLayout& l = s.layout;
  FrameRegions r;
  r.top = shown_size(l.title_bar_height, l.title_bar_shown) + shown_size(l.menu_bar_height, l.menu_bar_shown);
  r.status = shown_size(l.status_bar_height, l.status_bar_shown);
  // A window shorter than its bars leaves 0 here rather than a negative height for the columns.
  r.available = std::max(0.0f, l.height - r.top - r.status);
  const float activity = shown_size(l.activity_bar_width, l.activity_bar_shown);
  const float sidebar = shown_size(l.sidebar_width, l.sidebar_shown);
  const float right = shown_size(l.right_panel_width, l.right_panel_shown);
  r.left = activity + sidebar;
  r.tab_strip = !s.tabs.empty() && !active_tab_is(s, TabKind::Welcome) ? 30.0f : 0.0f;
  r.activity = {0, r.top, activity, r.available};
  r.sidebar = {activity, r.top, sidebar, r.available};
  r.central = {r.left, r.top, std::max(0.0f, l.width - r.left - right), r.available};
  r.right = {l.width - right, r.top, right, r.available};
  r.status_bar = {0, l.height - r.status, l.width, r.status};
  r.bottom = bottom_panel_rect(l);
  r.editor = {r.right.x, r.top + r.tab_strip, right, std::max(0.0f, r.available - r.tab_strip)};
  return r;
}

LayoutRect caret_cell_rect(const EditorState& s, const FrameRegions& r) {
  const DocumentState& doc = s.document;
  const float cell = s.editor_font.cell_width, line_h = s.editor_font.line_height;
  const float x = r.editor.x + editor_text_inset(s) + static_cast<float>(caret_display_columns(doc)) * cell - doc.scroll_x;
  const float y = r.editor.y + static_cast<float>(doc.caret.line) * line_h - doc.scroll_y;
  return {x, y, 2, line_h};
}

namespace {
// Text-line requests leave `editor_rows` set: the frame decides which rows.
void requests_to_damage(EditorState& s, const FrameRegions& r, const std::vector<RepaintRequest>& requests,
                        bool& editor_rows) {
  DirtyRectList& dirty = s.dirty_rects;
  for (const RepaintRequest& q : requests) {
    switch (q.kind) {
      // A view scrolled sideways may move its pixels: the frame decides.
      case RepaintKind::TextLines:
      case RepaintKind::EditorScrolled: editor_rows = true; break;
      case RepaintKind::EditorView: push(dirty, r.editor, kRightKind); break;
      case RepaintKind::Caret: push(dirty, caret_cell_rect(s, r), kRightKind); break;
      case RepaintKind::Sidebar:
        // A hidden side panel has no width and adds nothing, yet the files view below is still
        // checked, because it is drawn in another column.
        if (r.sidebar.width > 0) push(dirty, r.sidebar, kSidebarKind);
        // The file tree asks for the side panel, but the files view is drawn
        // in the workbench column, below the tab strip.
        if (renderer_hooks().files_view_shown(s)) push(dirty, r.editor, kRightKind);
        break;
      case RepaintKind::RightPanel:
        if (r.right.width > 0) push(dirty, r.right, kRightKind);
        break;
      case RepaintKind::BottomPanel:
        if (r.bottom.height > 0) push(dirty, r.bottom, kBottomKind);
        break;
      case RepaintKind::StatusBar: push(dirty, r.status_bar, kStatusKind); break;
      case RepaintKind::Full:
      case RepaintKind::FullRepaint: set_full_repaint(dirty); break;
      case RepaintKind::Layout:
      // These add no damage of their own; parts that were shown or hidden are found by
      // compare_snapshot.
      case RepaintKind::Nothing: break;
    }
  }
}
}  // namespace

// Does not compare view prints as collect_damage does, so a single text-line request damages the
// whole editor region.
void damage_from_requests(EditorState& s, const FrameRegions& r, const std::vector<RepaintRequest>& requests) {
  bool editor_rows = false;
  requests_to_damage(s, r, requests, editor_rows);
  if (editor_rows) push(s.dirty_rects, r.editor, kRightKind);
}

// Grows each damaged rectangle exactly as the clip does; testing the raw one could leave out a
// part that lies under the grown edge. Edges that merely meet do not count: damage ending at x 20
// does not touch a part starting at 20.
bool damage_touches(const EditorState& s, const LayoutRect& r) {
  const DirtyRectList& dirty = s.dirty_rects;
  if (dirty.full_repaint) return true;
  return std::ranges::any_of(dirty.rects, [&](const DirtyRect& raw) {
    const DirtyRect d = whole_pixels(raw, s.display.dpi_scale);  // as the clip is pushed
    return d.x < r.x + r.width && r.x < d.x + d.width && d.y < r.y + r.height && r.y < d.y + d.height;
  });
}

namespace {
// The strip sits atop the workbench column, beside the chat.
LayoutRect tab_strip_rect(const FrameRegions& r) { return {r.right.x, r.top, r.right.width, r.tab_strip}; }

// Covers a quarter of the remaining distance per frame: from 0 towards 100 it reaches 25, then
// 43.75. Returning true keeps frames coming; within half a unit it snaps to the target and returns
// false, which ends the chain.
bool step_tab_strip_scroll(EditorState& s, const FrameRegions& r) {
  TabStripScroll& scroll = s.frame.tab_scroll;
  const float d = scroll.target - scroll.current;
  if (std::fabs(d) < 0.5f) {
    scroll.current = scroll.target;
    return false;
  }
  scroll.current += d * 0.25f;
  push(s.dirty_rects, tab_strip_rect(r), kTabStripKind);
  return true;
}

// Checks its conditions independently, so one frame can collect damage for several changes, unlike
// change_class, which stops at the first. It relies on the snapshot still holding the values of an
// earlier frame, so the snapshot must not be stored before this has run.
void compare_snapshot(EditorState& s) {
  const RenderSnapshot& snap = s.frame.snapshot;
  const WindowLayout& l = s.layout;
  DirtyRectList& dirty = s.dirty_rects;
  if (snap.active_tab != s.active_tab || snap.tab_count != s.tabs.size()) mark_layout_regions_dirty(l, dirty);
  if (snap.bottom_panel_shown != l.bottom_panel_shown) set_full_repaint(dirty);
  // The regions after the change.
  const FrameRegions r = frame_regions(s);
  if (snap.activity_bar_shown != l.activity_bar_shown || snap.sidebar_shown != l.sidebar_shown) {
    push(dirty, r.activity, kActivityKind);
    push(dirty, r.sidebar, kSidebarKind);
    push(dirty, r.central, kCentralKind);
  }
  if (snap.activity_item != s.activity_bar.selected) push(dirty, r.sidebar, kSidebarKind);
  if (snap.right_panel_shown != l.right_panel_shown) {
    push(dirty, r.right, kRightKind);
    push(dirty, r.central, kCentralKind);
  }
  if (snap.files_view != renderer_hooks().files_view_shown(s)) push(dirty, r.right, kRightKind);
  // The first edit puts the unsaved dot on the tab, an undo to the saved text
  // takes it off: the strip changes though the edit damaged only its lines.
  if (snap.modified != s.document.modified) push(dirty, tab_strip_rect(r), kTabStripKind);
  // The settings tab is repainted whole in each frame that gets here, without looking for a
  // difference.
  if (active_tab_is(s, TabKind::Settings)) set_full_repaint(dirty);
}

// The single change that change_class reports for a frame. Editor also stands for a new status
// text, since that class damages the status bar.
enum class ChangeClass : std::uint8_t { None = 0, Editor = 2, Sidebar = 3, RightPanel = 4, BottomPanel = 5, Full = 6 };

// The first match wins, so the order matters. A caret move together with a new activity item
// reports Editor; the sidebar is not lost, because compare_snapshot has already damaged it. An
// open command palette or clone dialog outranks the rest and forces a full repaint.
ChangeClass change_class(const EditorState& s) {
  const RenderSnapshot& snap = s.frame.snapshot;
  const RendererHooks& hooks = renderer_hooks();
  if (hooks.command_palette_open(s) || hooks.clone_dialog_open(s)) return ChangeClass::Full;
  if (std::fabs(s.document.scroll_y - snap.scroll_y) > 0.01f) return ChangeClass::Editor;
  if (!(s.document.caret == snap.caret) || !(s.document.selection == snap.selection)) return ChangeClass::Editor;
  if (snap.activity_item != s.activity_bar.selected) return ChangeClass::Sidebar;
  if (snap.right_panel_shown != s.layout.right_panel_shown) return ChangeClass::RightPanel;
  if (snap.bottom_panel_shown != s.layout.bottom_panel_shown) return ChangeClass::BottomPanel;
  if (snap.status_text != s.status_text) return ChangeClass::Editor;
  return ChangeClass::None;
}

// Class 2 damages the editor too: `damage_editor_rows` decides how much.
void damage_from_change_class(EditorState& s, ChangeClass c) {
  const FrameRegions r = frame_regions(s);
  DirtyRectList& dirty = s.dirty_rects;
  switch (c) {
    case ChangeClass::Editor: push(dirty, r.status_bar, kStatusKind); break;
    case ChangeClass::Sidebar: push(dirty, r.sidebar, kSidebarKind); break;
    case ChangeClass::RightPanel: push(dirty, r.right, kRightKind); break;
    case ChangeClass::BottomPanel:
      if (r.bottom.height > 0) push(dirty, r.bottom, kBottomKind);
      break;
    case ChangeClass::Full: set_full_repaint(dirty); break;
    case ChangeClass::None: break;
  }
}

// One rectangle has to contain the region by itself. Two halves that cover it together do not
// count, in which case damage_editor_rows keeps the older print.
bool covers(const DirtyRect& d, const LayoutRect& r) {
  return d.x <= r.x && d.y <= r.y && d.x + d.width >= r.x + r.width && d.y + d.height >= r.y + r.height;
}

// Edits and caret moves damage the rows of the text view that changed since
// the view was last drawn whole or row by row; anything else that changed
// over the view damages all of it. The print of what is drawn now becomes
// the shown one when the frame ends well (`end_frame`).
void damage_editor_rows(EditorState& s, const FrameRegions& r, bool wanted) {
  DirtyRectList& dirty = s.dirty_rects;
  // Starts from the print already shown and drops any earlier move plan; the branches below
  // replace these only when they account for the view's new content.
  s.frame.editor_print_next = s.frame.editor_print;
  s.frame.editor_move.reset();
  // Taken only by frames that redraw the view or some of its rows.
  std::optional<EditorViewPrint> now;
  // A full repaint needs no row comparison, so the print is then taken once, at the end.
  if (wanted && !dirty.full_repaint) {
    now = editor_view_print(s, r.editor);
    const std::optional<EditorViewPrint>& shown = s.frame.editor_print;
    if (now && shown) {
      const float lh = s.editor_font.line_height, y = s.document.scroll_y;
      // Tries the cheapest damage first: the rows that differ, then moving the pixels sideways and
      // repainting the parts the move names, and last the whole view. Without a print to compare
      // against, it goes straight to the whole view.
      if (const auto rows = changed_editor_rows(*shown, *now, r.editor, lh, y)) {
        for (const LayoutRect& row : *rows) push(dirty, row, kRightKind);
        s.frame.editor_print_next = std::move(now);
        return;
      }
      if (auto move = sideways_move(*shown, *now, r.editor, lh, y, s.display.dpi_scale)) {
        for (const LayoutRect& part : move->damage) push(dirty, part, kRightKind);
        // These parts are now in the dirty list, so the stored plan needs just the area and the
        // distance.
        move->damage.clear();
        s.frame.editor_move = std::move(move);
        s.frame.editor_print_next = std::move(now);
        return;
      }
    }
    push(dirty, r.editor, kRightKind);
  }
  // A frame that redraws the whole view shows what the view holds now; one
  // that leaves the view alone keeps the print it had.
  if (dirty.full_repaint || std::ranges::any_of(dirty.rects, [&](const DirtyRect& d) { return covers(d, r.editor); }))
    s.frame.editor_print_next = now ? std::move(now) : editor_view_print(s, r.editor);
}
}  // namespace

// The order of steps carries meaning. Requests and animations come first, then the snapshot
// comparison, and the text view's rows are decided once it is known whether the frame is a full
// repaint. Taking the requests hands them to this frame, so a caller has to draw the resulting
// damage or keep it in the dirty list.
DamageOutcome collect_damage(EditorState& s, SteadyTime now) {
  DamageOutcome out;
  const FrameRegions regions = frame_regions(s);
  bool editor_rows = false;
  requests_to_damage(s, regions, take_repaint_requests(s.repaint_requests), editor_rows);
  if (step_tab_strip_scroll(s, regions)) out.invalidate = true;
  // The slide changes the layout after the regions were computed; the full repaint makes
  // rectangles based on the old regions harmless.
  if (step_sidebar_slide(s.layout, now)) {
    set_full_repaint(s.dirty_rects);
    out.invalidate = true;
  }
  compare_snapshot(s);
  // The view's rows before the status bar, as the view is drawn first.
  const ChangeClass c = s.dirty_rects.full_repaint ? ChangeClass::None : change_class(s);
  damage_editor_rows(s, regions, editor_rows || c == ChangeClass::Editor);
  damage_from_change_class(s, c);
  if (out.invalidate) invalidate(s);
  return out;
}

// One rectangle of another kind is enough to refuse the fast path. At least one menu must also
// have a rectangle: damage left by a menu that has just closed needs the content beneath it
// redrawn, which the fast path does not do.
bool only_context_menus_damaged(const EditorState& s) {
  const DirtyRectList& dirty = s.dirty_rects;
  if (dirty.full_repaint || dirty.rects.empty()) return false;
  for (const DirtyRect& r : dirty.rects)
    if (r.region_kind != kContextMenuKind) return false;
  for (int menu = 1; menu <= 4; ++menu)
    if (renderer_hooks().context_menu_rect(s, menu)) return true;
  return false;
}

void draw_context_menu_fast_path(EditorState& s, gfx::RenderTarget& target) {
  target.begin_draw();
  // The old press areas of the menus go first, so that those of a menu no longer open do not
  // linger.
  forget_press_areas(s, PressPart::ContextMenus);
  for (int menu = 1; menu <= 4; ++menu) {
    const auto rect = renderer_hooks().context_menu_rect(s, menu);
    if (!rect) continue;
    target.push_axis_aligned_clip({rect->x, rect->y, rect->x + rect->width, rect->y + rect->height},
                                  gfx::AntialiasMode::Aliased);
    renderer_hooks().context_menu(s, target, menu);
    target.pop_axis_aligned_clip();
  }
  const gfx::HResult hr = end_draw(target);
  // The dirty list is cleared only on success. After a failure it is kept and the failure is
  // recorded, because the damaged pixels never reached the window.
  if (hr == gfx::S_OK) {
    s.frame.end_draw_streak = 0;
    clear_dirty_rects(s.dirty_rects);
    return;
  }
  KLOG_WARN(kRender, "菜单快速路径 EndDraw 失败，丢帧后全窗口重绘恢复", {{"hresult", gfx::format_hresult(hr)}});
  record_end_draw_failure(s);
}

void push_damage_clip(EditorState& s, gfx::RenderTarget& target) {
  // Reset first, so the early return below leaves nothing for pop_damage_clip to pop.
  s.frame.clip = FrameClip::None;
  if (s.dirty_rects.full_repaint || s.dirty_rects.rects.empty()) return;
  std::vector<DirtyRect> rects;
  for (const DirtyRect& r : s.dirty_rects.rects) rects.push_back(whole_pixels(r, s.display.dpi_scale));
  // A single rectangle avoids the cost of a layer.
  if (rects.size() == 1) {
    const DirtyRect& r = rects.front();
    target.push_axis_aligned_clip({r.x, r.y, r.x + r.width, r.y + r.height}, gfx::AntialiasMode::PerPrimitive);
    s.frame.clip = FrameClip::Rect;
    return;
  }
  std::vector<std::shared_ptr<const gfx::Geometry>> parts;
  // Starts inside out, so the first rectangle that is not empty sets all four edges.
  gfx::RectF box{gfx::kInfinity, gfx::kInfinity, -gfx::kInfinity, -gfx::kInfinity};
  bool made = true;
  for (const DirtyRect& r : rects) {
    if (r.width <= 0 || r.height <= 0) continue;
    box = {std::min(box.left, r.x), std::min(box.top, r.y), std::max(box.right, r.x + r.width),
           std::max(box.bottom, r.y + r.height)};
    auto g = gfx::create_rectangle_geometry({r.x, r.y, r.x + r.width, r.y + r.height});
    // One failed geometry rules out the mask, since a mask with a gap would hide damage. The loop
    // goes on because the fallback needs the complete bounding box.
    if (!g) made = false;
    parts.push_back(std::move(g));
  }
  std::shared_ptr<const gfx::Geometry> mask;
  // Winding fill keeps overlapping rectangles solid; alternate fill would turn an area covered
  // twice into a hole.
  if (made) mask = gfx::create_geometry_group(gfx::FillMode::Winding, parts);
  if (!mask) {
    target.push_axis_aligned_clip(box, gfx::AntialiasMode::PerPrimitive);
    s.frame.clip = FrameClip::Rect;
    return;
  }
  gfx::LayerParameters layer;
  layer.geometric_mask = std::move(mask);
  layer.mask_antialias = gfx::AntialiasMode::Aliased;
  target.push_layer(layer);
  s.frame.clip = FrameClip::Layer;
}

void move_editor_pixels(EditorState& s, gfx::RenderTarget& target) {
  // Takes the plan out of the frame state, so it cannot be applied a second time.
  const std::optional<SidewaysMove> move = std::exchange(s.frame.editor_move, std::nullopt);
  if (!move || s.dirty_rects.full_repaint) return;
  const LayoutRect& a = move->area;
  // On failure the whole view is damaged. The print planned for the end of the frame still holds,
  // as the view is then drawn from its current content.
  if (!target.move_pixels({a.x, a.y, a.x + a.width, a.y + a.height}, {move->distance, 0}))
    push(s.dirty_rects, frame_regions(s).editor, kRightKind);
}

// Must follow push_damage_clip on the same target, with other clips and layers already popped.
// Resetting the record makes a second call do nothing.
void pop_damage_clip(EditorState& s, gfx::RenderTarget& target) {
  if (s.frame.clip == FrameClip::Layer) target.pop_layer();
  if (s.frame.clip == FrameClip::Rect) target.pop_axis_aligned_clip();
  s.frame.clip = FrameClip::None;
}

}  // namespace kelvra
