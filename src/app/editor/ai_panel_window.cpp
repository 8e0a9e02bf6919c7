#include "app/editor/ai_panel_window.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "ai_panel/ai_panel.h"
#include "ai_panel/conversation_history.h"
#include "ai_panel/hot_log.h"
#include "ai_panel/memory_handoff.h"
#include "app/render/workspace_conversations.h"
#include "app/editor/ai_window_hooks.h"
#include "app/editor_state.h"
#include "app/power.h"
#include "base/hash.h"
#include "base/log.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;

MemoryWorkerOptions& window_memory_options() {
  static MemoryWorkerOptions options;
  return options;
}

void init_window_ai_panel(EditorState& s) {
  s.ai = new_ai_panel();
  register_window_secrets(s);
  // The state lives in its window's cell for as long as its panel does.
  s.ai.services.request_started = [&s] { wake_tick(s); };
  // The handle exists at once; the worker opens the store (index included)
  // before its first job, so the window never waits for it.
  s.ai.warm_data = open_memory_store(memory_data_dir(), window_memory_options());
  set_memory_switches(*s.ai.warm_data, s.settings.memory.global_enabled, s.settings.memory.project_enabled);
  replace_ai_client(*s.ai.warm_data, active_ai_settings(s.settings));
}

void register_window_secrets(EditorState& s) {
  std::vector<AiModelProfile> keyed = s.settings.ai_models;
  AiModelProfile legacy;
  legacy.settings = s.settings.ai;
  keyed.push_back(std::move(legacy));
  register_hot_log_secrets(s.ai, keyed);
  for (const AiModelProfile& p : keyed)
    if (!p.settings.api_key.empty()) log::register_secret(p.settings.api_key);
}

void load_ai_panel_history(EditorState& s) {
  AiPanel& p = s.ai;
  if (!p.warm_data || !p.warm_data->store) return;
  p.history.clear();
  if (auto stored = query_store_conversations(*p.warm_data, p.history_current_workspace_only, 500))
    for (const Conversation& c : *stored) p.history.push_back(history_entry_from_store(c));
  const std::size_t pages = std::max<std::size_t>(history_page_count(p), 1);
  if (p.history_page >= pages) p.history_page = pages - 1;
}

void open_ai_history_window(EditorState& s) {
  load_ai_panel_history(s);
  AiPanel& p = s.ai;
  p.history_open = true;
  p.history_scroll = 0;
  p.history_hovered.reset();
  p.input_focused = false;
  set_full_repaint(s.dirty_rects);  // it opens over the whole window
}

