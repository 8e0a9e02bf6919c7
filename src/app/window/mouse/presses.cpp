/*
 * Turns a left press into an action, region by region: the click functions test whether the point
 * lies in their region, change the editor state and return true when the press is used up, so
 * after a false a caller can offer it to the next one. Work such as closing tabs or opening files
 * goes out through the hook table with call_slot. A press on a scrollbar, on text or on a tab
 * records its start in s.mouse, and later pointer movement is judged against those fields. Both
 * context menus share press_popup_menu, which closes the menu before the chosen row's action runs.
 */
#include "app/window/mouse/presses.h"

#include <algorithm>
#include <cmath>

#include "app/activity_bar.h"
#include "app/editor/cursor.h"
#include "app/editor/viewport.h"
#include "app/editor_state.h"
#include "app/render/damage.h"
#include "app/render/find_bar.h"
#include "app/window/input_hooks.h"
#include "app/window/mouse/content_actions.h"
#include "app/window/mouse/hover.h"
#include "app/window/mouse/mouse_support.h"
#include "app/window/mouse/new_tab_cards.h"
#include "app/window/mouse/regions.h"
#include "app/window/mouse/splitters.h"
#include "app/window/caret_blink.h"
#include "app/window/focus.h"
#include "app/window_timers.h"
#include "platform/win/clipboard.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;

namespace {

// A press on a scrollbar starts its drag; true when it did.
bool press_scrollbar(EditorState& s, float x, float y) {
  const auto bars = active_editor_scrollbars(s);
  if (!bars) return false;
  const ScrollMetrics& m = bars->metrics;
  auto holds = [&](const std::optional<LayoutRect>& r) { return r && in_rect(*r, x, y); };
  // Axis 0 is vertical, 1 horizontal and 2 none, the coding the hover and drag code in
  // splitters.cpp tests.
  std::uint8_t axis = 2;
  float grab = 0;
  if (holds(m.vertical_thumb)) {
    axis = 0;
    // The pointer's distance from the thumb's leading edge. Drag steps subtract it again, so the
    // thumb does not jump when it is grabbed off its edge.
    grab = y - m.vertical_thumb->y;
  } else if (holds(m.horizontal_thumb)) {
    axis = 1;
    grab = x - m.horizontal_thumb->x;
  } else if (holds(m.vertical_track) && m.vertical_thumb) {
    axis = 0;
    // A press on the bare track grabs the thumb by its middle. With a thumb 50 high the grab is
    // 25, so the jump centres it on the pointer, except near the track's ends, where it is
    // clamped.
    grab = m.vertical_thumb->height / 2;
    drag_scrollbar_thumb(s, m, 0, x, y, grab);  // the thumb jumps under the pointer
  } else if (holds(m.horizontal_track) && m.horizontal_thumb) {
    axis = 1;
    grab = m.horizontal_thumb->width / 2;
    drag_scrollbar_thumb(s, m, 1, x, y, grab);
  } else {
    return false;
  }
  // An axis other than 2 is what makes update_scrollbar_hover treat later movement as a drag.
  s.mouse.scrollbar.axis = axis;
  s.mouse.scrollbar.grab = grab;
  // The drag goes on when the pointer leaves the window.
  win::set_capture(s.window);
  invalidate(s);
  return true;
}

// Puts a single caret at the point and arms a text drag. The viewport's origin is what the text
// position is measured from, so it must be the place where the text is really drawn.
void place_caret(EditorState& s, float x, float y, const LayoutRect& viewport) {
  take_document_focus(s);  // typing goes to the document from now on
  cursor_from_point(s, x, y, viewport.x, viewport.y);
  s.document.selection = Selection{};
  // Read after cursor_from_point has placed it, then put first in a fresh cursor set. Replacing
  // the whole set drops the extra carets of an earlier multi-caret edit.
  const TextPosition caret = s.document.caret;
  s.document.carets = new_cursor_set();
  s.document.carets.carets[0] = caret;
  // No selection starts yet: the press is a candidate, and its point is kept so that later
  // movement can be compared with it.
  s.mouse.text_drag_candidate = true;
  s.mouse.text_press_x = x;
  s.mouse.text_press_y = y;
  restart_editor_caret(s);
  const Regions r = regions_of(s.layout);
  push_dirty_rect(s.dirty_rects, viewport.x, viewport.y, viewport.width, viewport.height, 4);
  // The status bar is repainted along with the text. Its strip is measured up from the window's
  // bottom edge, and a hidden one has height 0 and is skipped.
  if (r.U > 0)
    push_dirty_rect(s.dirty_rects, 0, r.H - r.U, r.W, r.U, 6);
  invalidate(s);
}

}  // namespace

