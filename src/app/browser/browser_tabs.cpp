/*
 * Ties browser records to the window's tabs and routes mouse, keyboard and input-method events to
 * two address boxes: the one in a page's toolbar and the one on the new-tab page. A tab stores
 * only a browser id, and the record is looked up in the registry when needed. Input handlers
 * return true when they took the event, so false lets it go elsewhere. Typed addresses pass
 * open_target_url before anything loads. Layout shows the active tab's view and hides the others,
 * keeping bounds and visibility on the record so that the engine is called only on a change.
 */
#include "app/browser/browser_tabs.h"

#include <algorithm>

#include "app/agent_tools/probe_paths.h"
#include "app/editor/tabs.h"
#include "app/editor_state.h"
#include "app/render/ime_windows.h"
#include "app/window/keyboard/ime_routing.h"
#include "app/window/keyboard/key_support.h"
#include "base/text.h"
#include "platform/os/shell_open.h"

namespace kelvra {

namespace win = platform::win;

namespace {

// The caret keys of a one-line address box (its caret always sits at the
// end) and every Ctrl chord are taken without effect; other keys go on.
bool box_takes_key(std::uint32_t vk, bool ctrl) {
  switch (vk) {
    case win::VK_END:
    case win::VK_HOME:
    case win::VK_LEFT:
    case win::VK_RIGHT:
    case win::VK_DELETE: return true;
    default: return ctrl;
  }
}

bool active_kind_is(const EditorState& s, TabKind kind) {
  return s.active_tab < s.tabs.size() && s.tabs[s.active_tab].kind == kind;
}

// The right and bottom edges are outside, so a point on the border of two touching rectangles hits
// only one of them.
bool in(const platform::gfx::RectF& r, float x, float y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

float top_bars(const WindowLayout& l) {
  return shown_size(l.title_bar_height, l.title_bar_shown) + shown_size(l.menu_bar_height, l.menu_bar_shown);
}

// The right panel below the tab strip, kind 7.
void push_workbench_damage(EditorState& s) {
  const WindowLayout& l = s.layout;
  const float r = shown_size(l.right_panel_width, l.right_panel_shown);
  if (r <= 0) return;
  const float top = top_bars(l);
  const float h = std::max(l.height - top - shown_size(l.status_bar_height, l.status_bar_shown), 0.0f);
  push_dirty_rect(s.dirty_rects, l.width - r, top, r, h, 7);
}

// The undecided state 2 is not treated as hidden, so a new record still gets its first hide call.
// Without a view only the record changes.
void hide_view(BrowserInstance& i) {
  if (i.visibility == 0) return;
  if (i.controller) i.controller->set_visible(false);
  i.visibility = 0;
}

// The box keeps its focus only while its page is the active one and the
// last frame drew it (the files view takes the page's place once a folder
// opens).
bool new_tab_box_live(EditorState& s) {
  NewTabBox& box = s.browser.new_tab;
  // This check also has an effect: a focused box whose page is gone loses its focus, typed text
  // and composition here, and the event goes on to other handlers.
  if (!box.focused) return false;
  if (new_tab_page_active(s) && box.rect) return true;
  clear_new_tab_box(box);
  return false;
}

}  // namespace

// The result is inverted: true means that no browser could be had and no tab was added. The record
// is made before the tab, so the tab has a valid id from the start.
bool open_browser_tab(EditorState& s, const std::string& url) {
  BrowserRegistry& registry = s.browser.registry;
  if (registry.env_failed) return true;
  auto id = add_browser_instance(registry, s.window, url);
  if (!id) return true;
  TabRecord record;
  record.kind = TabKind::Browser;
  record.browser_id = *id;
  push_tab(s, std::move(record));
  s.status_text = "已打开浏览器";
  mark_layout_regions_dirty(s.layout, s.dirty_rects);
  return false;
}

// Closes the records that no browser tab names any more. The ids are gathered first, because
// closing a record changes the vector being walked.
void prune_browser_instances(EditorState& s) {
  std::vector<std::uint64_t> gone;
  for (const BrowserInstance& i : s.browser.registry.instances) {
    const bool named = std::ranges::any_of(
        s.tabs, [&](const TabRecord& t) { return t.kind == TabKind::Browser && t.browser_id == i.id; });
    if (!named) gone.push_back(i.id);
  }
  for (std::uint64_t id : gone) close_browser_instance(s.browser.registry, id);
}

// Null when the panel is hidden, the active tab is of another kind or its record is gone. The
// pointer leads into the record vector, so it must not be kept across adding or closing a record.
BrowserInstance* active_browser_instance(EditorState& s) {
  if (!s.layout.right_panel_shown || !active_kind_is(s, TabKind::Browser)) return nullptr;
  return find_browser_instance(s.browser.registry, s.tabs[s.active_tab].browser_id);
}

const BrowserInstance* active_browser_instance(const EditorState& s) {
  return active_browser_instance(const_cast<EditorState&>(s));
}

void layout_browser_views(EditorState& s) {
  auto& instances = s.browser.registry.instances;
  if (instances.empty()) return;
  const WindowLayout& l = s.layout;
  const float top = top_bars(l);
  const float avail = l.height - top - shown_size(l.status_bar_height, l.status_bar_shown);
  // The tab strip takes 30 units and the toolbar 42 more. In a 1200 by 800 window with a 500 wide
  // panel, 60 of top bars and a status bar of 20, x is 700, y is 90 and h is 690, so the view
  // spans 132 to 780.
  const float x = l.width - l.right_panel_width, y = top + 30, width = l.right_panel_width;
  const float h = std::max(avail, 0.0f) - 30;
  const bool area = l.right_panel_shown && active_kind_is(s, TabKind::Browser);
  // The view gets h - 42 units of height, so at 43 or less no more than one unit would remain and
  // the views are hidden instead.
  if (!area || l.right_panel_width <= 1 || h <= 43) {
    for (BrowserInstance& i : instances) hide_view(i);
    return;
  }
  const float scale = s.display.dpi_scale;
  const win::Point lt = ime_device_point({x, y + 42}, scale);
  const win::Point rb = ime_device_point({x + width, y + h}, scale);
  const win::Rect rect{lt.x, lt.y, rb.x, rb.y};
  // Past the area test the active index is known to be valid and to name a browser tab.
  const std::uint64_t active = s.tabs[s.active_tab].browser_id;
  for (BrowserInstance& i : instances) {
    if (i.id != active) {
      hide_view(i);
      continue;
    }
    // Bounds are set before the view is shown, so it does not appear at its old place first.
    if (!i.bounds_known || i.bounds != rect) {
      if (i.controller) i.controller->set_bounds(rect.left, rect.top, rect.right, rect.bottom);
      i.bounds = rect;
      i.bounds_known = true;
    }
    if (i.visibility != 1) {
      if (i.controller) i.controller->set_visible(true);
      i.visibility = 1;
    }
  }
}

bool browser_address_char(EditorState& s, char32_t c) {
  BrowserInstance* i = active_browser_instance(s);
  if (!i || !i->address_editing) return false;
  append_utf8(i->address, c);
  push_workbench_damage(s);
  invalidate_window(s);
  return true;
}

bool browser_address_key(EditorState& s, std::uint32_t vk, bool ctrl) {
  BrowserInstance* i = active_browser_instance(s);
  if (!i || !i->address_editing) return false;
  switch (vk) {
    case win::VK_BACK: pop_last_char(i->address); break;
    case win::VK_RETURN:
      // Editing ends before the address is judged, so the box closes whether the address is
      // accepted or refused.
      i->address_editing = false;
      // A refused address leaves the page where it is and says why.
      if (auto url = open_target_url(i->address); url) {
        navigate_browser(*i, *url);
      } else {
        s.status_text = url.error().message;
        i->address = i->url;
      }
      break;
    case win::VK_ESCAPE:
      i->address_editing = false;
      i->address = i->url;
      break;
    default:
      // Returning false here skips the repaint and lets a printable key go on, to come back as
      // text through browser_address_char.
      if (!box_takes_key(vk, ctrl)) return false;
      break;
  }
  invalidate_window(s);
  return true;
}

bool click_browser_toolbar(EditorState& s, float x, float y) {
  const BrowserBarLayout& bar = s.browser.bar;
  BrowserInstance* i = active_browser_instance(s);
  if (!bar.present || !i) return false;
  // The bar's buttons and box share one press-area name.
  std::string_view& taker = s.mouse.press_taker;
  if (in(bar.back, x, y)) {
    taker = "browser bar";
    browser_go_back(*i);
  } else if (in(bar.forward, x, y)) {
    taker = "browser bar";
    browser_go_forward(*i);
  } else if (in(bar.reload, x, y)) {
    taker = "browser bar";
    browser_reload(*i);
  } else if (in(bar.box, x, y)) {
    taker = "browser bar";
    i->address_editing = true;
  } else {
    // A press elsewhere in the bar ends the editing.
    if (!i->address_editing) return false;
    // This press is taken as well, and the unfinished address gives way to the page's own.
    i->address_editing = false;
    i->address = i->url;
  }
  invalidate_window(s);
  return true;
}

// The box's rectangle stays, since it describes where the last frame drew the box and not what was
// typed.
void clear_new_tab_box(NewTabBox& box) {
  box.focused = false;
  box.text.clear();
  box.composition.reset();
}

// A window without tabs counts as showing the new-tab page.
bool new_tab_page_active(const EditorState& s) { return s.tabs.empty() || active_kind_is(s, TabKind::NewTab); }

bool new_tab_box_char(EditorState& s, char32_t c) {
  if (!new_tab_box_live(s)) return false;
  append_utf8(s.browser.new_tab.text, c);
  s.browser.new_tab.caret_visible = true;
  invalidate_content_area(s);
  invalidate_window(s);
  return true;
}

bool new_tab_box_key(EditorState& s, std::uint32_t vk, bool ctrl) {
  if (!new_tab_box_live(s)) return false;
  NewTabBox& box = s.browser.new_tab;
  // While a composition is open, Backspace and Enter must edit or accept that text, not delete
  // from the box or open the address.
  if (box.composition) return false;  // the input method owns the key
  switch (vk) {
    case win::VK_BACK:
      pop_last_char(box.text);
      box.caret_visible = true;
      break;
    case win::VK_RETURN: {
      // Copied first because clearing the box empties its text. A refused address is therefore
      // gone from the box, and only the status line tells why.
      const std::string typed = box.text;
      clear_new_tab_box(box);
      auto url = open_target_url(typed);
      if (!url) {
        s.status_text = url.error().message;
        break;
      }
      // True means that the built-in browser is unavailable, so the address goes to the system's
      // default browser, and the status line shows the outcome.
      if (open_browser_tab(s, *url)) {
        if (auto opened = platform::os::open_with_shell(*url); !opened)
          s.status_text = opened.error();
        else
          s.status_text = "已在默认浏览器打开: " + *url;
      }
      break;
    }
    case win::VK_ESCAPE: clear_new_tab_box(box); break;
    default:
      if (!box_takes_key(vk, ctrl)) return false;
      break;
  }
  invalidate_content_area(s);
  invalidate_window(s);
  return true;
}

bool new_tab_box_composition(EditorState& s, const std::optional<std::string>& composition) {
  if (!new_tab_box_live(s)) return false;
  // An empty composition is none: the input method has nothing pending.
  if (composition && !composition->empty())
    s.browser.new_tab.composition = composition;
  else
    s.browser.new_tab.composition.reset();
  invalidate_content_area(s);
  return true;
}

// The committed text joins the box and the composition is dropped in the same step, so the same
// characters are not shown twice.
bool new_tab_box_commit(EditorState& s, const std::string& text) {
  if (!new_tab_box_live(s)) return false;
  s.browser.new_tab.text += text;
  s.browser.new_tab.composition.reset();
  invalidate_content_area(s);
  return true;
}

bool click_new_tab_box(EditorState& s, float x, float y) {
  NewTabBox& box = s.browser.new_tab;
  const bool hit = new_tab_page_active(s) && box.rect && in(*box.rect, x, y);
  if (hit) s.mouse.press_taker = "new-tab address box";
  // No change of focus means no repaint; a press inside an already focused box is still reported
  // as taken.
  if (hit == box.focused) return hit;
  box.focused = hit;
  box.caret_visible = true;
  // Losing focus by a press elsewhere drops the composition but keeps the typed text, unlike
  // clear_new_tab_box.
  if (!hit) box.composition.reset();
  invalidate_content_area(s);
  invalidate_window(s);
  return hit;
}

// Repaints after every drain, since the applied events can change what the tab and toolbar show.
void drain_window_browser_events(EditorState& s) {
  drain_browser_events(s.browser.registry, s.window);
  invalidate_window(s);
}

std::optional<BrowserAddressEdit> browser_address_edit(const EditorState& s) {
  const BrowserInstance* i = active_browser_instance(s);
  if (!i || !i->address_editing || !s.browser.bar.present) return std::nullopt;
  const auto& box = s.browser.bar.box;
  // The left edge is moved by text_shift so that the reported position follows the shifted text: a
  // box at 120 with a shift of 30 gives 90.
  return BrowserAddressEdit{i->address, box.left - s.browser.bar.text_shift, box.top, box.height()};
}

std::optional<NewTabInput> new_tab_input(const EditorState& s) {
  const NewTabBox& box = s.browser.new_tab;
  // Tests the same conditions as new_tab_box_live but clears nothing, because the state is
  // read-only here.
  if (!box.focused || !box.rect || !new_tab_page_active(s)) return std::nullopt;
  return NewTabInput{box.text, box.composition};
}

}  // namespace kelvra