namespace {

bool is_untouched(const AiPanel& p) {
  if (p.tabs.size() != 1 || p.busy || !p.input.empty()) return false;
  return std::ranges::none_of(*p.messages, [](const ChatMessage& m) { return m.role == MessageRole::User; });
}

// The workspace opened while the store was still opening got a new
// conversation; now its conversations of the last session come back, unless
// the user has started on the new one.
void restore_workspace_conversations(EditorState& s) {
  AiPanel& p = s.ai;
  const auto& root_hook = chat_window_hooks().workspace_root;
  const auto root = root_hook ? root_hook(s) : std::nullopt;
  if (!root || !is_untouched(p)) return;
  MemoryStore& store = *p.warm_data->store;
  ConversationStash restored;
  if (auto record = s.settings.ui.ai_open_tabs.find(workspace_key(*root)); record != s.settings.ui.ai_open_tabs.end())
    restored = load_recorded_conversations(store, record->second);
  if (restored.tabs.empty()) {
    auto recent = query_store_conversations(*p.warm_data, true, 1);
    if (recent && !recent->empty())
      if (auto tab = load_conversation(store, recent->front().id)) restored.tabs.push_back(std::move(*tab));
  }
  if (restored.tabs.empty()) return;
  // A hot log outlives its conversation's archive only when it holds newer
  // messages (the program ended before they were archived): it wins.
  if (p.hot_data)
    for (ConversationTab& tab : restored.tabs) {
      std::error_code ec;
      const auto log = hot_log_path(*p.hot_data, tab.id);
      if (!is_plain_conversation_id(tab.id) || !std::filesystem::exists(log, ec)) continue;
      if (auto read = read_hot_log(log); read && read->tab.messages->size() >= 2) tab = std::move(read->tab);
    }
  restore_conversations(p, restored);
}

// The store's answers change the sidebar's conversations and the chat (its
// tabs and history come from the store): those are drawn again, not the window.
void repaint_store_views(EditorState& s) {
  push_repaint_request(s.repaint_requests, {RepaintKind::Sidebar});
  if (const auto r = s.chat_view.panel_rect) push_dirty_rect(s.dirty_rects, r->left, r->top, r->width(), r->height(), 4);
}

void memory_became_ready(EditorState& s) {
  repaint_store_views(s);
  load_ai_panel_history(s);
  s.frame.conversations.source = memory_conversation_source(s.ai.warm_data->store);
  s.frame.conversations.refreshed_at.reset();
  // A memory page drawn before the store was there listed nothing.
  s.settings_pages.memory_reload = true;
  restore_workspace_conversations(s);
  archive_leftover_hot_logs(s.ai);
}

// Takes the worker's answers; true when the store has just become ready.
bool take_answers(EditorState& s, std::size_t& taken) {
  AiPanel& p = s.ai;
  const bool was_ready = p.warm_data->ready;
  taken = hand_off_conversations(p);
  if (was_ready || !p.warm_data->ready || !p.warm_data->store) return false;
  memory_became_ready(s);
  return true;
}

}  // namespace

bool poll_window_memory(EditorState& s) {
  AiPanel& p = s.ai;
  if (!p.warm_data || p.warm_data->ready || p.warm_data->gone) return false;
  std::size_t taken = 0;
  return take_answers(s, taken);
}

void hand_off_window_conversations(EditorState& s) {
  if (!s.ai.warm_data) return;
  std::size_t taken = 0;
  if (take_answers(s, taken) || taken != 0) {
    // The store changed: the sidebar lists its conversations afresh when it
    // is drawn next, not at its next timed refresh.
    s.frame.conversations.refreshed_at.reset();
    repaint_store_views(s);
    win::invalidate_rect(s.window);
  }
}

void archive_window_conversations(EditorState& s) {
  if (s.ai.warm_data) archive_all_conversations(s.ai);
}

bool chat_reply_busy(const EditorState& s) {
  const AiPanel& p = s.ai;
  if (p.busy) return true;
  for (std::size_t i = 0; i < p.tabs.size(); ++i)
    if (i != p.active && p.tabs[i].busy) return true;
  return false;
}

void persist_ai_open_tabs(EditorState& s, UiSettings& ui) {
  const auto root = chat_window_hooks().workspace_root(s);
  if (!root) return;
  sync_active_conversation(s.ai);
  const std::string key = workspace_id(root->string());
  AiOpenTabsSnapshot snap;
  for (std::size_t i = 0; i < s.ai.tabs.size(); ++i) {
    const ConversationTab& tab = s.ai.tabs[i];
    const bool asked = std::any_of(tab.messages->begin(), tab.messages->end(),
                                   [](const ChatMessage& m) { return m.role == MessageRole::User; });
    if (!asked) continue;
    if (i == s.ai.active) snap.active = snap.conversation_ids.size();
    snap.conversation_ids.push_back(tab.id);
  }
  if (snap.conversation_ids.empty())
    ui.ai_open_tabs.erase(key);
  else
    ui.ai_open_tabs[key] = std::move(snap);
}

void shrink_window_memory(EditorState& s) {
  const auto& memory = s.ai.warm_data;
  if (!memory || !memory->ready || !memory->store) return;
  // The memory worker compacts, and only a store with enough dead bytes: a
  // compaction holds the store for seconds, which the windows' thread must
  // never wait through.
  post_memory_job(*memory, warm_job::Compact{});
}

void shutdown_ai_panel(EditorState& s) { AiPanel released = std::exchange(s.ai, AiPanel{}); }

}  // namespace kelvra
