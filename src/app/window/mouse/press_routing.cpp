/*
 * Decides what a mouse button press, release or double click acts on. A left press first ends
 * passing state such as tooltips and records itself in s.mouse, then is offered to layer after
 * layer: dialogs, completion popup, title bar, history window, settings page, open menus and last
 * the region chain. The release clears what the press and later moves left in s.mouse, and applies
 * a finished drag or a click on a tab. Several hit tests use rectangles recorded by the last
 * frame, and many actions go through input hook slots, which give a fallback answer when empty.
 */
#include "app/window/mouse/press_routing.h"

#include <algorithm>
#include <cmath>

#include "app/editor/cursor.h"
#include "app/editor/viewport.h"
#include "app/editor_state.h"
#include "app/render/renderer_hooks.h"
#include "app/window/focus.h"
#include "app/window/input_hooks.h"
#include "app/window/mouse/completion_press.h"
#include "app/window/mouse/content_actions.h"
#include "app/window/mouse/hover.h"
#include "app/window/mouse/mouse_support.h"
#include "app/window/mouse/presses.h"
#include "app/window/mouse/regions.h"
#include "app/window/mouse/splitters.h"
#include "app/window_timers.h"
#include "settings/settings_store.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;

namespace {

// The menu title under x, from the positions and widths the frame recorded.
std::optional<std::size_t> menu_title_at(const EditorState& s, float x) {
  // Recorded positions are used when there is one per width. Otherwise the titles are taken to
  // stand side by side from x = 0: widths 40 and 50 put x = 45 in title 1, which covers [40, 90).
  // Empty widths give none.
  const MenuTitleLayout& m = s.frame.menu_titles;
  if (!m.widths.empty() && m.widths.size() == m.positions.size()) {
    for (std::size_t i = 0; i < m.widths.size(); ++i)
      if (x >= m.positions[i] && x < m.positions[i] + m.widths[i]) return i;
    return std::nullopt;
  }
  float left = 0;
  for (std::size_t i = 0; i < m.widths.size(); ++i) {
    if (x >= left && x < left + m.widths[i]) return i;
    left += m.widths[i];
  }
  return std::nullopt;
}

void press_title_bar(EditorState& s, win::Hwnd hwnd, float x, float y) {
  InputHooks& h = input_hooks();
  // Closed before the zones are tested, so a press anywhere on the bar ends the menu; the account
  // button then opens it again.
  s.chrome.account_menu.open = false;
  const float W = s.layout.width;
  // The three window buttons are 34 DIPs wide each, counted from the right edge, and the falling
  // thresholds bound them: at W = 1000 close starts at 966, maximize or restore at 932 and
  // minimize at 898.
  if (x >= W - 34) {
    // The close question about unsaved documents runs on WM_CLOSE.
    win::post_message(hwnd, win::WM_CLOSE, 0, 0);
    return;
  }
  if (x >= W - 68) {
    win::show_window(hwnd, win::is_zoomed(hwnd) ? win::SW_RESTORE : win::SW_SHOWMAXIMIZED);
    return;
  }
  if (x >= W - 102) {
    win::show_window(hwnd, win::SW_MINIMIZE);
    return;
  }
  if (auto button = title_zone_at(s, x, y)) {
    switch (*button) {
      case TitleButton::Account: s.chrome.account_menu.open = true; break;
      case TitleButton::Settings: call_slot(h.open_settings_tab, "open_settings_tab", false, s); break;
      case TitleButton::ToggleRightPanel:
        s.layout.right_panel_shown = !s.layout.right_panel_shown;
        s.layout.right_panel_width = s.layout.right_panel_shown ? 300.0f : 0.0f;
        break;
      case TitleButton::ToggleSidebar: start_sidebar_slide(s.layout, steady_now()); break;
      case TitleButton::Forward: s.status_text = "前进（待实现）"; break;
      case TitleButton::Back: s.status_text = "返回（待实现）"; break;
      default: break;
    }
    repaint_all(s);
    return;
  }
  if (auto title = menu_title_at(s, x)) {
    // The long press is armed before the title's own action and keeps the title's index.
    // on_left_button_up kills the timer and clears the record, so a release within 500 ms normally
    // leaves it unfired.
    s.timers.long_press = LongPress{true, LongPressBar::Menu, steady_now(), *title};
    win::set_timer(hwnd, TIMER_LONG_PRESS, 500);
    call_slot(h.press_menu_title, "press_menu_title", false, s, *title);
    repaint_all(s);
    return;
  }
  run_slot(h.close_menus, "close_menus", s);
  repaint_all(s);
  // An empty stretch of the bar acts as the caption: the default procedure runs the system's
  // window move, which captures the mouse itself, so this window gives up its capture first.
  win::release_capture();
  win::def_window_proc(hwnd, win::WM_NCLBUTTONDOWN, static_cast<win::WPARAM>(win::HTCAPTION), 0);
}

void press_account_menu(EditorState& s, float x, float y) {
  AccountMenu& menu = s.chrome.account_menu;
  menu.open = false;
  if (menu.hit_region && in_rect(*menu.hit_region, x, y)) s.mouse.press_taker = "account menu";
  if (menu.hit_region && in_rect(*menu.hit_region, x, y) && y >= menu.hit_region->y + 40) {
    // Rows start 40 DIPs below the menu's top and are 32 high: a press 110 below the top gives
    // (110 - 40) / 32, row 2.
    const auto row = static_cast<std::size_t>((y - menu.hit_region->y - 40) / 32);
    std::size_t n = 0;
    for (std::uint8_t kind : menu.entries) {
      // Entries of kind 2 and 6 are not counted as rows, so with entries 0, 1, 2, 3 row 2 is kind
      // 3. A row past the last counted entry matches nothing, and the press just closes the menu.
      if (kind == 2 || kind == 6) continue;
      if (n++ != row) continue;
      switch (kind) {
        case 0: s.status_text = "Kelvra 设置（待实现）"; break;
        case 1: call_slot(input_hooks().open_settings_tab, "open_settings_tab", false, s); break;
        case 3: s.status_text = "帮助文档（待实现）"; break;
        case 4: s.status_text = "提交功能建议（待实现）"; break;
        case 5: s.status_text = "问题反馈（待实现）"; break;
        case 7: s.status_text = "退出登录（待实现）"; break;
        default: break;
      }
      break;
    }
  }
  repaint_all(s);
}

bool press_new_project_dialog(EditorState& s, win::Hwnd hwnd, float x, float y) {
  NewProjectDialog& d = s.new_project;
  if (!d.open) return false;
  auto on = [&](const std::optional<LayoutRect>& r) { return r && in_rect(*r, x, y); };
  if (on(d.confirm_rect)) {
    s.mouse.press_taker = "project confirm";
    run_slot(input_hooks().create_new_project, "create_new_project", s, hwnd);
  } else if (on(d.cancel_rect)) {
    s.mouse.press_taker = "project cancel";
    d.open = false;
    win::kill_timer(hwnd, TIMER_CARET_BLINK);
    push_repaint_request(s.repaint_requests, {RepaintKind::FullRepaint});
  } else if (on(d.name_rect)) {
    s.mouse.press_taker = "project name";
    d.error.reset();
  }
  // An open dialog is modal: a press beside its buttons and name field changes nothing but still
  // counts as taken, so nothing beneath it reacts.
  repaint_all(s);
  return true;
}

LayoutRect page_rect(const Regions& r) {
  // A positive r.R gives the page the span from r.W - r.R to r.W; otherwise it fills the centre
  // column. Both start 30 below r.Y0, and the height stops at 0 when r.Hb is under 30.
  if (r.R > 0) return {r.W - r.R, r.Y0 + 30, r.R, std::max(r.Hb - 30, 0.0f)};
  return {r.L, r.Y0 + 30, r.centre_w, std::max(r.Hb - 30, 0.0f)};
}

bool click_bottom_area(EditorState& s, win::Hwnd hwnd, float x, float y) {
  const Regions r = regions_of(s.layout);
  const LayoutRect strip{r.L, r.Yb, r.centre_w, r.B};
  if (!in_rect(strip, x, y)) return false;
  // Inside the strip the panel's own answer is passed on, so a press it declines goes on to the
  // caller's next test.
  return click_bottom_panel(s, hwnd, x, y, strip, false);
}

// A press ends both tooltips: what they named may be gone, or covered by a
// menu, by the next frame.
void end_tooltips(EditorState& s, win::Hwnd hwnd) {
  MouseState& m = s.mouse;
  // Tested before the resets below, which would hide that a tooltip was on screen and needs
  // wiping.
  if (m.tooltip.shown || m.tree_tooltip.shown) repaint_all(s);
  m.tooltip.shown.reset();
  m.tooltip.pending_key.reset();
  m.tree_tooltip.shown.reset();
  // Stopping both timers keeps a tooltip that was still waiting for its delay from appearing after
  // the press.
  win::kill_timer(hwnd, TIMER_TOOLTIP);
  win::kill_timer(hwnd, TIMER_HOVER);
}

// The row of the files view's name box as the last frame drew it.
bool in_tree_name_box(const EditorState& s, float x, float y) {
  // The box spans the tree panel's width at the caret's recorded top and height. Without a
  // recorded caret or a panel the answer is false, and on_left_button_down then ends the name
  // edit.
  const auto& caret = s.frame.carets.tree_name;
  const auto tree = call_slot(input_hooks().tree_panel_rect, "tree_panel_rect", std::optional<LayoutRect>{}, s);
  return caret && tree && in_rect({tree->x, caret->top, tree->width, caret->height}, x, y);
}

// A menu drawn open over the page takes the presses on it, whatever tab
// lies beneath: the account menu, a menu of the menu bar, a context menu.
bool menu_drawn_open(const EditorState& s) {
  if (s.chrome.account_menu.open) return true;
  if (call_slot(input_hooks().menu_dropdown_open, "menu_dropdown_open", false, s)) return true;
  for (int menu = 1; menu <= 4; ++menu)
    if (renderer_hooks().context_menu_rect(s, menu)) return true;
  return false;
}

// The Markdown tab's mode button, drawn over the text, switches the preview
// as the View menu's item does.
bool click_markdown_button(EditorState& s, float x, float y) {
  const std::optional<LayoutRect>& button = s.frame.markdown_button_rect;
  if (!button || !in_rect(*button, x, y)) return false;
  s.mouse.press_taker = "markdown mode";
  run_slot(input_hooks().toggle_markdown_preview, "toggle_markdown_preview", s);
  repaint_all(s);
  return true;
}

// The region chain: the first handler that takes the press ends it.
void route_press_chain(EditorState& s, win::Hwnd hwnd, float x, float y) {
  InputHooks& h = input_hooks();
  const Regions r = regions_of(s.layout);
  const LayoutRect centre{r.L, r.Y0, r.centre_w, std::max(r.Hb - r.B, 0.0f)};
  // Menus come first because they lie over the other regions. Unlike menu 1, which swallows a
  // press in on_left_button_down, menu 2 lets one it declines go on down the chain.
  if (call_slot(h.click_tree_menu, "click_tree_menu", false, s, hwnd, 2, x, y)) {
    invalidate(s);
    return;
  }
  if (click_activity_context_menu(s, x, y)) return;
  if (click_tab_context_menu(s, hwnd, x, y)) return;
  if (call_slot(h.menu_dropdown_open, "menu_dropdown_open", false, std::as_const(s)) &&
      call_slot(h.click_menu_dropdown, "click_menu_dropdown", false, s, hwnd, x, y))
    return;
  if (call_slot(h.click_ai_history_window, "click_ai_history_window", false, s, hwnd, x, y)) return;
  s.workspace.tree_focused = false;  // a press on a tree row gives it back
  if (click_activity_bar(s, x, y)) return;
  // Tried before the panels and the text, so a press the splitters claim never reaches the pane
  // beside them.
  if (click_splitters(s, x, y)) return;
  if (call_slot(h.click_ai_panel, "click_ai_panel", false, s, hwnd, x, y)) {
    invalidate(s);
    return;
  }
  if (click_find_bar(s, x, y)) return;  // it lies over the text
  if (click_markdown_button(s, x, y)) return;
  if (click_editor_text(s, hwnd, x, y)) return;
  if (click_tab_bar(s, hwnd, x, y)) return;
  if (click_bottom_area(s, hwnd, x, y)) return;
  // A settings tab gets this far mainly when an open menu held back the direct route in
  // on_left_button_down; once the menus and panels above decline the press, the page may have it.
  if (active_kind(s) == TabKind::Settings && !s.tabs.empty() && in_rect(centre, x, y) &&
      call_slot(h.click_settings_page, "click_settings_page", false, s, hwnd, x, y, centre))
    return;
  if (in_rect(centre, x, y) && call_slot(h.click_ai_input, "click_ai_input", false, s, hwnd, x, y)) invalidate(s);
}

}  // namespace

