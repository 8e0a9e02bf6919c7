/*
 * Routes each pointer move to the first taker: an open dropdown, a popup, a running drag, and last
 * the plain hovers. The hover pass compares what lies under the pointer with the stored hover
 * state, collects differences in HoverChanges and repaints them together. It also arms timers; the
 * step functions at the end of the code then advance the fades and show the delayed tooltips. Both
 * sides share s.mouse for tooltip and drag state. The order matters, since a taker returns early
 * and whatever stands after it does not see the move.
 */
#include "app/window/mouse/hover.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>

#include "app/editor/cursor.h"
#include "app/editor/viewport.h"
#include "app/editor_state.h"
#include "app/render/renderer_hooks.h"
#include "app/window/chat_hover.h"
#include "app/window/input_hooks.h"
#include "app/window/layout_geometry.h"
#include "app/window/mouse/drag_out.h"
#include "app/window/mouse/mouse_support.h"
#include "app/window/mouse/regions.h"
#include "app/window/mouse/splitters.h"
#include "app/window_timers.h"
#include "base/text.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;
using std::chrono::milliseconds;

namespace {

// hover_tooltip_text indexes this with the TitleButton value and no bounds check, so order and
// length must follow that enum.
constexpr std::string_view kTitleButtonTexts[] = {"最小化", "最大化/还原", "关闭",   "账户", "设置",
                                                  "切换右侧面板", "切换底部面板", "切换侧边栏", "前进", "后退"};

// Each axis is tested alone, and reaching the limit is not enough: with limit 4, a move of (4, 4)
// is still and (5, 0) has moved.
bool moved_more_than(float dx, float dy, float limit) { return std::fabs(dx) > limit || std::fabs(dy) > limit; }

// What step 4 changed, repainted together at its end.
struct HoverChanges {
  bool title = false;
  bool strip = false;    // activity or tab hover
  bool sidebar = false;  // tree, settings or another sidebar hover
  // Set along with the fade timer; it repaints both the sidebar and the content.
  bool fade = false;
  bool status = false;
  bool tooltip = false;
  std::optional<LayoutRect> tree;  // the tree's panel, when its hover changed
};

// Context menus and the clone dialog take the pointer first; true when one did.
bool hover_popups(EditorState& s, float x, float y) {
  InputHooks& h = input_hooks();
  // An open menu takes the move even when the pointer is outside it, so nothing beneath it lights
  // up. The return inside the loop means menu 1 goes before menu 2.
  for (int menu : {1, 2}) {
    if (!call_slot(h.tree_menu_open, "tree_menu_open", false, std::as_const(s), menu)) continue;
    if (call_slot(h.hover_tree_menu, "hover_tree_menu", false, s, menu, x, y)) {
      if (auto r = renderer_hooks().context_menu_rect(s, menu))
        push_dirty_rect(s.dirty_rects, r->x, r->y, r->width, r->height, 10);
      invalidate(s);
      paint_now(s);
    }
    return true;
  }
  for (int menu : {3, 4}) {
    const auto m = call_slot(h.popup_menu, "popup_menu", std::optional<PopupMenu>{}, std::as_const(s), menu);
    if (!m) continue;
    const auto row = popup_menu_hover_row(*m, x, y);
    // For these two menus the hovered row is worked out here and handed back through a hook, so a
    // move within one row costs no repaint.
    if (row != m->hovered) {
      run_slot(h.set_popup_menu_hover, "set_popup_menu_hover", s, menu, row);
      push_dirty_rect(s.dirty_rects, m->x, m->y, m->width, popup_menu_height(*m), 10);
      invalidate(s);
      paint_now(s);
    }
    return true;
  }
  if (call_slot(h.clone_dialog_open, "clone_dialog_open", false, std::as_const(s))) {
    call_slot(h.hover_clone_dialog, "hover_clone_dialog", false, s, x, y);
    invalidate(s);
    return true;
  }
  return false;
}

void cancel_long_press_on_move(EditorState& s, float x, float y, bool left_down) {
  LongPress& p = s.timers.long_press;
  if (!left_down || !p.pending || p.bar == LongPressBar::None || !s.mouse.press_point) return;
  // A press at (100, 50) survives a move to (103, 54) but not one to (105, 50).
  if (!moved_more_than(x - s.mouse.press_point->first, y - s.mouse.press_point->second, 4)) return;
  win::kill_timer(s.window, TIMER_LONG_PRESS);
  p.bar = LongPressBar::None;
  // Clearing pending along with the timer makes later moves of the same press leave at the first
  // test.
  p.pending = false;
  p.pressed_at.reset();
}

float strip_content_left(const EditorState& s) {
  if (auto strip = tab_strip_area(s)) return strip->x;
  return layout_left(s.layout);
}

// The tab drag; true when it took the move.
bool drag_tab(EditorState& s, float x, float y) {
  TabDrag& d = s.mouse.tab_drag;
  if (!d.candidate) return false;
  if (!d.dragging) {
    const float dx = x - static_cast<float>(d.press_x), dy = y - static_cast<float>(d.press_y);
    // Compares squared distance with 3 squared: (2, 2) gives 8 and stays a press, (3, 1) gives 10
    // and starts the drag. The drop slot begins at the tab's own index; the next move computes a
    // real one.
    if (dx * dx + dy * dy <= 9 || !d.pressed) return false;
    d.dragging = true;
    d.drop = d.pressed;
    invalidate(s);
    return true;
  }
  const std::uint64_t slot = tab_drop_slot_at(s, x, strip_content_left(s));
  // Only a change of slot repaints the strip, but the move is taken either way.
  if (d.drop != slot) {
    d.drop = slot;
    if (auto strip = tab_strip_area(s)) push_dirty_rect(s.dirty_rects, strip->x, strip->y, strip->width, strip->height, 5);
    invalidate(s);
  }
  return true;
}

// The selection follows the pointer while the text drag runs.
void extend_selection(EditorState& s, float x, float y) {
  const auto viewport = active_editor_viewport_rect(s);
  if (!viewport) return;
  DocumentState& d = s.document;
  const TextPosition caret_before = d.caret;
  const Selection selection_before = d.selection;
  // This moves d.caret to the pointer, which is why the old caret was saved: it becomes the anchor
  // if no selection exists yet.
  cursor_from_point(s, x, y, viewport->x, viewport->y);
  if (!d.selection.present) d.selection = Selection{true, caret_before, true, caret_before};
  d.selection.active = true;
  d.selection.head = d.caret;
  // Moves that stay within the same text position end here without painting.
  if (d.caret == caret_before && d.selection == selection_before) return;
  const Regions r = regions_of(s.layout);
  push_dirty_rect(s.dirty_rects, viewport->x, viewport->y, viewport->width, viewport->height, 7);
  // The status bar, U high at the bottom of the window, is repainted with the text.
  push_dirty_rect(s.dirty_rects, 0, r.H - r.U, r.W, r.U, 6);
  invalidate(s);
  paint_now(s);
}

bool start_text_drag(EditorState& s, float x, float y) {
  MouseState& m = s.mouse;
  if (!m.text_drag_candidate) return false;
  const auto viewport = active_editor_viewport_rect(s);
  // The press point is tested, not the current one, so a drag begun in the text may leave the
  // viewport before it passes the threshold.
  if (!viewport || !in_rect(*viewport, m.text_press_x, m.text_press_y)) return false;
  const float dx = x - m.text_press_x, dy = y - m.text_press_y;
  if (dx * dx + dy * dy <= 9) return false;
  // Anchor and head both start at the caret. run_drags calls extend_selection within the same
  // move, which then pulls the head to the pointer.
  s.document.selection = Selection{true, s.document.caret, true, s.document.caret};
  s.drag_selecting = true;
  m.text_drag_candidate = false;
  return true;
}

// The tree drag; true when it took the move.
bool drag_tree_item(EditorState& s, float x, float y) {
  InputHooks& h = input_hooks();
  if (!call_slot(h.tree_row_pressed, "tree_row_pressed", false, std::as_const(s))) return false;
  const bool changed = call_slot(h.tree_drag_motion, "tree_drag_motion", false, s, x, y);
  if (call_slot(h.tree_drag_active, "tree_drag_active", false, std::as_const(s))) {
    const auto panel = call_slot(h.tree_panel_rect, "tree_panel_rect", std::optional<LayoutRect>{}, std::as_const(s));
    if (!panel || !in_rect(*panel, x, y)) {
      // An item removed meanwhile has no path: it stays a drag inside the tree.
      if (auto path = call_slot(h.dragged_item_path, "dragged_item_path", std::optional<std::filesystem::path>{},
                                std::as_const(s))) {
        // The path is fetched first, while the drag still exists. The tree drag is then ended and
        // painted before start_drag_out, because that call returns only when the system drag is
        // over.
        run_slot(h.end_tree_drag, "end_tree_drag", s);
        repaint_all(s);
        paint_now(s);
        start_drag_out(s, {*path});
        return true;
      }
    }
  }
  if (changed) {
    invalidate(s);
    const SteadyTime now = steady_now();
    // Paints at most once in 8 ms. With a paint at 0 ms, a change at 5 ms is only invalidated and
    // one at 9 ms is painted at once.
    if (!s.mouse.last_tree_paint || now - *s.mouse.last_tree_paint >= milliseconds(8)) {
      s.mouse.last_tree_paint = now;
      paint_now(s);
    }
  }
  // A pressed row owns the move even when nothing changed, so no hover runs beneath it.
  return true;
}

// Step 3: true when a drag took the move.
bool run_drags(EditorState& s, float x, float y, bool left_down, bool middle_down) {
  InputHooks& h = input_hooks();
  if (left_down) {
    ActivityBar& bar = s.activity_bar;
    if (bar.custom_order_mode && bar.drag) {
      const float top = activity_bar_rect(s.layout).y;
      const float slot = std::round(std::max(y - top, 0.0f) / 48.0f);
      // The cap is the item count, one past the last item, so a pointer far below the bar means
      // the end. Points above it were raised to 0 before the unsigned cast.
      bar.drag->drop = std::min(static_cast<std::uint64_t>(slot), static_cast<std::uint64_t>(bar.items.size()));
      bar.drag->dragging = true;
      invalidate(s);
      return true;
    }
    if (call_slot(h.menu_custom_order_mode, "menu_custom_order_mode", false, std::as_const(s)) &&
        call_slot(h.drag_menu_title, "drag_menu_title", false, s, x)) {
      invalidate(s);
      return true;
    }
    if (drag_tab(s, x, y)) return true;
  }
  if (middle_down && s.mouse.image_pan.panning) {
    const ImagePan& v = s.mouse.image_pan;
    // Computed from the offset at the press, so rounding does not add up over moves. With offset
    // 30, a press at 200 and the pointer at 180, pan_x is 10.
    s.workbench.image.pan_x = v.offset_at_press_x + (x - v.press_x);
    s.workbench.image.pan_y = v.offset_at_press_y + (y - v.press_y);
    invalidate(s);
    return true;
  }
  if (!left_down) return false;
  if (call_slot(h.move_history_window, "move_history_window", false, s, x, y)) {
    win::set_cursor(win::load_cursor(win::IDC_SIZEALL));
    invalidate(s);
    return true;
  }
  if (s.mouse.panels.any()) {
    drag_splitters(s, x, y, true);
    return true;
  }
  // 0 means the scrollbar took the move. 1 means only its look changed, so it is repainted and the
  // drags below still get their turn.
  switch (update_scrollbar_hover(s, x, y)) {
    case 0: invalidate(s); return true;
    case 1: invalidate(s); break;
    default: break;
  }
  if (s.drag_selecting || start_text_drag(s, x, y)) {
    extend_selection(s, x, y);
    return true;
  }
  return drag_tree_item(s, x, y);
}

void update_tree_path_tooltip(EditorState& s, float x, float y, HoverChanges& c) {
  InputHooks& h = input_hooks();
  TreePathTooltip& t = s.mouse.tree_tooltip;
  const auto panel = call_slot(h.tree_panel_rect, "tree_panel_rect", std::optional<LayoutRect>{}, std::as_const(s));
  const bool inside = call_slot(h.tree_row_hovered, "tree_row_hovered", false, std::as_const(s)) &&
                      s.side_panel == SidePanel::Explorer && panel && in_rect(*panel, x, y);
  // Measured from the previous move, since t.last is renewed at the end on every call.
  const bool moved = !t.last || moved_more_than(x - t.last->first, y - t.last->second, 4);
  if (moved || !inside) {
    if (t.shown) {
      t.shown.reset();
      c.tooltip = true;
    }
    if (inside)
      win::set_timer(s.window, TIMER_HOVER, 500);
    else
      win::kill_timer(s.window, TIMER_HOVER);
  } else {
    // Small moves re-arm the 500 ms wait too, but leave a visible tooltip up.
    win::set_timer(s.window, TIMER_HOVER, 500);
  }
  t.last = {x, y};
}

void update_bar_tooltip(EditorState& s, float x, float y, HoverChanges& c) {
  HoverTooltip& t = s.mouse.tooltip;
  auto hovered = hover_tooltip_text(s);
  std::optional<std::string> key;
  if (hovered) key = hovered->first;
  const std::int32_t px = saturate_i32(x), py = saturate_i32(y);
  // A different item, or none, restarts everything: the new key and text wait in the pending
  // fields, any visible tooltip goes, and the 500 ms count begins again.
  if (key != t.pending_key) {
    t.pending_key = key;
    t.pending_text = hovered ? hovered->second : std::string();
    t.anchor_x = px;
    t.anchor_y = py;
    t.timing = key.has_value();
    if (key) t.stamp = steady_now();
    else t.stamp.reset();
    if (t.shown) {
      t.shown.reset();
      c.tooltip = true;
    }
    if (key) win::set_timer(s.window, TIMER_TOOLTIP, 500);
    else win::kill_timer(s.window, TIMER_TOOLTIP);
    return;
  }
  if (!key) return;
  const double dx = double(px) - t.anchor_x, dy = double(py) - t.anchor_y;
  // The distance is taken from the anchor, not the last move, so small steps add up. From (100,
  // 10), (103, 12) is 3.6 away and keeps waiting; (104, 11) is 4.1 away and restarts the wait.
  if (std::sqrt(dx * dx + dy * dy) <= 4) {
    // A small move after the wait can show the tooltip itself, at the pointer. Otherwise
    // show_hover_tooltip does so from the timer, at the anchor.
    if (t.timing && !t.shown && t.stamp && steady_now() - *t.stamp > milliseconds(499)) {
      t.shown = t.pending_text;
      t.shown_x = x;
      t.shown_y = y;
      c.tooltip = true;
    }
    return;
  }
  t.anchor_x = px;
  t.anchor_y = py;
  t.stamp = steady_now();
  t.timing = true;
  win::kill_timer(s.window, TIMER_TOOLTIP);
  win::set_timer(s.window, TIMER_TOOLTIP, 500);
  if (t.shown) {
    t.shown.reset();
    c.tooltip = true;
  }
}

void repaint_hover_changes(EditorState& s, const HoverChanges& c) {
  const Regions r = regions_of(s.layout);
  // A tooltip may overlap several areas, so its coming or going repaints the whole window and
  // makes the separate rectangles needless.
  if (c.tooltip) {
    repaint_all(s);
    return;
  }
  bool any = false;
  if (c.title) push_dirty_rect(s.dirty_rects, 0, 0, r.W, r.T, 0), any = true;
  if (c.strip) {
    const LayoutRect a = activity_bar_rect(s.layout);
    push_dirty_rect(s.dirty_rects, a.x, a.y, a.width, a.height, 2);
    if (auto strip = tab_strip_area(s)) push_dirty_rect(s.dirty_rects, strip->x, strip->y, strip->width, strip->height, 5);
    any = true;
  }
  if (c.sidebar || c.fade) {
    const LayoutRect sb = sidebar_rect(s.layout);
    push_dirty_rect(s.dirty_rects, sb.x, sb.y, sb.width, sb.height, 3);
    any = true;
  }
  if (c.fade) mark_content_dirty(s);
  if (c.tree) push_dirty_rect(s.dirty_rects, c.tree->x, c.tree->y, c.tree->width, c.tree->height, 3), any = true;
  if (c.status) push_dirty_rect(s.dirty_rects, 0, r.H - r.U, r.W, r.U, 6), any = true;
  if (any) invalidate(s);
}

// Step 4.
void update_hovers(EditorState& s, float x, float y, bool left_down) {
  InputHooks& h = input_hooks();
  HoverChanges c;
  const Regions r = regions_of(s.layout);

  const auto title = title_zone_at(s, x, y);
  if (title != s.chrome.title.hovered) {
    s.chrome.title.hovered = title;
    c.title = true;
  }

  std::optional<std::uint64_t> activity;
  if (s.layout.activity_bar_shown && x >= 0 && x <= 32 && y >= r.Y0) {
    const auto row = static_cast<std::uint64_t>(std::floor((y - r.Y0) / 40));
    if (row < s.activity_bar.items.size()) activity = row;
  }
  bool fade = false;
  if (activity != s.activity_bar.hovered) {
    s.activity_bar.hovered = activity;
    c.strip = fade = true;
  }

  std::optional<std::uint64_t> tab;
  bool plus = false;
  if (auto strip = tab_strip_area(s); strip && in_rect(*strip, x, y)) {
    // Tab records are in unscrolled strip coordinates: 50 into a strip scrolled by 120 looks for
    // the tab covering 170.
    const float xs = x - strip->x + s.frame.tab_scroll.current;
    for (const TabStripRecord& rec : s.frame.tab_records)
      if (xs >= rec.x && xs < rec.x + rec.width) {
        tab = rec.index;
        break;
      }
    plus = on_new_tab_button(s, x, y);
  }
  TabStripState& strip_state = s.workbench.tabs;
  if (tab != strip_state.hovered || plus != strip_state.plus_hovered) {
    strip_state.hovered = tab;
    strip_state.plus_hovered = plus;
    c.strip = fade = true;
  }
  if (fade) {
    // hover_fade_step stops this timer once the fades have settled.
    win::set_timer(s.window, TIMER_SMOOTH_SCROLL, 16);
    c.fade = true;
  }

  const auto panel = call_slot(h.tree_panel_rect, "tree_panel_rect", std::optional<LayoutRect>{}, std::as_const(s));
  std::optional<std::pair<float, float>> tree_point;
  if (panel && in_rect(*panel, x, y)) tree_point = std::pair{x - panel->x, y - panel->y};
  // The tree is drawn in its own panel: that is where its hover band changes.
  if (call_slot(h.tree_hover, "tree_hover", false, s, tree_point)) c.tree = panel;
  if (call_slot(h.hover_settings_page, "hover_settings_page", false, s, x, y, left_down)) c.sidebar = true;
  call_slot(h.hover_history_window, "hover_history_window", false, s, x, y);  // it repaints itself
  if (call_slot(h.hover_ai_panel, "hover_ai_panel", false, s, x, y)) {
    win::set_timer(s.window, TIMER_SMOOTH_SCROLL, 16);
    c.fade = true;
  }

  std::optional<std::uint64_t> status;
  // A height of 0 means there is no bar to hit. The item test gets y measured from the bar's top.
  if (r.U > 0 && y >= r.H - r.U && y < r.H && x < r.W)
    status = status_bar_item_at(s.chrome.status, x, y - (r.H - r.U), r.W);
  if (status != s.chrome.status.hovered) {
    s.chrome.status.hovered = status;
    c.status = true;
  }

  if (drag_splitters(s, x, y, left_down)) return;

  update_tree_path_tooltip(s, x, y, c);
  update_bar_tooltip(s, x, y, c);
  repaint_hover_changes(s, c);
}

}  // namespace