// Handles the right panel column, where the tabs' content lives; with that column hidden nothing
// here takes the press. The order matters: the new tab page comes first, then the tab strip is
// left to click_tab_bar, then the tab's kind decides, and what remains goes to the scrollbars
// before the text.
bool click_editor_text(EditorState& s, win::Hwnd hwnd, float x, float y) {
  const Regions r = regions_of(s.layout);
  if (r.R <= 0 || x < r.W - r.R || x >= r.W || y < r.Y0 || y >= r.Y0 + r.Hb) return false;
  InputHooks& h = input_hooks();
  if (s.tabs.empty() || active_kind(s) == TabKind::NewTab) {
    // Without tabs there is no strip and the page starts at the column's top; otherwise it starts
    // 30 DIPs lower.
    const float offset = s.tabs.empty() ? 0.0f : 30.0f;
    if (y < r.Y0 + offset) return false;
    if (h.click_new_tab_box && h.click_new_tab_box(s, x, y)) return true;
    if (click_new_tab_card(s, x, y)) return true;
    // The hook gets coordinates relative to the page, not the window. With W 1200, R 400, Y0 60
    // and a strip, the point (850, 100) arrives as (50, 10).
    call_slot(h.click_tree_row, "click_tree_row", false, s, hwnd, x - (r.W - r.R), y - (r.Y0 + offset));
    invalidate(s);
    return true;
  }
  if (auto strip = tab_strip_area(s); strip && in_rect(*strip, x, y)) return false;
  switch (active_kind(s)) {
    case TabKind::Settings: {
      const LayoutRect page{r.W - r.R, r.Y0 + 30, r.R, std::max(r.Hb - 30, 0.0f)};
      return call_slot(h.click_settings_page, "click_settings_page", false, s, hwnd, x, y, page);
    }
    case TabKind::SandboxEval: {
      // The panel fills the tab's content below the strip, as drawn.
      const LayoutRect panel{r.W - r.R, r.Y0 + 30, r.R, std::max(r.Hb - 30, 0.0f)};
      // The panel's answer decides just whether a repaint is requested here; the press counts as
      // taken either way.
      if (!call_slot(h.click_eval_panel, "click_eval_panel", false, s, hwnd, x, y, panel)) invalidate(s);
      return true;
    }
    case TabKind::Terminal:
      return click_bottom_panel(s, hwnd, x, y, {r.W - r.R, r.Y0 + 30, r.R, 0}, true);
    case TabKind::Browser:
      call_slot(h.click_browser_toolbar, "click_browser_toolbar", false, s, hwnd, x, y);
      invalidate(s);
      return true;
    default:
      break;
  }
  const auto viewport = active_editor_viewport_rect(s);
  if (!viewport) {  // a Markdown preview or an image: no caret
    invalidate(s);
    return true;
  }
  // Asked before the caret is placed, so grabbing a thumb or pressing a track leaves the caret and
  // the selection alone.
  if (press_scrollbar(s, x, y)) return true;
  // The welcome tab has no strip: its text starts at the column's top.
  LayoutRect area = *viewport;
  if (active_kind(s) == TabKind::Welcome) {
    area.y = r.Y0;
    area.height += 30;
  }
  place_caret(s, x, y, area);
  return true;
}

// Tries a tab first, then the plus button, then the close boxes. False inside the strip means that
// none of them was hit.
bool click_tab_bar(EditorState& s, win::Hwnd hwnd, float x, float y) {
  const auto strip = tab_strip_area(s);
  if (!strip || !in_rect(*strip, x, y)) return false;
  if (auto tab = hit_test_tab_strip(s, x, y, strip->x, strip->y)) {
    TabDrag& d = s.mouse.tab_drag;
    // The reset clears what an earlier drag left behind. The tab is not activated here: the press
    // point and the tab are stored as a candidate.
    d = TabDrag{};
    d.candidate = true;
    d.press_x = saturate_i32(x);
    d.press_y = saturate_i32(y);
    d.pressed = *tab;
    return true;
  }
  if (s.tabs.empty() || active_kind(s) == TabKind::Welcome) return false;
  if (on_new_tab_button(s, x, y)) {
    s.mouse.press_taker = "new tab plus";
    open_new_tab_page(s);
    return true;
  }
  // The records are in strip coordinates, so the strip's left edge is taken off and the scrolled
  // distance added. With the strip at 800, scrolled by 200, a press at 850 becomes 250 and hits a
  // close box from 244 to 260. The current offset is used, not the target the wheel sets.
  const float xs = x - strip->x + s.frame.tab_scroll.current;
  for (const TabStripRecord& rec : s.frame.tab_records) {
    if (xs < rec.x || xs >= rec.x + rec.width || xs < rec.close_x || xs >= rec.close_x + rec.close_size) continue;
    // The close operation asks its own question, so only one is ever asked.
    call_slot(input_hooks().close_tab_with_prompt, "close_tab_with_prompt", false, s, hwnd,
              static_cast<std::size_t>(rec.index));
    invalidate(s);
    return true;
  }
  return false;
}

