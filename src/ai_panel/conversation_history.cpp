/*
 * Moves conversations between the memory store, the panel's tabs and its history list. Opening a
 * history entry switches to its tab if there is one, or else loads it from the store into a new
 * tab, and then archives the tab that was active. Filtering and paging are computed afresh from
 * the panel's fields on each call. The active conversation's live messages are in the panel, so
 * code that reads the tabs syncs them first or reads the panel's list for the active one.
 */
#include "ai_panel/conversation_history.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "ai_panel/hot_log.h"
#include "ai_panel/memory_handoff.h"
#include "base/hash.h"
#include "base/text.h"

namespace kelvra {

// Gives 16 hex digits padded with zeros. The path is hashed as spelled, so "/work" and "/work/"
// have different keys.
std::string workspace_key(const std::filesystem::path& path) {
  return fmt::format("{:016x}", fnv1a64(utf8_lossy(path.native())));
}

std::string workspace_name(const std::filesystem::path& path) {
  // A root or a path ending in a separator has an empty file name; the whole path then serves as
  // the name, as "/work/" does.
  auto last = path.filename();
  return utf8_lossy(last.empty() ? path.native() : last.native());
}

void set_memory_workspace(MemoryShared& shared, const std::filesystem::path& path) {
  // Both values are worked out before locking and stored under one lock, so readers that take the
  // lock see a hash and name that belong together. An empty path clears the workspace.
  std::string hash = path.empty() ? std::string() : workspace_key(path);
  std::string name = path.empty() ? std::string() : workspace_name(path);
  std::unique_lock lock(shared.scope_lock);
  shared.workspace_hash = std::move(hash);
  shared.workspace_name = std::move(name);
}

MessageRole role_from_stored(std::string_view role) {
  if (role == "user") return MessageRole::User;
  if (role == "assistant") return MessageRole::Assistant;
  if (role == "tool") return MessageRole::Tool;
  if (role == "pending_confirmation") return MessageRole::PendingConfirmation;
  // Unknown stored text is read as System, which matches the fallback of stored_role_text.
  return MessageRole::System;
}

std::string_view stored_role_text(MessageRole role) {
  switch (role) {
    case MessageRole::User: return "user";
    case MessageRole::Assistant: return "assistant";
    case MessageRole::Tool: return "tool";
    case MessageRole::PendingConfirmation: return "pending_confirmation";
    // Leaves the switch for the return below, which serves System and values outside the enum
    // alike.
    case MessageRole::System: break;
  }
  return "system";
}

Result<ConversationTab> load_conversation(MemoryStore& store, std::string_view id) {
  auto messages = store.load_messages(id);
  if (!messages) return std::unexpected(messages.error());
  auto listed = store.list_conversations(1000);
  if (!listed) return std::unexpected(listed.error());
  // A conversation missing from the list keeps its loaded messages but gets an empty title and the
  // default mode. With a header that counts 5 messages, those with index 0 to 4 are kept and later
  // ones skipped.
  auto header = std::ranges::find(*listed, id, &Conversation::id);
  // Messages past the stored count belong to an older, longer copy.
  std::size_t count = header != listed->end() ? header->message_count : messages->size();
  ConversationTab tab = new_conversation_tab(std::string(id), header != listed->end() ? header->title : "");
  // Removes whatever a new tab starts with, so that the emptiness check below sees stored messages
  // only.
  tab.messages->clear();
  for (auto& m : *messages) {
    if (m.msg_index >= count) continue;
    ChatMessage c = make_message(role_from_stored(m.role), std::move(m.content));
    c.ask_answers = std::move(m.ask_answers);
    tab.messages->push_back(std::move(c));
  }
  if (tab.messages->empty()) return std::unexpected(Error(std::string(kNoStoredMessagesText)));
  // Ask reloaded as Agent would start running the reply's markers.
  if (header != listed->end() && header->mode == "Ask") tab.mode = ConversationMode::Ask;
  return tab;
}

Result<std::vector<Conversation>> query_store_conversations(MemoryService& service, bool current_workspace_only,
                                                            std::size_t limit) {
  // Having no store counts as having no conversations, not as an error.
  if (!service.store) return std::vector<Conversation>{};
  // A local copy, so the search below runs without the lock and the filter's view stays valid. An
  // empty hash means no filter, even when the current workspace was asked for.
  std::string hash;
  {
    std::shared_lock lock(service.shared->scope_lock);
    hash = service.shared->workspace_hash;
  }
  std::optional<std::string_view> filter;
  if (current_workspace_only && !hash.empty()) filter = hash;
  return service.store->search_conversations("", filter, limit);
}

void upsert_history_entry(AiPanel& panel, HistoryEntry entry) {
  auto& h = panel.history;
  // Removing the old entry before inserting at the front keeps one entry per id with the latest
  // first; the size limit then drops entries from the end.
  if (auto it = std::ranges::find(h, entry.id, &HistoryEntry::id); it != h.end()) h.erase(it);
  h.insert(h.begin(), std::move(entry));
  if (h.size() > kHistoryLimit) h.resize(kHistoryLimit);
}

HistoryEntry history_entry_from_store(const Conversation& c) {
  return HistoryEntry{c.id, c.title, "", c.mode, c.updated_at, c.message_count};
}

std::optional<HistoryEntry> history_entry_from_tab(const ConversationTab& tab) {
  const MessageList& msgs = *tab.messages;
  std::uint64_t count = tab.unloaded ? tab.unloaded_message_count : msgs.size();
  bool has_user = std::ranges::any_of(msgs, [](const ChatMessage& m) { return m.role == MessageRole::User; });
  // A loaded tab needs a user message and at least two messages to be listed. An unloaded one has
  // its messages elsewhere, so just its remembered count is tested.
  if (!tab.unloaded && (!has_user || msgs.size() < 2)) return std::nullopt;
  if (tab.unloaded && count < 2) return std::nullopt;
  std::string preview;
  auto last = std::ranges::find(msgs.rbegin(), msgs.rend(), MessageRole::Assistant, &ChatMessage::role);
  if (last != msgs.rend()) {
    std::string_view text = trim_white_space(last->content);
    if (text.size() > 60) {
      // The limit is in bytes and the cut is moved to a character start: Chinese text at 3 bytes a
      // character keeps 20 characters.
      preview = std::string(text.substr(0, utf8_char_start(text, 60))) + "…";
    } else {
      preview = std::string(text);
    }
  }
  return HistoryEntry{tab.id, tab.title, std::move(preview), std::string(display_conversation_mode(tab.mode)),
                      tab.updated_at, count};
}

// Returns positions in panel.history, which hold only until that list changes.
std::vector<std::size_t> filter_history(const AiPanel& panel) {
  // Seconds in 1, 7 and 30 days for filters 1 to 3; other filter values set no age limit.
  static constexpr std::uint64_t kPeriods[] = {0, 86400, 604800, 2592000};
  std::optional<std::uint64_t> cutoff;
  if (panel.history_age_filter >= 1 && panel.history_age_filter <= 3) {
    std::uint64_t now = unix_now_s(), back = kPeriods[panel.history_age_filter];
    // The times are unsigned, so a clock below the period must not wrap round to a huge cutoff.
    cutoff = now > back ? now - back : 0;
  }
  std::string search = lowercase_text(trim_white_space(panel.history_search));
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < panel.history.size(); ++i) {
    const auto& e = panel.history[i];
    if (cutoff && e.updated_at < *cutoff) continue;
    if (!search.empty() && lowercase_text(e.title).find(search) == std::string::npos) continue;
    out.push_back(i);
  }
  return out;
}

