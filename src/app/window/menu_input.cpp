/*
 * Turns keys, presses, hovers and drags into changes of the menus, the command palette and the
 * clone dialog held in EditorState. A handler that returns false either left the input to the
 * caller or, for hover and drag, found nothing changed. Menu-bar code tests the pointer against
 * the title positions in s.frame.menu_titles, so it follows the titles as laid out. A title drag
 * runs through press_menu_title, drag_menu_title and drop_menu_title, which share the source and
 * target kept in the menu bar.
 */
#include "app/window/menu_input.h"

#include <algorithm>

#include "app/editor/clipboard.h"
#include "app/editor/tree_ops.h"
#include "app/editor/tree_view.h"
#include "app/editor_state.h"
#include "app/git/clone.h"
#include "app/repaint_requests.h"
#include "app/window/keyboard/key_support.h"
#include "app/window/mouse/regions.h"
#include "base/text.h"
#include "core/workspace/dir_listing.h"
#include "platform/win/messages.h"
#include "render/dirty_rects.h"

namespace kelvra {

namespace win = platform::win;

namespace {

void append_char(std::string& text, char32_t c) { append_utf8(text, c); }

// Drawing geometry, hit tests and hover all start the dropdown at this y, so they must keep using
// the same sum.
float dropdown_top(const EditorState& s) {
  const WindowLayout& l = s.layout;
  return shown_size(l.title_bar_height, l.title_bar_shown) + shown_size(l.menu_bar_height, l.menu_bar_shown);
}

// Each title owns its left edge but not its right, so neighbours that share an edge never both
// match. Stops at the shorter list when widths and positions differ in length.
std::optional<std::size_t> title_under(const EditorState& s, float x) {
  const MenuTitleLayout& m = s.frame.menu_titles;
  for (std::size_t i = 0; i < m.widths.size() && i < m.positions.size(); ++i)
    if (x >= m.positions[i] && x < m.positions[i] + m.widths[i]) return i;
  return std::nullopt;
}

// Numbers other than 3 and 4 give null, which makes the callers leave every row menu alone.
RowMenu* row_menu(EditorState& s, int menu) {
  if (menu == 3) return &s.context_menus.tab;
  if (menu == 4) return &s.context_menus.activity;
  return nullptr;
}

TreeMenu* tree_menu(EditorState& s, int menu) {
  if (menu == 1) return &s.context_menus.tree_blank;
  if (menu == 2) return &s.context_menus.tree_node;
  return nullptr;
}

}  // namespace

// ---- keys ----

bool palette_key(EditorState& s, std::uint32_t vk) {
  CommandPalette& p = s.palette;
  // With the palette closed the key is left to the next handler.
  if (!p.open) return false;
  switch (vk) {
    case win::VK_BACK: {
      // Edited as a copy and handed to palette_set_query, the same way typed characters go in,
      // instead of changing the query in place.
      std::string q = p.query;
      pop_last_char(q);
      palette_set_query(p, std::move(q));
      break;
    }
    case win::VK_RETURN:
      // The entry runs before the query is cleared, so the selection is still the one made under
      // that query.
      run_selected_palette_entry(s, s.window);
      p.query.clear();
      break;
    case win::VK_ESCAPE:
      close_command_palette(p);
      p.query.clear();
      break;
    case win::VK_UP: palette_move_selection(p, -1); break;
    case win::VK_DOWN: palette_move_selection(p, 1); break;
    default: return false;
  }
  set_full_repaint(s.dirty_rects);
  return true;
}

void palette_insert_char(EditorState& s, char32_t c) {
  // Windows also sends Backspace, Enter and Esc as control characters; they are dropped here
  // because palette_key has handled them as keys.
  if (c < 0x20 || c == 0x7F) return;
  std::string q = s.palette.query;
  append_char(q, c);
  palette_set_query(s.palette, std::move(q));
  set_full_repaint(s.dirty_rects);
}

bool clone_dialog_key(EditorState& s, std::uint32_t vk, bool ctrl) {
  CloneDialog& d = s.workspace.clone;
  if (!d.open) return false;
  switch (vk) {
    case win::VK_BACK: pop_last_char(d.url); break;
    case win::VK_RETURN: confirm_clone_dialog(s); break;
    case win::VK_ESCAPE: d.open = false; break;
    case 'V':
      // A plain V is used up as a key, but its letter still arrives through
      // clone_dialog_insert_char.
      if (!ctrl) return true;
      if (auto text = read_clipboard_text()) {
        // Copied addresses often end in a line break; without this it would become part of the
        // one-line field. The text is appended, as the field has no caret here.
        std::erase_if(*text, [](char c) { return c == '\r' || c == '\n'; });
        d.url += *text;
      }
      break;
    default: return true;
  }
  set_full_repaint(s.dirty_rects);
  return true;
}

void clone_dialog_insert_char(EditorState& s, char32_t c) {
  if (c < 0x20 || c == 0x7F) return;
  append_char(s.workspace.clone.url, c);
  // Typing takes away the message of the last failed attempt.
  s.workspace.clone.error.reset();
}

bool click_clone_dialog(EditorState& s, float x, float y) {
  CloneDialog& d = s.workspace.clone;
  // An open dialog uses up the press even when it misses both buttons, so nothing behind it
  // reacts.
  if (!d.open) return false;
  // A button without a rectangle never matches.
  auto on = [&](const std::optional<LayoutRect>& r) { return r && in_rect(*r, x, y); };
  if (on(d.clone_rect)) {
    s.mouse.press_taker = "clone";
    confirm_clone_dialog(s);
  } else if (on(d.cancel_rect)) {
    s.mouse.press_taker = "clone cancel";
    d.open = false;
  }
  set_full_repaint(s.dirty_rects);
  return true;
}

bool hover_clone_dialog(EditorState& s, float x, float y) {
  CloneDialog& d = s.workspace.clone;
  if (!d.open) return false;
  auto on = [&](const std::optional<LayoutRect>& r) { return r && in_rect(*r, x, y); };
  const bool hovered = on(d.clone_rect) || on(d.cancel_rect);
  // 0 stands for the clone button and also for no button, so `hovered` has to be compared along
  // with it to notice the pointer leaving.
  const std::uint64_t button = on(d.cancel_rect) ? 1 : 0;
  if (hovered == d.hovered && button == d.hovered_button) return false;
  d.hovered = hovered;
  d.hovered_button = button;
  set_full_repaint(s.dirty_rects);
  return true;
}

bool context_menu_key(EditorState& s, std::uint32_t vk) {
  ContextMenus& m = s.context_menus;
  // The first open menu takes the key; Esc closes it.
  const auto take = [&](auto& menu) {
    if (!menu.open) return false;
    if (vk == win::VK_ESCAPE) {
      menu.open = false;
      menu.hovered.reset();
      set_full_repaint(s.dirty_rects);
    }
    return true;
  };
  // The chain stops at the first open menu, so one Esc closes at most one. With none open the
  // result is false and the key travels on.
  return take(m.tree_blank) || take(m.tree_node) || take(m.tab) || take(m.activity);
}

bool exit_custom_order_mode(EditorState& s) {
  if (!s.activity_bar.custom_order_mode && !s.menu_bar.reorder_mode) return false;
  s.activity_bar.custom_order_mode = false;
  s.activity_bar.drag.reset();
  end_menu_custom_order(s);
  s.status_text = "已退出自定义排序模式";
  set_full_repaint(s.dirty_rects);
  return true;
}

// ---- menu bar ----

bool press_menu_title(EditorState& s, std::size_t title) {
  MenuBar& bar = s.menu_bar;
  if (title >= bar.menus.size()) return false;
  if (bar.reorder_mode) {
    // Source and target start out equal, so a release without any movement counts as no move in
    // drop_menu_title.
    bar.drag_source = bar.drop_target = title;
  } else {
    toggle_menu(bar, title);
  }
  set_full_repaint(s.dirty_rects);
  return true;
}

bool click_menu_dropdown(EditorState& s, float x, float y) {
  MenuBar& bar = s.menu_bar;
  if (!bar.open_menu) return false;
  const std::uint64_t open = *bar.open_menu;
  const auto& positions = s.frame.menu_titles.positions;
  const float left = open < positions.size() ? positions[open] : 0.0f;
  const MenuHit hit = menu_item_at(bar.menus, open, x, y, left, dropdown_top(s));
  // A miss, a disabled item or one that did not run closes the dropdown here; after a successful
  // run the closing is left to run_menu_item.
  if (!hit.hit || !run_menu_item(s, open, hit.item, s.window)) close_menus(bar);
  set_full_repaint(s.dirty_rects);
  return true;
}

std::optional<LayoutRect> menu_dropdown_rect(const EditorState& s) {
  const MenuBar& bar = s.menu_bar;
  if (!bar.open_menu || *bar.open_menu >= bar.menus.size()) return std::nullopt;
  const std::uint64_t open = *bar.open_menu;
  const Menu& m = bar.menus[open];
  const auto& positions = s.frame.menu_titles.positions;
  // Three items and one separator give 16 + 3 × 26 + 8 = 102.
  float height = 16;
  for (const auto& item : m.items) height += item.label == "-" ? 8 : 26;
  return LayoutRect{open < positions.size() ? positions[open] : 0.0f, dropdown_top(s), m.width > 0 ? m.width : 200,
                    height};
}

bool hover_menu_dropdown(EditorState& s, float x, float y) {
  MenuBar& bar = s.menu_bar;
  if (!bar.open_menu) return false;
  bool changed = false;
  if (y >= 0 && y < dropdown_top(s))
    if (auto title = title_under(s, x); title && *title != *bar.open_menu) {
      toggle_menu(bar, *title);
      changed = true;
    }
  // Asked again because toggle_menu may have changed the open menu; the index is read afresh below
  // for the same reason.
  if (!bar.open_menu) return changed;
  const std::uint64_t open = *bar.open_menu;
  const auto& positions = s.frame.menu_titles.positions;
  const float left = open < positions.size() ? positions[open] : 0.0f;
  const MenuHit hit = menu_item_at(bar.menus, open, x, y, left, dropdown_top(s));
  std::optional<std::uint64_t> item;
  // A separator counts as no item, so the highlight goes out while the pointer is over it.
  if (hit.hit && bar.menus[open].items[hit.item].label != "-") item = hit.item;
  if (item != bar.hovered_item) {
    bar.hovered_item = item;
    changed = true;
  }
  if (changed) set_full_repaint(s.dirty_rects);
  return changed;
}

bool drag_menu_title(EditorState& s, float x) {
  MenuBar& bar = s.menu_bar;
  if (!bar.reorder_mode || !bar.drag_source) return false;
  const MenuTitleLayout& m = s.frame.menu_titles;
  // The slot before the first title whose middle lies right of the pointer.
  std::uint64_t slot = 0;
  // Every title whose middle was passed moves the slot on. With two titles 50 wide at 0 and 50,
  // the middles are 25 and 75: x = 60 gives slot 1, x = 80 gives slot 2.
  for (std::size_t i = 0; i < m.widths.size() && i < m.positions.size(); ++i)
    if (x >= m.positions[i] + m.widths[i] / 2) slot = i + 1;
  slot = std::min<std::uint64_t>(slot, bar.menus.size());
  if (bar.drop_target == slot) return false;
  bar.drop_target = slot;
  set_full_repaint(s.dirty_rects);
  return true;
}

std::optional<std::vector<std::string>> drop_menu_title(EditorState& s) {
  MenuBar& bar = s.menu_bar;
  if (!bar.reorder_mode || !bar.drag_source || !bar.drop_target) return std::nullopt;
  // Slots are gaps counted with the dragged title still in place. For source 2, slots 2 and 3 both
  // leave it where it is, while slot 4 puts it after title 3.
  const bool moves = *bar.drop_target != *bar.drag_source && *bar.drop_target != *bar.drag_source + 1;
  // Must come before the resets below, since move_menu gets the source and target from the bar.
  if (moves) move_menu(bar);
  bar.drag_source.reset();
  bar.drop_target.reset();
  s.frame.menu_titles.widths_stale = true;
  set_full_repaint(s.dirty_rects);
  if (!moves) return std::nullopt;
  return menu_bar_order_keys(bar);
}

// An unfinished drag is dropped without being applied; moves already made stay.
void end_menu_custom_order(EditorState& s) {
  s.menu_bar.reorder_mode = 0;
  s.menu_bar.drag_source.reset();
  s.menu_bar.drop_target.reset();
}

// ---- pop-up menus ----

std::optional<PopupMenu> popup_menu_of(const EditorState& s, int menu) {
  const RowMenu* m = menu == 3 ? &s.context_menus.tab : menu == 4 ? &s.context_menus.activity : nullptr;
  if (!m || !m->open) return std::nullopt;
  PopupMenu p;
  p.x = m->x;
  p.y = m->y;
  p.width = m->width;
  p.top_padding = m->top_padding;
  p.bottom_padding = m->bottom_padding;
  p.item_height = m->item_height;
  p.separator_height = m->separator_height;
  p.separator_action = m->separator_action;
  // Only the exact value 1 enables a row.
  for (const RowMenuItem& it : m->items) p.rows.push_back({it.enabled == 1, it.action});
  p.target = m->target_tab;
  p.hovered = m->hovered;
  return p;
}

void close_popup_menu(EditorState& s, int menu) {
  if (RowMenu* m = row_menu(s, menu)) {
    m->open = false;
    m->hovered.reset();
  }
  set_full_repaint(s.dirty_rects);
}

// Sets the hovered row without asking for a repaint; that is left to the caller.
void set_popup_menu_hover(EditorState& s, int menu, std::optional<std::uint64_t> row) {
  if (RowMenu* m = row_menu(s, menu)) m->hovered = row;
}

bool open_activity_bar_menu_at(EditorState& s, float x, float y) {
  // Closes the other pop-up menus first, so that the new one does not open beside them.
  close_context_menus(s.context_menus);
  RowMenu menu = open_activity_bar_menu(static_cast<std::uint8_t>(s.side_panel));
  clamp_activity_bar_menu_position(menu, x, y, s.layout.width, s.layout.height);
  s.context_menus.activity = std::move(menu);
  set_full_repaint(s.dirty_rects);
  return true;
}

// ---- the file tree's menus ----

bool tree_menu_open(const EditorState& s, int menu) {
  if (menu == 1) return s.context_menus.tree_blank.open;
  if (menu == 2) return s.context_menus.tree_node.open;
  return false;
}

bool click_tree_menu(EditorState& s, int menu, float x, float y) {
  TreeMenu* m = tree_menu(s, menu);
  if (!m || !m->open) return false;
  // Its rows are found by position inside the menu as drawn.
  if (m->drawn && in_rect(*m->drawn, x, y)) s.mouse.press_taker = menu == 1 ? "tree menu" : "tree item menu";
  // The row and the target node are read before the menu closes, because closing the item menu
  // resets its target.
  const MenuRowHit hit = menu == 1 ? tree_menu_hit_test(*m, x, y) : file_tree_menu_item_at(*m, x, y);
  const auto target = m->target_node;
  m->open = false;
  m->hovered.reset();
  if (menu == 2) m->target_node.reset();
  set_full_repaint(s.dirty_rects);
  // A press that hits no row has closed the menu by now and is still used up.
  if (!hit.hit || hit.row >= m->rows.size()) return true;
  const std::uint8_t id = m->rows[hit.row];
  damage_tree_panel(s);
  // The blank-area menu acts without a node; the item menu does nothing when no target was stored.
  if (menu == 1) run_tree_menu_action(s, id, kNoNode);
  else if (target) run_tree_item_menu_action(s, id, *target);
  return true;
}

bool hover_tree_menu(EditorState& s, int menu, float x, float y) {
  TreeMenu* m = tree_menu(s, menu);
  if (!m || !m->open) return false;
  const MenuRowHit hit = menu == 1 ? tree_menu_hit_test(*m, x, y) : file_tree_menu_item_at(*m, x, y);
  std::optional<std::uint64_t> row;
  // Separators are left out, so they never show as hovered.
  if (hit.hit && hit.row < m->rows.size() && !tree_menu_separator(m->rows[hit.row], menu == 2)) row = hit.row;
  if (row == m->hovered) return false;
  m->hovered = row;
  return true;
}

bool open_tree_menu_at(EditorState& s, float x, float y) {
  close_context_menus(s.context_menus);
  const LayoutRect panel = tree_panel_rect(s);
  // The tree is tested in panel coordinates, while the menus open at window coordinates.
  const float px = x - panel.x, py = y - panel.y;
  TreeHit hit;
  if (s.file_tree && s.explorer_expanded) hit = tree_hit_test(s, px, py, tree_first_row_top(s), panel.width);
  if (hit.part != 2) {
    // Selecting the row and focusing the tree makes a later rename or delete by key act on the
    // node this menu was opened for.
    s.workspace.selection = hit.node;
    s.workspace.tree_focused = true;
    open_file_tree_context_menu(s.context_menus.tree_node, x, y, s.layout.width, s.layout.height, hit.node,
                                hit.kind == kEntryFolder);
  } else {
    open_tree_menu(s.context_menus.tree_blank, x, y, s.layout.width, s.layout.height);
  }
  set_full_repaint(s.dirty_rects);
  return true;
}

// ---- file tree focus ----

void start_tree_rename(EditorState& s) {
  // Both conditions matter: a selection outlives the focus, and without the check a key meant for
  // elsewhere could start an edit in the tree.
  if (!s.workspace.tree_focused || !s.workspace.selection) return;
  begin_tree_inline_edit(s, 2, true, *s.workspace.selection);
}

void delete_tree_selection(EditorState& s) {
  if (!s.workspace.tree_focused || !s.workspace.selection) return;
  delete_tree_item(s, *s.workspace.selection);
}

}  // namespace kelvra