void on_left_button_down(EditorState& s, win::Hwnd hwnd, win::LPARAM lparam) {
  const PointDips p = pointer_dips(s, lparam);
  const float x = p.x, y = p.y;
  InputHooks& h = input_hooks();
  // Terminal input mode is dropped before routing; a handler that wants it for this press has to
  // switch it on again.
  if (call_slot(h.terminal_has_focus, "terminal_has_focus", false, std::as_const(s)))
    run_slot(h.set_terminal_input_mode, "set_terminal_input_mode", s, false);

  // A name box ends with a press outside it: nothing on disk changes without Return.
  if (s.tree_inline_edit && !in_tree_name_box(s, x, y)) drop_focus(s, FocusField::TreeNameBox);

  MouseState& m = s.mouse;
  end_tooltips(s, hwnd);
  // Recorded before routing, since many paths below return early. on_left_button_up clears the two
  // flags and the point but leaves press_taker, which is emptied here at the next left press.
  m.button_down = true;
  m.press_pending = true;
  m.press_taker = {};
  m.press_point = std::pair{x, y};

  const Regions r = regions_of(s.layout);
  const bool in_activity = x >= 0 && x < r.A && y >= r.Y0 && y < r.Y0 + r.Hb;
  // A press outside the activity bar ends its reordering; the drag is discarded and no new order
  // is saved.
  if (s.activity_bar.custom_order_mode && !in_activity) {
    s.activity_bar.custom_order_mode = false;
    s.activity_bar.drag.reset();
  }
  const bool in_title = s.layout.title_bar_shown && x >= 0 && x < r.W && y >= 0 && y < r.T;
  if (!in_title && call_slot(h.menu_custom_order_mode, "menu_custom_order_mode", false, std::as_const(s)))
    run_slot(h.end_menu_custom_order, "end_menu_custom_order", s);

  // The clone dialog is modal: the press stops here whatever the click slot answers.
  if (call_slot(h.clone_dialog_open, "clone_dialog_open", false, std::as_const(s))) {
    call_slot(h.click_clone_dialog, "click_clone_dialog", false, s, hwnd, x, y);
    repaint_all(s);
    return;
  }
  if (press_new_project_dialog(s, hwnd, x, y)) return;
  if (press_completion_popup(s, x, y)) return;
  if (in_title) {
    press_title_bar(s, hwnd, x, y);
    return;
  }
  // The history window is drawn over every page and menu: a press on it is
  // its own, whatever lies beneath.
  if (const auto history = call_slot(h.history_window_rect, "history_window_rect", std::optional<LayoutRect>{},
                                     std::as_const(s));
      history && in_rect(*history, x, y)) {
    call_slot(h.click_ai_history_window, "click_ai_history_window", false, s, hwnd, x, y);
    return;
  }
  // The bottom panel is drawn over the settings page: a press on it is its own.
  if (active_kind(s) == TabKind::Settings && !s.tabs.empty() && !menu_drawn_open(s) &&
      click_bottom_area(s, hwnd, x, y))
    return;
  // Over a settings page the press ends here in any case: the back button closes the tab, the page
  // takes it, or it is swallowed with a repaint so that nothing beneath reacts.
  if (active_kind(s) == TabKind::Settings && !s.tabs.empty() && y >= r.T && !menu_drawn_open(s)) {
    if (const auto& back = s.settings_pages.back_button_rect; back && in_rect(*back, x, y)) {
      s.mouse.press_taker = "settings back";
      call_slot(h.close_settings_tab, "close_settings_tab", false, s);
    } else if (call_slot(h.click_settings_page, "click_settings_page", false, s, hwnd, x, y, page_rect(r))) {
      return;
    }
    repaint_all(s);
    return;
  }
  if (s.chrome.account_menu.open) {
    press_account_menu(s, x, y);
    return;
  }
  if (call_slot(h.tree_menu_open, "tree_menu_open", false, std::as_const(s), 1)) {
    call_slot(h.click_tree_menu, "click_tree_menu", false, s, hwnd, 1, x, y);
    invalidate(s);
    return;
  }
  route_press_chain(s, hwnd, x, y);
}

