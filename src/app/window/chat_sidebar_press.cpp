/*
 * Handles presses in the sidebar's conversation list against the rectangles recorded for it. The
 * panel holds one live conversation, so a switch writes the live state back to its tab, activates
 * the other tab and only then archives the one left. Closing a tab stores it in the history and,
 * if it was live, loads a neighbour in its place. A stored conversation of another workspace is
 * opened after that workspace has been confirmed and opened.
 */
#include "app/window/chat_sidebar_press.h"

#include <filesystem>

#include "ai_panel/conversation_history.h"
#include "ai_panel/memory_handoff.h"
#include "app/editor/ai_panel_window.h"
#include "app/editor/ai_window_hooks.h"
#include "app/editor_state.h"
#include "app/render/damage.h"
#include "app/window/later_hooks.h"

namespace kelvra {

namespace {

// Right and bottom edges are outside, so two rectangles that share an edge never both claim a
// press.
bool inside(const LayoutRect& r, float x, float y) {
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

void after_switch(AiPanel& p) {
  p.model_menu_open = false;
  reset_panel_transients(p);
}

void new_conversation(AiPanel& p) {
  // Must come before the active index changes, while the live state still belongs to the tab it is
  // written to.
  sync_active_conversation(p);
  const std::size_t previous = p.active;
  p.tabs.push_back(new_conversation_tab(new_conversation_id(), std::string(kNewConversationTitle)));
  activate_conversation(p, p.tabs.size() - 1);
  // The earlier index is still right, since the new tab was added at the end.
  archive_conversation_at(p, previous);
  p.input_focused = true;
  after_switch(p);
}

void close_tab(AiPanel& p, std::size_t i) {
  if (i >= p.tabs.size()) return;
  sync_active_conversation(p);
  ConversationTab& tab = p.tabs[i];
  // Raised before the tab goes away, so that work holding this flag can see that the conversation
  // was closed.
  tab.cancel_flag->store(true);
  // The history entry and archive job are made from a reference into the tab list, so both must
  // come before the erase.
  if (auto entry = history_entry_from_tab(tab)) {
    upsert_history_entry(p, std::move(*entry));
    if (!tab.unloaded && p.warm_data) post_archive_job(p, tab);
  }
  const bool was_active = i == p.active;
  p.tabs.erase(p.tabs.begin() + static_cast<std::ptrdiff_t>(i));
  if (was_active) {
    if (p.tabs.empty()) {
      p.tabs.push_back(new_conversation_tab(new_conversation_id(), std::string(kNewConversationTitle)));
      p.active = 0;
      load_tab_into_panel(p, 0);
    } else {
      // The live state belonged to the closed tab: take the neighbour's as is.
      load_tab_into_panel(p, std::min(i, p.tabs.size() - 1));
    }
  } else if (p.active > i) {
    // Tabs after the closed one move down by one: with tab 3 active, closing tab 1 makes it tab 2.
    --p.active;
  }
  after_switch(p);
}

// Trust first; a refusal changes nothing but the status line.
bool open_workspace(platform::win::Hwnd window, EditorState& s, const std::filesystem::path& path) {
  LaterHooks& hooks = later_hooks();
  if (!hooks.confirm_workspace_trust(window, path)) {
    s.status_text = "已取消打开不受信任的工作区";
    return false;
  }
  hooks.open_folder(s, path);
  return true;
}

}  // namespace

bool click_ai_panel(platform::win::Hwnd window, EditorState& s, float x, float y) {
  if (!s.layout.sidebar_shown) return false;
  const FrameRegions regions = frame_regions(s);
  const LayoutRect column = regions.sidebar, chat = regions.central;
  if (!inside(column, x, y)) return false;
  // The list and the chat: a press here switches, opens or closes what the chat shows.
  push_dirty_rect(s.dirty_rects, column.x, column.y, column.width, column.height, 3);
  push_dirty_rect(s.dirty_rects, chat.x, chat.y, chat.width, chat.height, 4);
  AgentSidebarRecords& rec = s.agent_sidebar;
  AiPanel& p = s.ai;
  if (rec.new_button && inside(*rec.new_button, x, y)) {
    s.mouse.press_taker = "new conversation";
    new_conversation(p);
    return true;
  }
  if (rec.history_button && inside(*rec.history_button, x, y)) {
    s.mouse.press_taker = "history";
    open_ai_history_window(s);
    return true;
  }
  // Tested before the rows, so a close button drawn within a row closes the tab instead of
  // switching to it.
  for (const auto& hit : rec.close_buttons)
    if (inside(hit.rect, x, y)) {
      s.mouse.press_taker = "close conversation";
      close_tab(p, hit.tab);
      return true;
    }
  for (const auto& hit : rec.tab_rows)
    if (inside(hit.rect, x, y)) {
      s.mouse.press_taker = "conversation tab";
      // Pressing the tab already shown does nothing, and an index beyond the current tabs is
      // ignored.
      if (hit.tab != p.active && hit.tab < p.tabs.size()) {
        sync_active_conversation(p);
        const std::size_t previous = p.active;
        activate_conversation(p, hit.tab);
        archive_conversation_at(p, previous);
        after_switch(p);
      }
      return true;
    }
  for (const auto& hit : rec.stored)
    if (inside(hit.rect, x, y)) {
      s.mouse.press_taker = "stored conversation";
      const auto& root_hook = chat_window_hooks().workspace_root;
      const auto root = root_hook ? root_hook(s) : std::nullopt;
      // With no known root, or one spelled differently from the stored path, the workspace is
      // opened first. If the user declines, the conversation is not opened either.
      if (root && root->string() == hit.path) {
        open_conversation_by_id(p, hit.conversation_id);
      } else if (open_workspace(window, s, hit.path)) {
        open_conversation_by_id(p, hit.conversation_id);
      }
      return true;
    }
  for (const auto& hit : rec.workspaces)
    if (inside(hit.rect, x, y)) {
      s.mouse.press_taker = "workspace";
      open_workspace(window, s, hit.path);
      return true;
    }
  return true;
}

}  // namespace kelvra