std::size_t history_page_count(const AiPanel& panel) {
  // Rounds up, so a partly filled last page counts, while no matches give 0 pages. If the page
  // size were 20, 41 matches would give 60 / 20 = 3.
  return (filter_history(panel).size() + kHistoryPageSize - 1) / kHistoryPageSize;
}

std::vector<std::size_t> history_page_items(const AiPanel& panel) {
  auto all = filter_history(panel);
  std::size_t from = panel.history_page * kHistoryPageSize;
  if (from >= all.size()) return {};
  std::size_t to = std::min(all.size(), from + kHistoryPageSize);
  return {all.begin() + static_cast<std::ptrdiff_t>(from), all.begin() + static_cast<std::ptrdiff_t>(to)};
}

void history_next_page(AiPanel& panel) {
  // Adding 1 on the left avoids subtracting from a page count that may be 0.
  if (panel.history_page + 1 < history_page_count(panel)) ++panel.history_page;
}

void cancel_rename(AiPanel& panel) {
  panel.rename_target.reset();
  panel.rename_text.clear();
  panel.rename_cursor = 0;
}

Result<void> commit_rename(AiPanel& panel) {
  // The rename is over whatever the outcome. With none in progress the call succeeds and changes
  // nothing.
  auto target = std::exchange(panel.rename_target, std::nullopt);
  if (!target) return {};
  std::string title(trim_white_space(panel.rename_text));
  panel.rename_text.clear();
  panel.rename_cursor = 0;
  if (title.empty()) return std::unexpected(Error(std::string(kBlankTitleText)));
  // The store goes first: if it fails, the history list and the tabs keep the old title and still
  // agree with it.
  if (panel.warm_data && panel.warm_data->store) {
    if (auto r = panel.warm_data->store->rename_conversation(*target, title); !r) return r;
  }
  if (auto it = std::ranges::find(panel.history, *target, &HistoryEntry::id); it != panel.history.end())
    it->title = title;
  if (auto it = std::ranges::find(panel.tabs, *target, &ConversationTab::id); it != panel.tabs.end()) it->title = title;
  return {};
}