std::optional<TitleButton> title_zone_at(const EditorState& s, float x, float y) {
  const Regions r = regions_of(s.layout);
  if (x < 0 || x >= r.W || y < 0 || y >= r.T) return std::nullopt;
  const float W = r.W;
  // Testing from the right edge inwards lets each line check only its left bound. At W = 1000, 970
  // is Close, 900 Minimize and 880 Account. In a narrow window these win over the forward and back
  // buttons.
  if (x >= W - 34) return TitleButton::Close;
  if (x >= W - 68) return TitleButton::Maximize;
  if (x >= W - 102) return TitleButton::Minimize;
  if (x >= W - 128) return TitleButton::Account;
  if (x >= W - 154) return TitleButton::Settings;
  if (x >= W - 180) return TitleButton::ToggleRightPanel;
  if (x >= W - 206) return TitleButton::ToggleSidebar;
  const TitleBarState& t = s.chrome.title;
  if (x >= t.forward_button_x && x < t.forward_button_x + 24) return TitleButton::Forward;
  if (x >= t.back_button_x && x < t.back_button_x + 24) return TitleButton::Back;
  return std::nullopt;
}

std::optional<std::uint64_t> hit_test_tab_strip(const EditorState& s, float x, float y, float strip_left,
                                                float strip_top) {
  if (!tab_strip_shown(s) || y < strip_top || y >= strip_top + 30 || x < strip_left) return std::nullopt;
  if (on_new_tab_button(s, x, y)) return std::nullopt;
  const float xs = x - strip_left + s.frame.tab_scroll.current;
  for (const TabStripRecord& rec : s.frame.tab_records) {
    if (xs < rec.x || xs >= rec.x + rec.width) continue;
    // The close button lies inside the tab's own range, so it must be ruled out before the index
    // is returned.
    if (xs >= rec.close_x && xs < rec.close_x + rec.close_size) return std::nullopt;
    return rec.index;
  }
  return std::nullopt;
}