void on_left_button_up(EditorState& s, win::Hwnd hwnd, win::LPARAM lparam) {
  win::kill_timer(hwnd, TIMER_LONG_PRESS);
  const PointDips p = pointer_dips(s, lparam);
  InputHooks& h = input_hooks();
  MouseState& m = s.mouse;
  // Released only while this window holds it, as the call could otherwise take the capture from
  // another window of the same thread.
  if (win::get_capture() == hwnd) win::release_capture();
  s.drag_selecting = false;
  m.text_drag_candidate = false;
  m.scrollbar.axis = 2;

  // Read before the reset, which clears the flags that tell which drag is ending. The hover flag
  // is carried over, as it is not part of the drag.
  const bool sidebar_drag = m.panels.sidebar_edge || m.panels.left_corner;
  const bool any_panel_drag = m.panels.any();
  const bool edge_hover = m.panels.sidebar_edge_hover;
  m.panels = PanelDrag{};
  m.panels.sidebar_edge_hover = edge_hover;
  if (sidebar_drag) end_sidebar_drag(s.layout, steady_now());
  if (any_panel_drag) repaint_all(s);

  m.button_down = false;
  m.press_pending = false;
  m.press_point.reset();
  s.timers.long_press = LongPress{};
  run_slot(h.end_settings_drags, "end_settings_drags", s);
  run_slot(h.end_history_window_move, "end_history_window_move", s);

  bool acted = call_slot(h.finish_tree_drag_move, "finish_tree_drag_move", false, s, p.x, p.y);

  ActivityBar& bar = s.activity_bar;
  if (bar.custom_order_mode && bar.drag) {
    activity_bar_drop_item(bar);
    bar.drag.reset();  // the mode stays; the next press picks the next item
    // The new order stays in s.settings even if saving fails; the status line then gives the
    // reason.
    s.settings.ui.activity_bar_order = activity_bar_order_names(bar.items);
    auto saved = save_settings(s.settings);
    s.status_text = saved ? std::string("活动栏顺序已保存") : "保存设置失败：" + saved.error().message;
    acted = true;
  }
  if (call_slot(h.menu_custom_order_mode, "menu_custom_order_mode", false, std::as_const(s))) {
    // An empty answer leaves the stored menu order and the settings file as they are.
    if (auto titles = call_slot(h.drop_menu_title, "drop_menu_title", std::optional<std::vector<std::string>>{}, s)) {
      s.settings.ui.menu_bar_order = std::move(*titles);
      auto saved = save_settings(s.settings);
      s.status_text = saved ? std::string("菜单栏顺序已保存") : "保存设置失败：" + saved.error().message;
      acted = true;
    }
  }

  TabDrag& d = m.tab_drag;
  // With three tabs the drop slot runs from 0 to 3, one more than the tab indexes. The release
  // counts as acted on even when move_tab declines, so a frame without the drag is still drawn.
  if (d.dragging && d.pressed && d.drop) {
    const std::uint64_t from = *d.pressed, to = *d.drop;
    // Dropped where it lay (its own slot or the one after it) nothing moves
    // and nothing is said.
    if (call_slot(h.move_tab, "move_tab", false, s, static_cast<std::size_t>(from), static_cast<std::size_t>(to)))
      s.status_text = "标签已重排";
    acted = true;
  } else if (d.candidate) {
    // Without a finished drag the press counts as a click: the tab under the release point is
    // activated, not the one recorded at the press.
    if (auto strip = tab_strip_area(s))
      if (auto tab = hit_test_tab_strip(s, p.x, p.y, strip->x, strip->y)) {
        call_slot(h.activate_tab, "activate_tab", false, s, static_cast<std::size_t>(*tab));
        acted = true;
      }
  }
  d = TabDrag{};
  if (acted) repaint_all(s);
}

