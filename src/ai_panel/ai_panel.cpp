/*
 * Builds the panel and its conversations and moves state between the live fields and the tabs.
 * Switching is a sync of the active tab followed by a load of another; both copy handles for the
 * messages, reply slot and cancel flag, so a running request keeps its slot while its tab is in
 * the background.
 */
#include "ai_panel/ai_panel.h"

#include <utility>

#include <atomic>
#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "ai/chat_worker.h"
#include "ai_panel/conversation_history.h"
#include "ai_panel/hot_log.h"
#include "ai_panel/memory_handoff.h"
#include "base/clock.h"
#include "base/log.h"
#include "memory/kelvra_db_store.h"

namespace kelvra {

ChatMessage make_message(MessageRole role, std::string content) {
  ChatMessage m;
  m.role = role;
  m.content = std::move(content);
  return m;
}

void stop_reasoning_timer(ChatMessage& message) {
  // Taking the start out clears it, so a second call keeps the time already measured: started at
  // 1000, stopped at 3500 gives 2500.
  auto start = std::exchange(message.reasoning_started_ms, std::nullopt);
  if (!start) return;
  std::uint64_t now = unix_now_ms();
  message.reasoning_ms = now > *start ? now - *start : 0;
}

std::string_view display_conversation_mode(ConversationMode mode) {
  return mode == ConversationMode::Ask ? "Ask" : "Agent";
}

// Status 0 and 1 count as neither done nor failed: {2, 3, 0} gives one of each. The total comes
// from the tasks, not the status bytes.
PlanProgress plan_progress(const PlanState& plan) {
  PlanProgress p;
  for (auto s : plan.status) {
    if (s == 2) ++p.done;
    else if (s >= 3) ++p.failed;
  }
  p.total = plan.tasks.size();
  p.current = plan.current;
  return p;
}

std::uint64_t unix_now_ms() {
  auto since = wall_now().time_since_epoch();
  // A negative count would wrap to a huge value in the unsigned cast.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::uint64_t unix_now_s() { return unix_now_ms() / 1000; }

std::string new_conversation_id() {
  static std::atomic<std::uint64_t> counter{0};
  // The counter keeps ids apart when two are made in the same millisecond.
  return fmt::format("conv-{}-{}", unix_now_ms(), counter.fetch_add(1));
}

ConversationTab new_conversation_tab(std::string id, std::string title) {
  ConversationTab t;
  t.id = std::move(id);
  t.title = std::move(title);
  t.messages->push_back(make_message(MessageRole::System, std::string(kWelcomeText)));
  t.created_at = t.updated_at = unix_now_s();
  return t;
}

std::filesystem::path default_hot_folder() { return memory_data_dir() / "hot"; }

AiPanel new_ai_panel() { return new_ai_panel(default_hot_folder()); }

AiPanel new_ai_panel(std::optional<std::filesystem::path> hot_folder, PanelServices services) {
  AiPanel panel;
  panel.services = std::move(services);
  panel.tabs.push_back(new_conversation_tab(new_conversation_id(), std::string(kNewConversationTitle)));
  if (hot_folder) {
    auto store = open_hot_data_store(*hot_folder);
    if (store) {
      panel.hot_data = std::move(*store);
    } else {
      std::fprintf(stderr, "[AiPanel] 热数据存储初始化失败: %s\n", store.error().message.c_str());
      KLOG_WARN("kelvra_ai_panel", "热数据存储初始化失败", {{"error", store.error().message}});
    }
  }
  // Needs the tab pushed above. It replaces the panel's own default list, slot and flag with the
  // tab's, so both sides share them from the start.
  load_tab_into_panel(panel, 0);
  return panel;
}

ConversationTab detached_copy(const ConversationTab& tab) {
  ConversationTab copy = tab;
  // The plain copy still points at the original list, so a new one is made here. The source's list
  // must not be null; the reply slot and cancel flag stay those of the source.
  copy.messages = std::make_shared<MessageList>(*tab.messages);
  return copy;
}

// Must mirror load_tab_into_panel: a field copied in only one of them is lost or goes stale on a
// switch. Title, id, recalled bullets and archive state live only in the tab and are left alone.
void sync_active_conversation(AiPanel& panel) {
  if (panel.active >= panel.tabs.size()) return;
  ConversationTab& t = panel.tabs[panel.active];
  t.messages = panel.messages;
  t.draft = panel.input;
  t.cursor = panel.input_cursor;
  t.ime_text = panel.ime_text;
  t.busy = panel.busy;
  t.reply_index = panel.reply_index;
  t.scroll = panel.scroll;
  t.max_scroll = panel.max_scroll;
  t.follow_bottom = panel.follow_bottom;
  t.mode = panel.mode;
  t.context_items = panel.context_items;
  t.images = panel.images;
  t.rolling_summary = panel.rolling_summary;
  t.summarized_count = panel.summarized_count;
  t.reply = panel.reply;
  t.cancel_flag = panel.cancel_flag;
  t.updated_at = unix_now_s();
}

// Overwrites the live fields without saving them, so a draft typed since the last sync is lost,
// even when `index` is already the active tab. An index out of range changes nothing.
void load_tab_into_panel(AiPanel& panel, std::size_t index) {
  if (index >= panel.tabs.size()) return;
  const ConversationTab& t = panel.tabs[index];
  panel.active = index;
  panel.messages = t.messages;
  panel.input = t.draft;
  panel.input_cursor = t.cursor;
  panel.ime_text = t.ime_text;
  panel.busy = t.busy;
  panel.reply_index = t.reply_index;
  panel.scroll = t.scroll;
  panel.max_scroll = t.max_scroll;
  panel.follow_bottom = t.follow_bottom;
  panel.mode = t.mode;
  panel.context_items = t.context_items;
  panel.images = t.images;
  panel.rolling_summary = t.rolling_summary;
  panel.summarized_count = t.summarized_count;
  panel.reply = t.reply;
  panel.cancel_flag = t.cancel_flag;
}

}  // namespace kelvra
