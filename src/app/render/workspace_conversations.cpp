/*
 * Caches short conversation lists per workspace for the sidebar, filled from a ConversationSource.
 * A refresh that finds the cache stale asks for one listing across the workspaces, groups it by
 * workspace hash and swaps the whole map in. Success and failure both stamp refreshed_at and give
 * each requested id an entry, because fresh() relies on these two things to decide whether the
 * source is asked again.
 */
#include "app/render/workspace_conversations.h"

#include <chrono>

#include "base/log.h"
#include "memory/kelvra_db_store.h"

namespace kelvra {

namespace {
constexpr const char* kRender = "kelvra_win32::render";
constexpr std::size_t kListingLimit = 500;
constexpr std::size_t kPerWorkspace = 12;
constexpr auto kRefreshEvery = std::chrono::seconds(30);

class MemoryConversationSource final : public ConversationSource {
 public:
  explicit MemoryConversationSource(std::shared_ptr<MemoryStore> store) : store_(std::move(store)) {}
  Result<std::vector<Conversation>> recent_conversations(std::size_t limit) override {
    return store_->search_conversations("", std::nullopt, limit);
  }

 private:
  std::shared_ptr<MemoryStore> store_;
};

// A stamp 29 seconds old is fresh and one of exactly 30 is not; a `now` earlier than the stamp
// also counts as stale. An id missing from the map forces a refresh at once, whatever the age.
bool fresh(const WorkspaceConversations& c, std::span<const std::string> ids, SteadyTime now) {
  if (!c.refreshed_at || now < *c.refreshed_at || now - *c.refreshed_at >= kRefreshEvery) return false;
  if (c.by_workspace.empty()) return false;
  for (const std::string& id : ids)
    if (!c.by_workspace.contains(id)) return false;
  return true;
}
}  // namespace

std::shared_ptr<ConversationSource> memory_conversation_source(std::shared_ptr<MemoryStore> store) {
  if (!store) return nullptr;
  return std::make_shared<MemoryConversationSource>(std::move(store));
}

void refresh_workspace_conversations(WorkspaceConversations& c, std::span<const std::string> ids, SteadyTime now) {
  if (ids.empty() || fresh(c, ids, now) || !c.source) return;
  auto listed = c.source->recent_conversations(kListingLimit);
  if (!listed) {
    // The sidebar keeps what it showed; the attempt counts, so a failing
    // store is asked again at the refresh interval, not in every frame.
    KLOG_DEBUG(kRender, "会话列表读取失败，保留原列表", {{"error", listed.error().message}});
    // try_emplace leaves existing lists alone and adds empty ones for new ids. Without those
    // entries fresh() would stay false and the stamp below would not hold back the next attempt.
    for (const std::string& id : ids) c.by_workspace.try_emplace(id);
    c.refreshed_at = now;
    return;
  }
  std::map<std::string, std::vector<ConversationSummary>> next;
  for (const Conversation& conv : *listed) {
    auto& list = next[conv.workspace_hash];
    if (list.size() < kPerWorkspace) list.push_back({conv.id, conv.title});
  }
  for (const std::string& id : ids) next.try_emplace(id);
  c.by_workspace = std::move(next);
  c.refreshed_at = now;
}

}  // namespace kelvra