Result<void> clear_history(AiPanel& panel) {
  if (panel.warm_data && panel.warm_data->store) {
    MemoryStore& store = *panel.warm_data->store;
    auto shown = query_store_conversations(*panel.warm_data, panel.history_current_workspace_only, 1'000'000);
    // The ids are marked as deleted before the rows are removed, under the lock that guards the
    // shared set.
    if (shown) {
      std::lock_guard lock(panel.warm_data->shared->deleted_lock);
      for (const auto& c : *shown) panel.warm_data->shared->deleted_ids.insert(c.id);
    }
    std::string hash;
    {
      std::shared_lock lock(panel.warm_data->shared->scope_lock);
      hash = panel.warm_data->shared->workspace_hash;
    }
    // With a workspace filter in force, just the listed conversations are removed, one at a time;
    // otherwise the whole store is emptied. An error returns before the panel's own list is
    // cleared.
    if (panel.history_current_workspace_only && !hash.empty()) {
      if (!shown) return std::unexpected(shown.error());
      for (const auto& c : *shown)
        if (auto r = store.remove_conversation(c.id); !r) return r;
    } else if (auto r = store.delete_all_conversations(); !r) {
      return std::unexpected(r.error());
    }
  }
  panel.history.clear();
  panel.history_page = 0;
  panel.history_age_filter = 0;
  cancel_rename(panel);
  for (auto& t : panel.tabs) t.archived_at.reset();
  return {};
}

void reset_panel_transients(AiPanel& panel) {
  panel.history_open = false;
  panel.history_moving = false;
  panel.history_search_focused = false;
  panel.rename_target.reset();
  panel.custom_answer.reset();
  panel.model_menu_open = false;
  panel.selecting = false;
}

void activate_conversation(AiPanel& panel, std::size_t index) {
  if (index >= panel.tabs.size()) return;
  ConversationTab& tab = panel.tabs[index];
  // An unloaded tab has to be filled before it is shown. If the store can't supply its messages, a
  // welcome message takes their place, so the tab opens in either case.
  if (tab.unloaded) {
    std::optional<ConversationTab> loaded;
    if (panel.warm_data && panel.warm_data->store) {
      if (auto r = load_conversation(*panel.warm_data->store, tab.id)) loaded = std::move(*r);
    }
    if (loaded) {
      tab.messages = loaded->messages;
      tab.mode = loaded->mode;
    } else {
      tab.messages = std::make_shared<MessageList>();
      tab.messages->push_back(make_message(MessageRole::System, std::string(kWelcomeText)));
    }
    tab.unloaded = false;
    tab.archived_at.reset();
    tab.unloaded_message_count = 0;
  }
  if (panel.services.activate_conversation)
    panel.services.activate_conversation(panel, index);
  else
    load_tab_into_panel(panel, index);
}