void on_left_double_click(EditorState& s, win::LPARAM lparam) {
  InputHooks& h = input_hooks();
  // The system sends this message in place of the second button-down, so on_left_button_down has
  // not run for it and layers over the text must be ruled out here too.
  if (call_slot(h.clone_dialog_open, "clone_dialog_open", false, std::as_const(s))) return;
  if (renderer_hooks().command_palette_open(s)) return;
  const PointDips p = pointer_dips(s, lparam);
  const auto viewport = active_editor_viewport_rect(s);
  if (!viewport || !in_rect(*viewport, p.x, p.y)) return;
  // Scrollbar tracks can lie inside the viewport's rectangle; without this test two quick clicks
  // on one would select a word.
  if (const auto bars = active_editor_scrollbars(s))
    for (const auto& bar : {bars->metrics.vertical_track, bars->metrics.horizontal_track})
      if (bar && in_rect(*bar, p.x, p.y)) return;
  select_word_at_point(s, p.x, p.y, viewport->x, viewport->y);
  // The set is rebuilt after the word selection, because its first caret is a copy of
  // s.document.caret and has to hold what the selection left there.
  s.document.carets = new_cursor_set();
  s.document.carets.carets[0] = s.document.caret;
  push_dirty_rect(s.dirty_rects, viewport->x, viewport->y, viewport->width, viewport->height, 7);
  invalidate(s);
}

