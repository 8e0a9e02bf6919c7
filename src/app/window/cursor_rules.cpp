#include <cmath>

#include "ai_panel/panel_input.h"
#include "app/browser/browser_tabs.h"
#include "app/editor/tabs.h"
#include "app/editor_state.h"
#include "app/render/settings_frame.h"
#include "app/render/workbench.h"
#include "app/status_items.h"
#include "app/window/chat_input.h"
#include "app/window/hit_test.h"
#include "app/window/layout_geometry.h"
#include "app/window/menu_input.h"
#include "app/window/mouse/new_tab_cards.h"
#include "platform/win/window.h"

// The cursor the pointer shows over each region when no feature claims the
// point: the first rule that matches decides, overlays (menus, the history
// window) before what lies under them.
namespace kelvra {

namespace win = platform::win;

namespace {

bool in(const LayoutRect& r, float x, float y) { return r.width > 0 && r.height > 0 && rect_contains(r, x, y); }
bool in(const std::optional<LayoutRect>& r, float x, float y) { return r && in(*r, x, y); }
bool in(const std::optional<HitRect>& r, float x, float y) { return r && hit_contains(*r, x, y); }
bool in_any(const std::vector<HitRect>& list, float x, float y) { return hit_test_regions(list, x, y).has_value(); }

std::optional<TabKind> active_kind(const EditorState& s) {
  if (s.active_tab >= s.tabs.size()) return std::nullopt;
  return s.tabs[s.active_tab].kind;
}

std::uint32_t title_row_cursor(const EditorState& s) {
  return s.chrome.title.hovered ? win::IDC_HAND : win::IDC_ARROW;
}

bool on_title_row(const WindowLayout& l, float x, float y) {
  return l.title_bar_shown && x >= 0 && x < l.width && y >= 0 && y < l.title_bar_height;
}

// The history window floats over the chat: the moving cursor while it is
// dragged, the hand over what its presses take, the arrow over the rest.
std::optional<std::uint32_t> history_window_cursor(const EditorState& s, float x, float y) {
  const AiPanel& p = s.ai;
  if (!p.history_open) return std::nullopt;
  if (p.history_moving) return win::IDC_SIZEALL;
  const HistoryWindowHits& h = p.history_hits;
  if (!in(h.window, x, y)) return std::nullopt;
  auto button = [&](const std::optional<HistoryButtonHit>& b) { return b && b->enabled && hit_contains(b->rect, x, y); };
  if (in(h.close, x, y) || button(h.prev) || button(h.next) || button(h.clear) || in_any(h.filters, x, y) ||
      in_any(h.deletes, x, y) || in_any(h.renames, x, y) || in_any(h.items, x, y))
    return win::IDC_HAND;
  return win::IDC_ARROW;
}

// The conversation list in the sidebar column.
bool on_sidebar_item(const EditorState& s, float x, float y) {
  const AgentSidebarRecords& r = s.agent_sidebar;
  if (in(r.new_button, x, y) || in(r.history_button, x, y)) return true;
  for (const auto& h : r.tab_rows)
    if (in(h.rect, x, y)) return true;
  for (const auto& h : r.close_buttons)
    if (in(h.rect, x, y)) return true;
  for (const auto& h : r.workspaces)
    if (in(h.rect, x, y)) return true;
  for (const auto& h : r.stored)
    if (in(h.rect, x, y)) return true;
  return false;
}

// The chat in the centre: the text cursor over the input box, the hand over
// every control and link its drawing recorded.
std::optional<std::uint32_t> chat_cursor(const EditorState& s, float x, float y) {
  const auto area = s.chat_view.panel_rect;
  if (!area || x < area->left || x >= area->right || y < area->top || y >= area->bottom) return std::nullopt;
  // The box first: the list above it is clipped, so nothing recorded for it
  // lies over the box as drawn.
  if (in(ai_input_box_rect(s), x, y)) return win::IDC_IBEAM;
  const AiPanel& p = s.ai;
  for (const auto* list : {&p.reasoning_toggle_hits, &p.preview_toggle_hits, &p.option_hits, &p.custom_answer_hits,
                           &p.file_link_hits, &p.code_save_hits, &p.mode_chip_hits, &p.context_chip_hits})
    if (in_any(*list, x, y)) return win::IDC_HAND;
  for (const auto* button : {&p.continue_button, &p.retry_button, &p.model_button, &p.send_button,
                             &p.apply_code_button, &p.attach_button, &p.browse_folder_button})
    if (in(*button, x, y)) return win::IDC_HAND;
  if (p.busy && in(p.stop_button, x, y)) return win::IDC_HAND;
  if (in_any(p.attachment_hits, x - area->left, y - area->top)) return win::IDC_HAND;  // relative to the panel
  return std::nullopt;
}

// The new-tab page (or no tab) in the right column: its address box and its cards.
std::optional<std::uint32_t> new_tab_page_cursor(const EditorState& s, float x, float y) {
  if (!new_tab_page_active(s) || s.workbench.files.shown) return std::nullopt;  // the tree is shown instead
  if (const auto& box = s.browser.new_tab.rect; box && x >= box->left && x < box->right && y >= box->top &&
                                                y < box->bottom)
    return win::IDC_IBEAM;
  if (new_tab_card_at(s, x, y)) return win::IDC_HAND;
  return std::nullopt;
}

// The pages of the other special tabs, each in the area it is drawn in.
std::optional<std::uint32_t> tab_page_cursor(const EditorState& s, TabKind kind, float x, float y) {
  switch (kind) {
    case TabKind::Terminal: {
      const LayoutRect page = right_panel_rect(s, s.layout);
      if (!in(page, x, y)) return std::nullopt;
      return y < page.y + 32 ? win::IDC_HAND : win::IDC_IBEAM;  // the panel's tab row, then its text
    }
    case TabKind::SandboxEval: {
      const SandboxEval& e = s.sandbox_eval;
      if (in(e.topic_box_rect, x, y) || in(e.custom_count_rect, x, y)) return win::IDC_IBEAM;
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

// The settings page covers everything below the title bar and takes every
// press there: the hand over its way back, the text cursor over its fields.
std::uint32_t settings_page_cursor(const EditorState& s, float x, float y) {
  if (in(settings_back_button(s), x, y)) return win::IDC_HAND;
  const std::uint64_t field = hit_test_labelled_rects(x, y, s.settings_pages.field_regions);
  return field != 0 && field != 255 ? win::IDC_IBEAM : win::IDC_ARROW;
}

}  // namespace

std::uint32_t region_cursor(const EditorState& s, float x, float y) {
  const WindowLayout& l = s.layout;
  const float top = layout_top(l), left = layout_left(l), right = layout_right(l);
  const float central = layout_central_height(l), bottom = layout_bottom(l);
  const float W = l.width;
  // Dialogs that take every press.
  if (s.workspace.clone.open || s.palette.open) return win::IDC_ARROW;
  if (s.menu_bar.open_menu && !s.menu_bar.reorder_mode) {
    if (on_title_row(l, x, y)) return title_row_cursor(s);
    if (in(menu_dropdown_rect(s), x, y)) return win::IDC_ARROW;
  }
  if (auto c = history_window_cursor(s, x, y)) return *c;
  if (on_title_row(l, x, y)) return title_row_cursor(s);
  const auto kind = active_kind(s);
  if (kind == TabKind::Settings && y >= layout_top(l) && y < l.height - layout_status(l))
    return settings_page_cursor(s, x, y);
  const bool in_central = y >= top && y < top + central;
  if (l.activity_bar_shown && x >= 0 && x < l.activity_bar_width && in_central && s.activity_bar.hovered)
    return win::IDC_HAND;
  if (s.workbench.tabs.hovered && in(tab_strip_rect(s), x, y)) return win::IDC_HAND;
  // Corner grips, then the splitter edges.
  if (auto g = left_corner_grip_rect(l); g && rect_contains(*g, x, y)) return win::IDC_SIZENWSE;
  if (auto g = right_corner_grip_rect(l); g && rect_contains(*g, x, y)) return win::IDC_SIZENESW;
  if (l.sidebar_shown && in_central) {
    const LayoutRect sb = sidebar_rect(l);
    if (std::fabs(x - (sb.x + sb.width)) <= 4) return win::IDC_SIZEWE;
  }
  if (l.right_panel_shown && in_central && std::fabs(x - right_panel_column_rect(l).x) <= 4) return win::IDC_SIZEWE;
  if (l.bottom_panel_shown && x >= left && x < W - right && std::fabs(y - (top + central - bottom)) <= 4)
    return win::IDC_SIZENS;
  if (l.sidebar_shown && in(sidebar_rect(l), x, y) && on_sidebar_item(s, x, y)) return win::IDC_HAND;
  if (auto c = chat_cursor(s, x, y)) return *c;
  if (auto c = new_tab_page_cursor(s, x, y)) return *c;
  if (kind)
    if (auto c = tab_page_cursor(s, *kind, x, y)) return *c;
  // The document area: the right panel column below the tab strip.
  const bool any_tab = !s.tabs.empty();
  const float doc_top = top + (any_tab && kind != TabKind::Welcome ? 30.0f : 0.0f);
  const bool in_document = right > 0 && x >= W - right && x < W && y >= doc_top && y < top + central;
  if (in_document && active_tab_shows_text(s)) {
    if (s.document.language == LanguageId::Image) return win::IDC_ARROW;
    if (s.document.language == LanguageId::Markdown && s.markdown_preview) return win::IDC_ARROW;
    return win::IDC_IBEAM;
  }
  if (in_document) return win::IDC_ARROW;
  // The status bar: the hand over a clickable item where the bar drew it.
  const float status = layout_status(l);
  if (status > 0 && x >= 0 && x < W && y >= l.height - status && y < l.height) {
    const StatusBar& bar = s.chrome.status;
    if (auto i = status_bar_item_at(bar, x, y - (l.height - status), W); i && bar.drawn[*i].clickable == 1)
      return win::IDC_HAND;
  }
  return win::IDC_ARROW;
}

}  // namespace kelvra