void open_history_entry(AiPanel& panel, std::size_t index) {
  if (index >= panel.history.size()) return;
  // Copied, because the calls below take the whole panel and may change the history this entry
  // comes from.
  HistoryEntry entry = panel.history[index];
  if (auto it = std::ranges::find(panel.tabs, entry.id, &ConversationTab::id); it != panel.tabs.end()) {
    auto open = static_cast<std::size_t>(it - panel.tabs.begin());
    if (open != panel.active) {
      std::size_t previous = panel.active;
      // Saves the live state into the old tab before activation replaces it.
      sync_active_conversation(panel);
      activate_conversation(panel, open);
      archive_conversation_at(panel, previous);
    }
    reset_panel_transients(panel);
    return;
  }
  sync_active_conversation(panel);
  // Stays valid after the push below, which appends at the end. The old tab is archived once it is
  // no longer the active one.
  std::size_t previous = panel.active;
  std::optional<ConversationTab> tab;
  if (panel.warm_data && panel.warm_data->store) {
    if (auto r = load_conversation(*panel.warm_data->store, entry.id)) tab = std::move(*r);
  }
  if (!tab) {
    // Without a stored copy the entry still opens, as a new tab with its id, title and time.
    tab = new_conversation_tab(entry.id, entry.title);
    tab->updated_at = entry.updated_at;
  }
  panel.tabs.push_back(std::move(*tab));
  activate_conversation(panel, panel.tabs.size() - 1);
  archive_conversation_at(panel, previous);
  reset_panel_transients(panel);
}

namespace {

bool has_user_message(const ConversationTab& tab) {
  return std::ranges::any_of(*tab.messages, [](const ChatMessage& m) { return m.role == MessageRole::User; });
}

}  // namespace

ConversationStash stash_conversations(AiPanel& panel) {
  // Must come first, since the loop reads the tabs' own lists and not the panel's live messages.
  sync_active_conversation(panel);
  ConversationStash stash;
  stash.active = panel.active;
  for (const auto& t : panel.tabs) {
    // Unloaded tabs are left out because their messages are not in memory, and tabs without a user
    // message have nothing worth archiving.
    if (panel.warm_data && !t.unloaded && has_user_message(t)) post_archive_job(panel, t);
    stash.tabs.push_back(detached_copy(t));
  }
  return stash;
}

void restore_conversations(AiPanel& panel, const ConversationStash& stash) {
  panel.tabs.clear();
  // Copied once more, so the stash stays independent of the open tabs and can be restored again.
  for (const auto& t : stash.tabs) panel.tabs.push_back(detached_copy(t));
  if (panel.tabs.empty()) {
    panel.tabs.push_back(new_conversation_tab(new_conversation_id(), std::string(kNewConversationTitle)));
    load_tab_into_panel(panel, 0);
    return;
  }
  activate_conversation(panel, std::min(stash.active, panel.tabs.size() - 1));
}

ConversationStash load_recorded_conversations(MemoryStore& store, const AiOpenTabsSnapshot& record) {
  ConversationStash out;
  // Conversations that fail to load are skipped; the active index is then held within what was
  // loaded, and is 0 for an empty result.
  for (const std::string& id : record.conversation_ids)
    if (auto tab = load_conversation(store, id)) out.tabs.push_back(std::move(*tab));
  out.active = out.tabs.empty() ? 0 : std::min<std::size_t>(record.active, out.tabs.size() - 1);
  return out;
}

AiOpenTabsSnapshot open_tab_record(const AiPanel& panel) {
  AiOpenTabsSnapshot record;
  for (std::size_t i = 0; i < panel.tabs.size(); ++i) {
    const ConversationTab& t = panel.tabs[i];
    // The active tab's messages are the live ones.
    const bool user = i == panel.active ? std::ranges::any_of(*panel.messages, [](const ChatMessage& m) {
      return m.role == MessageRole::User;
    })
                                        : has_user_message(t);
    if (!user) continue;
    // Translates the active index into a position among the recorded ids: with tabs empty, A, B
    // and B active, the record is A, B with active 1.
    if (i == panel.active) record.active = record.conversation_ids.size();
    record.conversation_ids.push_back(t.id);
  }
  return record;
}

}  // namespace kelvra