void on_right_button_down(EditorState& s, win::LPARAM lparam) {
  const PointDips p = pointer_dips(s, lparam);
  InputHooks& h = input_hooks();
  end_tooltips(s, s.window);
  if (s.tree_inline_edit) run_slot(h.commit_tree_inline_edit, "commit_tree_inline_edit", s);
  if (auto strip = tab_strip_area(s)) {
    if (auto tab = hit_test_tab_strip(s, p.x, p.y, strip->x, strip->y)) {
      // Open context menus are closed before the new one opens, so that two are not up together.
      run_slot(h.close_context_menus, "close_context_menus", s);
      call_slot(h.open_tab_menu, "open_tab_menu", false, s, static_cast<std::size_t>(*tab), p.x, p.y);
      invalidate(s);
      return;
    }
  }
  const Regions r = regions_of(s.layout);
  if (r.A > 0 && p.x >= 0 && p.x < r.A && p.y >= r.Y0 && p.y < r.Y0 + r.Hb) {
    run_slot(h.close_context_menus, "close_context_menus", s);
    call_slot(h.open_activity_bar_menu, "open_activity_bar_menu", false, s, p.x, p.y);
    invalidate(s);
    return;
  }
  const auto tree = call_slot(h.tree_panel_rect, "tree_panel_rect", std::optional<LayoutRect>{}, std::as_const(s));
  // During a tree drag no menu opens; the press falls through to the end, where it just closes the
  // context menus.
  if (tree && in_rect(*tree, p.x, p.y) && !call_slot(h.tree_drag_active, "tree_drag_active", false, std::as_const(s))) {
    run_slot(h.close_context_menus, "close_context_menus", s);
    call_slot(h.open_tree_menu_at, "open_tree_menu_at", false, s, p.x, p.y);
    push_repaint_request(s.repaint_requests, {RepaintKind::Sidebar});
    invalidate(s);
    return;
  }
  run_slot(h.close_context_menus, "close_context_menus", s);
  invalidate(s);
}