std::uint64_t tab_drop_slot_at(const EditorState& s, float x, float content_left) {
  const float xs = x - content_left + s.frame.tab_scroll.current;
  // Relies on records running from left to right. With tabs at 0 to 100 and 100 to 200, 60 is past
  // the first middle and gives slot 1; 170 is past both and gives the tab count, meaning the end.
  for (const TabStripRecord& rec : s.frame.tab_records)
    if (xs < rec.x + rec.width / 2) return rec.index;
  return s.tabs.size();
}

std::optional<std::pair<std::string, std::string>> hover_tooltip_text(const EditorState& s) {
  // The index is checked again because the item list may have shrunk since the hover was stored.
  // The key carries the index, so two items with the same label still restart the tooltip wait.
  if (auto i = s.activity_bar.hovered; i && *i < s.activity_bar.items.size())
    return std::pair{"activity_" + std::to_string(*i), s.activity_bar.items[*i].label};
  if (auto b = s.chrome.title.hovered) {
    const auto index = static_cast<std::size_t>(*b);
    return std::pair{"title_btn_" + std::to_string(index), std::string(kTitleButtonTexts[index])};
  }
  return std::nullopt;
}

void on_mouse_move(EditorState& s, win::Hwnd, win::WPARAM wparam, win::LPARAM lparam) {
  const PointDips p = pointer_dips(s, lparam);
  const bool left_down = (wparam & win::MK_LBUTTON) != 0;
  const bool middle_down = (wparam & win::MK_MBUTTON) != 0;
  InputHooks& h = input_hooks();
  const bool dropdown = call_slot(h.menu_dropdown_open, "menu_dropdown_open", false, std::as_const(s));
  const bool menu_order = call_slot(h.menu_custom_order_mode, "menu_custom_order_mode", false, std::as_const(s));
  // In custom order mode an open dropdown lets the move through, since run_drags handles the
  // dragging of menu titles.
  if (dropdown && !menu_order) {
    if (call_slot(h.hover_menu_dropdown, "hover_menu_dropdown", false, s, p.x, p.y)) {
      repaint_all(s);
      paint_now(s);
    }
    return;
  }
  if (hover_popups(s, p.x, p.y)) return;
  // Must come before the drags, which return early and would leave the long press pending.
  cancel_long_press_on_move(s, p.x, p.y, left_down);
  if (run_drags(s, p.x, p.y, left_down, middle_down)) return;
  update_hovers(s, p.x, p.y, left_down);
}