// Leaves g untouched while the bar is hidden but fills it even when the width comes out as 0, so
// callers must go by the result and not by g.
bool find_bar_geometry(const EditorState& s, FindBarGeometry& g) {
  if (!s.find.shown) return false;
  // Where the frame draws it: over the top right of the text view.
  const LayoutRect band = frame_regions(s).editor;
  const LayoutRect bar = find_bar_rect(band.x, band.y, band.width, s.find.replace_row_shown);
  g.x = bar.x;
  g.y = bar.y;
  g.width = bar.width;
  g.height = bar.height;
  return g.width > 0;
}

bool click_find_bar(EditorState& s, float x, float y) {
  FindBarGeometry g;
  if (!find_bar_geometry(s, g) || !in_rect({g.x, g.y, g.width, g.height}, x, y)) return false;
  // The text fields lie between the bar's left 50 and right 70 DIPs: a bar at 900 with width 400
  // has them from 950 to 1230. Presses beside or between the fields are still taken, so they don't
  // reach the text below, but the focused field stays as it was.
  if (x >= g.x + 50 && x < g.x + g.width - 70) {
    if (y >= g.y + 8 && y < g.y + 32) s.find.focused_field = 1;
    else if (s.find.replace_row_shown && y >= g.y + 40 && y < g.y + 64) s.find.focused_field = 2;
  }
  invalidate(s);
  return true;
}

namespace {

// An open popup menu takes the press: a disabled row keeps it open, anything
// else closes it. The row's action, when an enabled row was hit.
struct PopupPressOutcome {
  // True without an action has two meanings: a disabled row was hit and the menu is still open, or
  // the press missed the rows and closed it.
  bool taken = false;
  std::optional<std::uint8_t> action;
  std::optional<std::uint64_t> target;
};
// The menu is held in a local copy, so the row's action and the target can still be read after
// close_popup_menu has run.
PopupPressOutcome press_popup_menu(EditorState& s, int id, float x, float y) {
  InputHooks& h = input_hooks();
  const auto menu = call_slot(h.popup_menu, "popup_menu", std::optional<PopupMenu>{}, std::as_const(s), id);
  if (!menu) return {};
  const PopupPress p = popup_menu_press(*menu, x, y);
  if (p.hit == PopupHit::Disabled) return {true, std::nullopt, std::nullopt};
  run_slot(h.close_popup_menu, "close_popup_menu", s, id);
  if (p.hit != PopupHit::Row) return {true, std::nullopt, std::nullopt};
  return {true, menu->rows[p.row].action, menu->target};
}

}  // namespace

bool click_tab_context_menu(EditorState& s, win::Hwnd hwnd, float x, float y) {
  InputHooks& h = input_hooks();
  const PopupPressOutcome o = press_popup_menu(s, 3, x, y);
  if (!o.taken) return false;
  if (o.action) {
    const std::uint8_t action = *o.action;
    const auto t = o.target;
    // The active tab's path comes from s.document, the others' from their own tab record. A
    // missing or outdated index, or a tab that holds no document, gives no path, and the command
    // then leaves the status text alone.
    auto tab_path = [&]() -> std::optional<std::filesystem::path> {
      if (!t || *t >= s.tabs.size() || s.tabs[*t].kind != TabKind::Document) return std::nullopt;
      return *t == s.active_tab ? s.document.path : s.tabs[*t].document.path;
    };
    // The numbers are the action values stored in the menu's rows. One without a case here just
    // closes the menu.
    switch (action) {
      case 0:
        if (t) call_slot(h.close_tab_with_prompt, "close_tab_with_prompt", false, s, hwnd, static_cast<std::size_t>(*t));
        break;
      case 1:
        if (t) call_slot(h.close_other_tabs, "close_other_tabs", false, s, static_cast<std::size_t>(*t));
        break;
      case 2:
        if (t) call_slot(h.close_tabs_to_right, "close_tabs_to_right", false, s, static_cast<std::size_t>(*t));
        break;
      case 3: call_slot(h.close_all_tabs, "close_all_tabs", false, s); break;
      case 5:
        if (auto path = tab_path())
          s.status_text = win::set_clipboard_text(path_text_lossy(*path)) ? "已复制" : "复制路径失败";
        break;
      case 6:
        if (auto path = tab_path()) reveal_in_file_manager_status(s, *path);
        break;
      default: break;
    }
  }
  invalidate(s);
  return true;
}

