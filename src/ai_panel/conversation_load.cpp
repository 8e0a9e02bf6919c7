// Opening a conversation by id. One that no tab holds is read from the
// memory store on a worker: the store's lock is shared with the memory
// worker, which can hold it through a whole archive or compaction, and the
// window must not wait for that.
#include <algorithm>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "ai_panel/ai_panel.h"
#include "ai_panel/conversation_history.h"
#include "ai_panel/memory_handoff.h"
#include "base/log.h"
#include "base/panic.h"
#include "memory/kelvra_db_store.h"

namespace kelvra {

struct ConversationLoadSlot {
  std::mutex lock;
  std::optional<Result<ConversationTab>> result;
};

namespace {

constexpr const char* kTarget = "kelvra_ai_panel";

std::string scope_hash(const AiPanel& panel) {
  if (!panel.warm_data || !panel.warm_data->shared) return {};
  std::shared_lock lock(panel.warm_data->shared->scope_lock);
  return panel.warm_data->shared->workspace_hash;
}

// Makes tab `index` active after syncing the live state; the one left is
// offered for archiving and the transient edit state goes.
void switch_to(AiPanel& panel, std::size_t index) {
  const std::size_t previous = panel.active;
  sync_active_conversation(panel);
  activate_conversation(panel, index);
  archive_conversation_at(panel, previous);
  panel.model_menu_open = false;
  panel.custom_answer.reset();
  panel.rename_target.reset();
}

std::optional<std::size_t> open_tab_of(const AiPanel& panel, std::string_view id) {
  const auto it = std::ranges::find(panel.tabs, id, &ConversationTab::id);
  if (it == panel.tabs.end()) return std::nullopt;
  return static_cast<std::size_t>(it - panel.tabs.begin());
}

}  // namespace

bool open_conversation_by_id(AiPanel& panel, std::string_view id) {
  if (auto open = open_tab_of(panel, id)) {
    if (*open == panel.active) return false;
    switch_to(panel, *open);
    return true;
  }
  if (!panel.warm_data || !panel.warm_data->store) return false;
  // Another press on the same conversation while it is read waits for that read.
  if (panel.conversation_load && panel.conversation_load->id == id) return false;
  auto slot = std::make_shared<ConversationLoadSlot>();
  std::shared_ptr<MemoryStore> store = panel.warm_data->store;
  try {
    // Counted, so the end of the program waits for a read still holding the store.
    spawn_thread("kelvra-conversation-read", [store, slot, wanted = std::string(id)] {
      Result<ConversationTab> loaded = fail("读取会话失败");
      try {
        loaded = load_conversation(*store, wanted);
      } catch (const std::exception& e) {
        loaded = fail(std::string("读取会话失败: ") + e.what());
      }
      std::lock_guard lock(slot->lock);
      slot->result = std::move(loaded);
    }).detach();
  } catch (const std::system_error& e) {
    KLOG_WARN(kTarget, "无法启动会话读取线程", {{"id", std::string(id)}, {"error", e.what()}});
    return false;
  }
  // The newest press wins: an earlier read still running is forgotten.
  panel.conversation_load = ConversationLoad{std::string(id), scope_hash(panel), std::move(slot)};
  // Only the owner's poll takes the result: it must be running.
  if (panel.services.request_started) panel.services.request_started();
  return false;
}

bool conversation_load_pending(const AiPanel& panel) { return panel.conversation_load.has_value(); }

bool take_loaded_conversation(AiPanel& panel) {
  if (!panel.conversation_load) return false;
  std::optional<Result<ConversationTab>> result;
  {
    ConversationLoadSlot& slot = *panel.conversation_load->slot;
    std::lock_guard lock(slot.lock);
    result = std::exchange(slot.result, std::nullopt);
  }
  if (!result) return false;
  const ConversationLoad load = *std::exchange(panel.conversation_load, std::nullopt);
  if (!*result) {
    KLOG_WARN(kTarget, "会话读取失败，未打开", {{"id", load.id}, {"error", result->error().message}});
    return false;
  }
  // A conversation of the workspace that was left must not join the open one's.
  if (scope_hash(panel) != load.workspace_hash) {
    KLOG_INFO(kTarget, "工作区已切换，读取的会话未打开", {{"id", load.id}});
    return false;
  }
  // Opened some other way meanwhile (the history window): that copy stays.
  if (auto open = open_tab_of(panel, load.id)) {
    if (*open == panel.active) return false;
    switch_to(panel, *open);
    return true;
  }
  panel.tabs.push_back(std::move(**result));
  switch_to(panel, panel.tabs.size() - 1);
  return true;
}

}  // namespace kelvra