void hover_fade_step(EditorState& s) {
  bool moving = false;
  // Each fade moves a fifth of the way per tick towards 1 for the hovered item, 0 for the rest.
  auto step = [&](std::vector<float>& fades, std::size_t count, std::optional<std::uint64_t> hovered) {
    // Added items start unlit at 0, and removed ones drop off the end.
    fades.resize(count, 0.0f);
    for (std::size_t i = 0; i < fades.size(); ++i) {
      const float target = hovered == i ? 1.0f : 0.0f;
      // Clamping to the target makes a fade land exactly on 0 or 1 after at most five ticks, so
      // the inequality below does become false and the timer can stop.
      const float next = target > fades[i] ? std::min(fades[i] + 0.2f, target) : std::max(fades[i] - 0.2f, target);
      moving = moving || next != fades[i];
      fades[i] = next;
    }
  };
  step(s.chrome.activity_fades, s.activity_bar.items.size(), s.activity_bar.hovered);
  step(s.workbench.tabs.hover_fades, s.tabs.size(), s.workbench.tabs.hovered);
  const LayoutRect a = activity_bar_rect(s.layout);
  push_dirty_rect(s.dirty_rects, a.x, a.y, a.width, a.height, 2);
  if (auto strip = tab_strip_area(s)) push_dirty_rect(s.dirty_rects, strip->x, strip->y, strip->width, strip->height, 5);
  // The call stands first so that a true moving cannot short-circuit it and freeze the panel's
  // fades.
  moving = step_ai_panel_fades(s) || moving;
  invalidate(s);
  // Smooth scrolling shares this timer, so settled fades alone must not stop it.
  if (!moving && !s.smooth_scroll_active) win::kill_timer(s.window, TIMER_SMOOTH_SCROLL);
}

void show_hover_tooltip(EditorState& s) {
  HoverTooltip& t = s.mouse.tooltip;
  // Does nothing if the hover ended or a move has already shown the tooltip.
  if (!t.pending_key || t.shown) return;
  t.shown = t.pending_text;
  t.shown_x = static_cast<float>(t.anchor_x);
  t.shown_y = static_cast<float>(t.anchor_y);
  repaint_all(s);
}

void show_tree_path_tooltip(EditorState& s) {
  TreePathTooltip& t = s.mouse.tree_tooltip;
  const auto path = call_slot(input_hooks().hovered_tree_path, "hovered_tree_path",
                              std::optional<std::filesystem::path>{}, std::as_const(s));
  // The row may be gone by the time the timer fires; then no tooltip appears.
  if (!path || !t.last) return;
  t.shown = path_text_lossy(*path);
  // Below and right of the pointer, clear of the cursor.
  t.shown_x = t.last->first + 16;
  t.shown_y = t.last->second + 16;
  repaint_all(s);
}

}  // namespace kelvra
