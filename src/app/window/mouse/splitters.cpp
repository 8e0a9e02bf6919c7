/*
 * Finds which panel border lies under the pointer, starts a drag there and resizes the panels as
 * the pointer moves; it also does the arithmetic of the editor's scrollbars. click_splitters sets
 * a flag in s.mouse.panels, and drag_splitters reads the flags on later moves, so the press must
 * come first. The rules for the sidebar, right and bottom panels write straight into the layout,
 * and the next step measures from the result. Scrollbar drags work alike, with the axis and grab
 * kept in s.mouse.scrollbar.
 */
#include "app/window/mouse/splitters.h"

#include <algorithm>
#include <mutex>

#include "app/editor/viewport.h"
#include "app/editor_state.h"
#include "app/window/display_cells.h"
#include "app/window/layout_geometry.h"
#include "app/window/mouse/mouse_support.h"
#include "app/window/mouse/regions.h"
#include "base/text.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;

namespace {

struct Edges {
  Regions r;
  float L = 0;       // A + S, the sidebar's right edge (the field value counts)
  float Lshown = 0;  // A + S when the sidebar is shown, else A
  float C = 0;       // the right panel's left edge
};

// C never falls left of Lshown, even when the panels are wider than the window. With W 1000, A 48,
// S 250 and R 300, C is 298 + 402 = 700.
Edges edges_of(const WindowLayout& l) {
  Edges e;
  e.r = regions_of(l);
  e.L = e.r.A + l.sidebar_width;
  e.Lshown = e.r.A + e.r.S;
  e.C = e.Lshown + std::max(e.r.W - e.Lshown - e.r.R, 0.0f);
  return e;
}

bool within(float v, float lo, float hi) { return v >= lo && v < hi; }
bool within_closed(float v, float lo, float hi) { return v >= lo && v <= hi; }

// The chat column between the sidebar and the right panel keeps room for its
// toolbar (model, image and send buttons) and its widest chip: the
// splitters stop there, unless the window is too narrow for the panels'
// own least widths.
constexpr float kLeastChatWidth = 220;

// Below 75 DIPs the sidebar follows the pointer down to 0 and its shown flag stays as it was; from
// 75 on it is shown and jumps to at least 150. So 60 gives 60, but 100 gives 150.
void sidebar_rule(WindowLayout& l, float x) {
  const float xs = x - shown_size(l.activity_bar_width, l.activity_bar_shown);
  if (xs >= 75) {
    l.sidebar_shown = true;
    const float room = l.width - shown_size(l.activity_bar_width, l.activity_bar_shown) -
                       shown_size(l.right_panel_width, l.right_panel_shown) - kLeastChatWidth;
    // With a window of 1000, a bar of 48 and a right panel of 300, room is 432, so a pointer
    // asking for 600 gets 432. The inner clamp keeps the upper bound at 150 or more, since
    // std::clamp is undefined when its bounds cross.
    l.sidebar_width = std::clamp(xs, 150.0f, std::clamp(room, 150.0f, 500.0f));
  } else {
    l.sidebar_width = std::max(xs, 0.0f);
  }
}

// When 0.8 × the window is below the lower bound, the upper bound wins.
float clamp_upper_wins(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

// The width changes by the pointer's distance from the panel's present left edge: at width 300
// with C 700, a pointer at 600 gives 400.
void right_rule(WindowLayout& l, float x) {
  const Edges e = edges_of(l);
  // With W 1000 and Lshown 298 this is 482. In a window of 400 the subtraction gives -118, and the
  // least width of 150 takes its place.
  const float room = std::max(l.width - e.Lshown - kLeastChatWidth, std::min(150.0f, 0.8f * l.width));
  l.right_panel_width = clamp_upper_wins(l.right_panel_width - (x - e.C), 150.0f, std::min(0.8f * l.width, room));
}

// The sign is turned because the panel grows upwards: with Yb at 576, a pointer at 546 passes +30.
void bottom_rule(WindowLayout& l, float y) { resize_bottom_panel(l, -(y - edges_of(l).r.Yb)); }

void set_cursor_id(std::uint32_t idc) { win::set_cursor(win::load_cursor(idc)); }

}  // namespace

// The first match wins. Corners reach 6 DIPs and edges 4, and they overlap, so with the edges
// first a corner could hardly be grabbed.
SplitterZone splitter_zone_at(const WindowLayout& l, float x, float y) {
  const Edges e = edges_of(l);
  const Regions& r = e.r;
  const bool bottom = l.bottom_panel_shown;
  if (l.sidebar_shown && bottom && within(x, e.L - 6, e.L + 6) && within(y, r.Yb - 6, r.Yb + 6))
    return SplitterZone::LeftCorner;
  if (l.right_panel_shown && bottom && within(x, e.C - 6, e.C + 6) && within(y, r.Yb - 6, r.Yb + 6))
    return SplitterZone::RightCorner;
  const bool body = within(y, r.Y0, r.Y0 + r.Hb);
  if (l.right_panel_shown && within_closed(x, e.C - 4, e.C + 4) && body) return SplitterZone::RightEdge;
  if (bottom && within_closed(y, r.Yb - 4, r.Yb + 4) && within(x, e.Lshown, e.C)) return SplitterZone::BottomEdge;
  // A hidden sidebar can still be grabbed, at the activity bar's right edge; sidebar_rule shows it
  // again once the pointer is 75 DIPs out.
  const bool edge = l.sidebar_shown ? within_closed(x, e.L - 4, e.L + 4) : within_closed(x, r.A - 2, r.A + 4);
  if (edge && body) return SplitterZone::SidebarEdge;
  return SplitterZone::None;
}

// The drag flags count as well as the zone, so the resize cursor stays when a fast pointer leaves
// the border or the panel has reached its limit.
std::optional<std::uint32_t> splitter_cursor(const EditorState& s, float x, float y) {
  const PanelDrag& d = s.mouse.panels;
  // The settings page lies over every splitter and takes the presses there.
  const bool settings = s.active_tab < s.tabs.size() && s.tabs[s.active_tab].kind == TabKind::Settings;
  const SplitterZone zone = settings ? SplitterZone::None : splitter_zone_at(s.layout, x, y);
  if (zone == SplitterZone::LeftCorner || d.left_corner) return win::IDC_SIZENWSE;
  if (zone == SplitterZone::RightCorner || d.right_corner) return win::IDC_SIZENESW;
  if (zone == SplitterZone::RightEdge || zone == SplitterZone::SidebarEdge || d.right_edge || d.sidebar_edge)
    return win::IDC_SIZEWE;
  if (zone == SplitterZone::BottomEdge || d.bottom_edge) return win::IDC_SIZENS;
  return std::nullopt;
}

bool drag_splitters(EditorState& s, float x, float y, bool left_down) {
  WindowLayout& l = s.layout;
  PanelDrag& d = s.mouse.panels;
  // Updated on each call, also without a button held, before the early return below.
  d.sidebar_edge_hover = splitter_zone_at(l, x, y) == SplitterZone::SidebarEdge;
  if (auto cursor = splitter_cursor(s, x, y)) set_cursor_id(*cursor);

  if (!left_down || !d.any()) return false;
  // One branch runs per step; a corner applies two rules, one for each direction.
  if (d.left_corner) {
    sidebar_rule(l, x);
    bottom_rule(l, y);
  } else if (d.right_corner) {
    right_rule(l, x);
    bottom_rule(l, y);
  } else if (d.right_edge) {
    right_rule(l, x);
  } else if (d.sidebar_edge) {
    sidebar_rule(l, x);
  } else {
    bottom_rule(l, y);
  }
  // Each step marks the window for repainting, but the immediate paint is limited by
  // splitter_repaint_due. A step whose paint is held back has still changed the layout and returns
  // true.
  repaint_all(s);
  if (splitter_repaint_due()) paint_now(s);
  return true;
}

bool click_splitters(EditorState& s, float x, float y) {
  PanelDrag& d = s.mouse.panels;
  switch (splitter_zone_at(s.layout, x, y)) {
    case SplitterZone::None: return false;
    case SplitterZone::LeftCorner:
      d.left_corner = true;
      // The drag sets the sidebar's width itself, so a slide of the sidebar is stopped first.
      cancel_sidebar_slide(s.layout);
      break;
    case SplitterZone::RightCorner: d.right_corner = true; break;
    case SplitterZone::RightEdge: d.right_edge = true; break;
    case SplitterZone::BottomEdge: d.bottom_edge = true; break;
    case SplitterZone::SidebarEdge:
      d.sidebar_edge = true;
      cancel_sidebar_slide(s.layout);
      break;
  }
  invalidate(s);
  return true;
}

void mark_content_dirty(EditorState& s) {
  const Regions r = regions_of(s.layout);
  const float left = r.A + r.S;
  push_dirty_rect(s.dirty_rects, left, r.Y0, std::max(r.W - left - r.R, 0.0f), std::max(r.Hb - r.B, 0.0f), 4);
}

// The stamp moves only when the answer is true, so refused calls don't put off the next paint:
// calls at 0, 5 and 9 ms give true, false, true. The mutex guards the stamp against calls from
// several threads.
bool splitter_repaint_due() {
  static std::mutex guard;
  static std::optional<SteadyTime> stamp;
  std::lock_guard lock(guard);
  const SteadyTime now = steady_now();
  // A clock that went back (another window's test clock) counts as due.
  if (stamp && now >= *stamp && now - *stamp < std::chrono::milliseconds(8)) return false;
  stamp = now;
  return true;
}

// Computed anew from the document's scroll position on each call, so the metrics are a snapshot:
// after a scroll they must be fetched again.
std::optional<EditorScrollbars> active_editor_scrollbars(const EditorState& s) {
  const auto viewport = active_editor_viewport_rect(s);
  if (!viewport || viewport->width <= 0 || viewport->height <= 0) return std::nullopt;
  const DocumentState& d = s.document;
  ScrollContent c;
  c.line_height = s.editor_font.line_height;
  c.char_width = s.editor_font.cell_width;
  c.line_count = d.buffer.line_count;
  c.longest_line_chars = d.longest_line_columns;  // measured by the last frame
  c.scroll_y = d.scroll_y;
  c.scroll_x = d.scroll_x;
  c.text_inset = editor_text_inset(s);
  return EditorScrollbars{*viewport, editor_scroll_metrics(c, *viewport)};
}

void drag_scrollbar_thumb(EditorState& s, const ScrollMetrics& m, std::uint8_t axis, float x, float y, float grab) {
  const bool vertical = axis == 0;
  const auto& track = vertical ? m.vertical_track : m.horizontal_track;
  const auto& thumb = vertical ? m.vertical_thumb : m.horizontal_thumb;
  if (!track || !thumb) return;
  const float track_len = vertical ? track->height : track->width;
  const float thumb_len = vertical ? thumb->height : thumb->width;
  // The distance the thumb can move, mapped onto the whole scroll range. With a track at 100 of
  // length 400, a thumb of 50, grab 25 and the pointer at 300, p is 175 of 350, so a maximum of
  // 2000 gives 1000. A thumb that fills the track has no travel, and the offset stays 0 instead of
  // dividing by zero.
  const float travel = track_len - thumb_len;
  float offset = 0;
  if (travel > 0) {
    const float p = std::clamp((vertical ? y : x) - grab - (vertical ? track->y : track->x), 0.0f, travel);
    offset = p / travel * (vertical ? m.max_scroll_y : m.max_scroll_x);
  }
  if (vertical) {
    s.document.scroll_y = offset;
    // The animated scroll state is set to the same offset and smooth scrolling turned off, so a
    // running animation can't pull the view away from the thumb.
    s.timers.editor_scroll = {offset, offset};
    s.smooth_scroll_active = false;
  } else {
    s.document.scroll_x = offset;
  }
  push_repaint_request(s.repaint_requests, {RepaintKind::EditorScrolled});
}

int update_scrollbar_hover(EditorState& s, float x, float y) {
  ScrollbarDrag& sb = s.mouse.scrollbar;
  const auto bars = active_editor_scrollbars(s);
  if (!bars) {
    const bool changed = sb.hover != 2;
    sb.hover = 2;
    return changed ? 1 : 2;
  }
  // A running drag comes before hover: it follows the pointer even outside the bar and leaves the
  // hover state alone until axis is 2 again.
  if (sb.axis != 2) {
    drag_scrollbar_thumb(s, bars->metrics, sb.axis, x, y, sb.grab);
    return 0;
  }
  const ScrollMetrics& m = bars->metrics;
  auto holds = [&](const std::optional<LayoutRect>& r) { return r && in_rect(*r, x, y); };
  std::uint8_t hover = 2;
  // Thumb and track give the same value, so moving from one to the other on the same bar reports
  // no change.
  if (holds(m.vertical_thumb)) hover = 0;
  else if (holds(m.horizontal_thumb)) hover = 1;
  else if (holds(m.vertical_track)) hover = 0;
  else if (holds(m.horizontal_track)) hover = 1;
  const bool changed = hover != sb.hover;
  sb.hover = hover;
  return changed ? 1 : 2;
}

}  // namespace kelvra
