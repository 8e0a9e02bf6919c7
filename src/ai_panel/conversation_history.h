#pragma once
// Past conversations: the history list with its filters, pages and rename,
// loading a stored conversation back, and the workspace key that scopes
// conversations and the memory. Window thread only.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ai_panel/ai_panel.h"
#include "settings/settings.h"

namespace kelvra {

inline constexpr std::size_t kHistoryPageSize = 6;
inline constexpr std::size_t kHistoryLimit = 50;
inline constexpr std::string_view kBlankTitleText = "标题不能为空";
inline constexpr std::string_view kNoStoredMessagesText = "会话不存在或无消息";

// 16 lower-case hex digits of the FNV-1a hash of the path text.
std::string workspace_key(const std::filesystem::path& path);
std::string workspace_name(const std::filesystem::path& path);
// An empty path sets the global scope.
void set_memory_workspace(MemoryShared& shared, const std::filesystem::path& path);

MessageRole role_from_stored(std::string_view role);
std::string_view stored_role_text(MessageRole role);

// A stored conversation as a tab: its messages (indices at or past the
// stored count are stale and ignored), stored mode, title and answers.
Result<ConversationTab> load_conversation(MemoryStore& store, std::string_view id);
// The stored conversations, most recent first; only the current
// workspace's when asked and a workspace is set.
Result<std::vector<Conversation>> query_store_conversations(MemoryService& service, bool current_workspace_only,
                                                            std::size_t limit);

void upsert_history_entry(AiPanel& panel, HistoryEntry entry);
HistoryEntry history_entry_from_store(const Conversation& conversation);
// The entry a closed tab leaves; none for a conversation without a user message.
std::optional<HistoryEntry> history_entry_from_tab(const ConversationTab& tab);
std::vector<std::size_t> filter_history(const AiPanel& panel);
std::size_t history_page_count(const AiPanel& panel);
std::vector<std::size_t> history_page_items(const AiPanel& panel);
void history_next_page(AiPanel& panel);

Result<void> commit_rename(AiPanel& panel);
void cancel_rename(AiPanel& panel);
// Deletes what the list shows: with the current-workspace flag, only that
// workspace's stored conversations.
Result<void> clear_history(AiPanel& panel);

void reset_panel_transients(AiPanel& panel);
// Makes tab `index` active, loading an unloaded conversation from the store.
void activate_conversation(AiPanel& panel, std::size_t index);
void open_history_entry(AiPanel& panel, std::size_t index);

// The conversations kept aside while their workspace is not open.
struct ConversationStash {
  std::vector<ConversationTab> tabs;  // full, independent copies
  std::size_t active = 0;
};
// Leaving a workspace: syncs the live state, hands every conversation with a
// user message to the memory, and returns copies of all of them.
ConversationStash stash_conversations(AiPanel& panel);
// Coming back: the stashed conversations replace the open ones; the one at
// the stashed active index (or the last) becomes active. An empty stash
// leaves one new conversation.
void restore_conversations(AiPanel& panel, const ConversationStash& stash);
// The conversations an open-tab record names that the store can load, in
// record order, with the recorded active position clamped to them.
ConversationStash load_recorded_conversations(MemoryStore& store, const AiOpenTabsSnapshot& record);
// The open conversations with a user message, in tab order, and the active
// one's position among them (0 when it is not among them).
AiOpenTabsSnapshot open_tab_record(const AiPanel& panel);

}  // namespace kelvra