void on_middle_button_down(EditorState& s, win::Hwnd hwnd, win::LPARAM lparam) {
  const PointDips p = pointer_dips(s, lparam);
  if (auto view = image_view_rect(s); view && in_rect(*view, p.x, p.y)) {
    ImagePan& v = s.mouse.image_pan;
    v.panning = true;
    // The press point and the pan at that moment are kept together, so a move can be measured from
    // the start of the gesture instead of from the move before.
    v.press_x = p.x;
    v.press_y = p.y;
    v.offset_at_press_x = s.workbench.image.pan_x;
    v.offset_at_press_y = s.workbench.image.pan_y;
    return;
  }
  const auto strip = tab_strip_area(s);
  if (!strip || !in_rect(*strip, p.x, p.y)) return;
  // Tab records are looked up in strip coordinates with the scroll added back: with the strip at
  // 200 and a scroll of 50, a press at 300 is looked up at 150.
  const float xs = p.x - strip->x + s.frame.tab_scroll.current;
  for (const TabStripRecord& rec : s.frame.tab_records) {
    if (xs < rec.x || xs >= rec.x + rec.width) continue;
    call_slot(input_hooks().close_tab_with_prompt, "close_tab_with_prompt", false, s, hwnd,
              static_cast<std::size_t>(rec.index));
    repaint_all(s);
    return;
  }
}

void on_middle_button_up(EditorState& s) {
  ImagePan& v = s.mouse.image_pan;
  // A release without a pan, such as after a middle click on a tab, changes nothing. After a pan
  // the image stays where it was moved, as just the gesture's own record is cleared.
  if (!v.panning) return;
  v.panning = false;
  v.press_x = v.press_y = v.offset_at_press_x = v.offset_at_press_y = 0;
}

}  // namespace kelvra
