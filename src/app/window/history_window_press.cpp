/*
 * Runs the conversation history window from the mouse: presses, moving it by its title, the wheel
 * and hovering. Each press is tested against the rectangles in history_hits, and the first match
 * decides. A move starts with a press on the title, which stores the grab point, continues in
 * move_history_window and lasts until end_history_window_move. Deleting and clearing ask first,
 * with the state lent out meanwhile. The rest of the window reaches these functions through the
 * input hooks installed at the end.
 */
#include "app/window/history_window_press.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "ai_panel/conversation_history.h"
#include "app/editor/ai_panel_window.h"
#include "app/editor/files.h"
#include "app/editor_state.h"
#include "app/render/ai_history_window.h"
#include "app/window/input_hooks.h"
#include "app/window/keyboard/key_support.h"
#include "app/window/mouse/drag_out.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;

namespace {

bool inside(const HitRect& r, float x, float y) {
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

// Returns the first match, as a pointer into the list, or null when no rectangle holds the point.
template <typename List>
const HitRect* hit_at(const List& list, float x, float y) {
  for (const HitRect& r : list)
    if (inside(r, x, y)) return &r;
  return nullptr;
}

// The target is kept by id, not by row, so it still names the same conversation when the list
// changes. The search box gives up the focus, and the cursor starts at the byte after the title's
// end.
void start_rename(AiPanel& p, std::size_t entry) {
  if (entry >= p.history.size()) return;
  p.history_search_focused = false;
  p.rename_target = p.history[entry].id;
  p.rename_text = p.history[entry].title;
  p.rename_cursor = p.rename_text.size();
}

// A Yes/No box with the state free for what the box's own loop dispatches.
bool ask(EditorState& s, win::Hwnd window, const std::string& caption, const std::string& text) {
  bool yes = false;
  with_state_lent(s, [&] { yes = confirm_yes_no(window, caption, text); });
  return yes;
}

// Removes one stored conversation after asking; a queued archive of it is skipped.
void delete_entry(EditorState& s, win::Hwnd window, std::size_t entry) {
  AiPanel& p = s.ai;
  if (entry >= p.history.size()) return;
  // A copy, because the entry may be gone once the box closes; the row is looked up by this id
  // again.
  const std::string id = p.history[entry].id;
  if (!ask(s, window, "删除对话", fmt::format("确定删除对话“{}”吗？\n\n此操作不可恢复。", p.history[entry].title)))
    return;
  // The list may have been filled again while the box was open.
  const auto row = std::ranges::find(p.history, id, &HistoryEntry::id);
  if (row == p.history.end()) return;
  if (p.warm_data && p.warm_data->store) {
    {
      std::lock_guard lock(p.warm_data->shared->deleted_lock);
      // Marked before the store is touched, so an archive that runs between the two steps already
      // finds the id. The lock covers only this insertion, not the removal from the store.
      p.warm_data->shared->deleted_ids.insert(id);
    }
    // When the store refuses, the row stays in the list, which then still matches what is stored.
    if (auto r = p.warm_data->store->remove_conversation(id); !r) {
      s.status_text = fmt::format("删除对话失败: {}", r.error().message);
      return;
    }
  }
  p.history.erase(row);
  if (p.rename_target == id) cancel_rename(p);
  // Keeps the page index valid when the last page disappears: index 2 of three pages becomes 1
  // when two are left. An empty list counts as one page, so the subtraction cannot wrap below 0.
  const std::size_t pages = std::max<std::size_t>(history_page_count(p), 1);
  if (p.history_page >= pages) p.history_page = pages - 1;
  s.status_text = "已删除对话";
}

void clear_all(EditorState& s, win::Hwnd window) {
  // Counted before clearing, since the closing message needs the number after the list is emptied.
  const std::size_t count = s.ai.history.size();
  if (!ask(s, window, "清空历史记录", fmt::format("确定清空全部 {} 条历史对话吗？\n\n此操作不可恢复。", count)))
    return;
  if (auto r = clear_history(s.ai); r)
    s.status_text = fmt::format("已清空 {} 条历史记录", count);
  else
    s.status_text = fmt::format("清空历史失败: {}", r.error().message);
}

}  // namespace

bool click_ai_history_window(EditorState& s, win::Hwnd window, float x, float y) {
  AiPanel& p = s.ai;
  if (!p.history_open) return false;
  const HistoryWindowHits& h = p.history_hits;
  // A press outside resets the panel as the close button does, but returns false so the caller
  // knows it was not taken. The same happens while no window rectangle is recorded.
  if (!h.window || !inside(*h.window, x, y)) {
    reset_panel_transients(p);
    invalidate_window(s);
    return false;
  }
  bool repaint = true;
  std::string_view& taker = s.mouse.press_taker;
  taker = "history window";
  // The order matters where rectangles overlap: rename and delete come before the row they belong
  // to, and the title comes after the buttons, so pressing one of them never starts a move.
  if (h.close && inside(*h.close, x, y)) {
    taker = "history close";
    reset_panel_transients(p);
  } else if (h.search && inside(*h.search, x, y)) {
    taker = "history search";
    p.history_search_focused = true;
    p.input_focused = false;
    cancel_rename(p);
  } else if (const HitRect* f = hit_at(h.filters, x, y)) {
    taker = "history filter";
    p.history_age_filter = static_cast<std::uint8_t>(f->id);
    p.history_page = 0;
    p.history_scroll = 0;
  } else if (const HitRect* r = hit_at(h.renames, x, y)) {
    taker = "history rename";
    start_rename(p, r->id);
  } else if (const HitRect* d = hit_at(h.deletes, x, y)) {
    taker = "history delete";
    delete_entry(s, window, d->id);
  } else if (const HitRect* row = hit_at(h.items, x, y)) {
    taker = "history item";
    if (p.rename_target && *p.rename_target == p.history[row->id].id) {
      // A press in the title being edited keeps editing.
    } else {
      open_history_entry(p, row->id);
      reset_panel_transients(p);
    }
  } else if (h.prev && h.prev->enabled && inside(h.prev->rect, x, y)) {
    taker = "history previous page";
    // The page is unsigned; without this test, going back from page 0 would wrap round.
    if (p.history_page > 0) --p.history_page;
    p.history_scroll = 0;
  } else if (h.next && h.next->enabled && inside(h.next->rect, x, y)) {
    taker = "history next page";
    history_next_page(p);
    p.history_scroll = 0;
  } else if (h.clear && h.clear->enabled && inside(h.clear->rect, x, y)) {
    taker = "history clear";
    clear_all(s, window);
  } else if (h.title && inside(*h.title, x, y)) {
    taker = "history title";
    // Fixes the window at its current place and keeps the press as an offset from its corner. With
    // the corner at (100, 50) and a press at (130, 60) the offset is (30, 10); moving to (200, 90)
    // puts the corner at (170, 80).
    const LayoutRect place = history_window_placement(p, s.layout.width, s.layout.height);
    p.history_moved_at = std::pair{place.x, place.y};
    p.history_moving = true;
    p.history_grab = {x - place.x, y - place.y};
    win::set_cursor(win::load_cursor(win::IDC_SIZEALL));
  } else {
    // Elsewhere inside: the search field loses the focus, a rename is committed.
    repaint = p.history_search_focused || p.rename_target.has_value();
    // Whether to repaint was decided before this line, because these steps clear the very flags it
    // depends on.
    p.history_search_focused = false;
    if (p.rename_target) {
      auto r = commit_rename(p);
      s.status_text = r ? std::string("已重命名对话") : r.error().message;
    }
  }
  if (repaint) invalidate_window(s);
  return true;
}

std::optional<LayoutRect> history_window_rect(const EditorState& s) {
  const auto& w = s.ai.history_hits.window;
  if (!s.ai.history_open || !w) return std::nullopt;
  return LayoutRect{w->x, w->y, w->width, w->height};
}

// Subtracting the grab offset keeps the same point of the title under the pointer. It returns
// false when no move is under way.
bool move_history_window(EditorState& s, float x, float y) {
  AiPanel& p = s.ai;
  if (!p.history_open || !p.history_moving) return false;
  p.history_moved_at = std::pair{x - p.history_grab.first, y - p.history_grab.second};
  return true;
}

void end_history_window_move(EditorState& s) { s.ai.history_moving = false; }

// The wheel is taken whenever the window is open, even at either end, so it does not scroll what
// lies behind. A negative maximum counts as 0, which keeps the clamp's bounds in order.
bool scroll_history_window(EditorState& s, float delta) {
  AiPanel& p = s.ai;
  if (!p.history_open) return false;
  const float before = p.history_scroll;
  p.history_scroll = std::clamp(p.history_scroll + delta, 0.0f, std::max(p.history_max_scroll, 0.0f));
  if (p.history_scroll != before) invalidate_window(s);
  return true;
}

bool hover_history_window(EditorState& s, float x, float y) {
  AiPanel& p = s.ai;
  std::optional<std::size_t> row;
  // With the window closed the row stays empty, so the comparison below also clears a highlight
  // left from before.
  if (p.history_open) {
    const HistoryWindowHits& h = p.history_hits;
    const HitRect* r = hit_at(h.items, x, y);
    if (!r) r = hit_at(h.deletes, x, y);  // the row's own delete button keeps it lit
    if (r) row = static_cast<std::size_t>(r->id);
  }
  // Pointer moves within the same row end here without a repaint.
  if (row == p.history_hovered) return false;
  p.history_hovered = row;
  invalidate_window(s);
  return true;
}

void install_history_window_input_hooks() {
  InputHooks& h = input_hooks();
  h.click_ai_history_window = [](EditorState& s, InputHooks::Hwnd w, float x, float y) {
    return click_ai_history_window(s, w, x, y);
  };
  h.history_window_rect = [](const EditorState& s) { return history_window_rect(s); };
  h.move_history_window = [](EditorState& s, float x, float y) { return move_history_window(s, x, y); };
  h.end_history_window_move = [](EditorState& s) { end_history_window_move(s); };
  h.scroll_history_window = [](EditorState& s, float delta) { return scroll_history_window(s, delta); };
  h.hover_history_window = [](EditorState& s, float x, float y) { return hover_history_window(s, x, y); };
  h.ai_history_search_focused = [](const EditorState& s) { return s.ai.history_open && s.ai.history_search_focused; };
  // Clears the search flag alone; a rename in progress goes on.
  h.blur_ai_history_search = [](EditorState& s) { s.ai.history_search_focused = false; };
}

}  // namespace kelvra