bool click_activity_context_menu(EditorState& s, float x, float y) {
  const PopupPressOutcome o = press_popup_menu(s, 4, x, y);
  if (!o.taken) return false;
  if (o.action) {
    // Keeps the item flags, the bar's index, the side panel and the sidebar's visibility in step.
    // If no item has this kind, the flags are all cleared but the index keeps its old value. The
    // cast needs both enums to number these kinds alike.
    auto select = [&](ActivityKind kind) {
      for (std::size_t i = 0; i < s.activity_bar.items.size(); ++i) {
        s.activity_bar.items[i].selected = s.activity_bar.items[i].kind == kind;
        if (s.activity_bar.items[i].kind == kind) s.activity_bar.selected = i;
      }
      s.side_panel = static_cast<SidePanel>(kind);
      s.layout.sidebar_shown = true;
    };
    switch (*o.action) {
      case 0: s.layout.activity_bar_shown = false; break;
      case 1: s.status_text = "活动栏自定义排序（待实现）"; break;
      case 3: select(ActivityKind::Explorer); break;
      case 4: select(ActivityKind::Terminal); break;
      case 5:
        s.layout.right_panel_shown = true;
        // A panel shown with a stored width below 1 would be invisible, so it gets 320.
        if (s.layout.right_panel_width < 1) s.layout.right_panel_width = 320;
        activity_bar_select_ai_assistant(s.activity_bar);
        s.side_panel = SidePanel::AiAssistant;
        s.ai.input_focused = false;
        break;
      default: break;
    }
  }
  repaint_all(s);
  return true;
}

// The press is limited to the first 32 DIPs across, even when the bar is wider.
bool click_activity_bar(EditorState& s, float x, float y) {
  const Regions r = regions_of(s.layout);
  if (!s.layout.activity_bar_shown || x < 0 || x >= r.A || x > 32 || y < r.Y0 || y >= r.Y0 + r.Hb) return false;
  // Items are 40 DIPs high: with Y0 60, a press at y 150 gives 90 / 40 = 2.25 and so index 2, the
  // third item. The test for y above has already ruled out a negative value, which must not reach
  // the unsigned cast.
  const auto index = static_cast<std::uint64_t>(std::floor((y - r.Y0) / 40));
  ActivityBar& bar = s.activity_bar;
  if (index >= bar.items.size()) return false;
  // Started for any item hit, in both modes, next to the immediate action below; the timer runs
  // for 500 ms.
  s.timers.long_press = LongPress{true, LongPressBar::Activity, steady_now(), index};
  win::set_timer(s.window, TIMER_LONG_PRESS, 500);
  // In custom order mode the press begins a drag of the item and selects nothing.
  if (bar.custom_order_mode) {
    bar.drag = ActivityDrag{index, true, index};
  } else {
    ActivityItem& item = bar.items[index];
    for (auto& other : bar.items) other.selected = false;
    item.selected = true;
    bar.selected = index;
    if (item.kind == ActivityKind::AiAssistant) {
      WindowLayout& l = s.layout;
      // This item toggles the right panel and leaves the sidebar as it is; pressing the others
      // always shows the sidebar. Closing the panel also takes the input focus from it.
      l.right_panel_shown = !l.right_panel_shown;
      if (!l.right_panel_shown) s.ai.input_focused = false;
      if (l.right_panel_shown && l.right_panel_width < 1) l.right_panel_width = 320;
      s.side_panel = SidePanel::AiAssistant;
      s.status_text = l.right_panel_shown ? "AI 面板已打开" : "AI 面板已关闭";
    } else {
      s.side_panel = static_cast<SidePanel>(item.kind);
      s.layout.sidebar_shown = true;
    }
  }
  repaint_all(s);
  return true;
}

}  // namespace kelvra
