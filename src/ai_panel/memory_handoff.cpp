/*
 * Moves conversations from the panel into the long-term memory and brings recalled entries back
 * for requests. Conversations are copied with secrets masked and posted as jobs to the memory
 * worker; its replies are collected later by hand_off_conversations, which then frees tabs and
 * restarts or removes hot logs. The panel's archive_in_flight map links both halves: an id is
 * entered before posting and leaves it when the reply is applied or the posting fails. State
 * shared with the worker is read and written under the locks in service.shared.
 */
#include "ai_panel/memory_handoff.h"

#include <algorithm>
#include <cstdio>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ai/redact.h"
#include "ai_panel/conversation_history.h"
#include "ai_panel/hot_log.h"
#include "memory/embedding.h"
#include "base/panic.h"

namespace kelvra {

namespace {

// Needs a user message and at least one more message of any role. The messages pointer must not be
// null.
bool qualifies(const ConversationTab& tab) {
  const MessageList& m = *tab.messages;
  return m.size() >= 2 && std::ranges::any_of(m, [](const ChatMessage& c) { return c.role == MessageRole::User; });
}

// Both strings are copied under one lock, so hash and name belong to the same workspace.
std::pair<std::string, std::string> scope_of(const MemoryService& service) {
  std::shared_lock lock(service.shared->scope_lock);
  return {service.shared->workspace_hash, service.shared->workspace_name};
}

// The list of secrets lives in the hot data store; without a store the text comes back unchanged.
std::string masked(const AiPanel& panel, std::string text) {
  if (!panel.hot_data) return text;
  for (const auto& secret : panel.hot_data->secrets) text = mask_secret(text, secret);
  return text;
}

// Posting is refused for an id already in flight.
bool mark_posted(AiPanel& panel, const ConversationTab& tab) {
  // The stored updated_at tells apply_failed which state of the conversation was sent.
  return panel.archive_in_flight.emplace(tab.id, tab.updated_at).second;
}

}  // namespace

ArchivedConversation archived_copy(const AiPanel& panel, const ConversationTab& tab) {
  ArchivedConversation c{tab.id, masked(panel, tab.title), std::string(display_conversation_mode(tab.mode)),
                         tab.created_at, tab.updated_at, {}};
  for (const ChatMessage& m : *tab.messages) {
    ArchivedMessage a{std::string(stored_role_text(m.role)), masked(panel, m.content), {}};
    // Missing answers are kept as empty optionals, so each answer stays at its question's
    // position.
    for (const auto& answer : m.ask_answers)
      a.ask_answers.push_back(answer ? std::optional(masked(panel, *answer)) : std::nullopt);
    c.messages.push_back(std::move(a));
  }
  return c;
}

bool post_archive_job(AiPanel& panel, const ConversationTab& tab) {
  if (!panel.warm_data || panel.warm_data->gone) return false;
  if (!mark_posted(panel, tab)) return false;
  auto [hash, name] = scope_of(*panel.warm_data);
  bool sent = post_memory_job(*panel.warm_data, warm_job::Archive{archived_copy(panel, tab), tab.id, hash, name});
  // Without this the id would count as in flight with no reply to come, and later posts would be
  // refused.
  if (!sent) panel.archive_in_flight.erase(tab.id);
  return sent;
}

bool post_archive_batch(AiPanel& panel, const std::vector<const ConversationTab*>& tabs, bool reflect) {
  if (!panel.warm_data || panel.warm_data->gone) return false;
  warm_job::ArchiveBatch batch;
  std::tie(batch.workspace_hash, batch.workspace_name) = scope_of(*panel.warm_data);
  batch.reflect = reflect;
  // Ids already in flight are left out and the rest still go.
  for (const ConversationTab* t : tabs)
    if (mark_posted(panel, *t)) batch.conversations.push_back(archived_copy(panel, *t));
  if (batch.conversations.empty()) return false;
  // The ids are taken before the batch is moved away. They cover just the marks set here, so a
  // failed post doesn't clear those of earlier jobs.
  std::vector<std::string> ids;
  for (const auto& c : batch.conversations) ids.push_back(c.id);
  bool sent = post_memory_job(*panel.warm_data, std::move(batch));
  if (!sent)
    for (const auto& id : ids) panel.archive_in_flight.erase(id);
  return sent;
}

void archive_conversation_at(AiPanel& panel, std::size_t index) {
  if (index == panel.active || index >= panel.tabs.size()) return;
  ConversationTab& tab = panel.tabs[index];
  if (tab.unloaded || tab.busy || tab.archived_at || !qualifies(tab) || !panel.warm_data) return;
  // Remembers which state was sent; apply_archived frees the messages only if the tab is still in
  // that state.
  if (post_archive_job(panel, tab)) tab.archived_at = tab.updated_at;
}

namespace {

void apply_archived(AiPanel& panel, const std::string& id) {
  panel.archive_in_flight.erase(id);
  panel.archive_failed_at.erase(id);
  if (panel.hot_data) panel.hot_data->changed_ids.erase(id);
  for (std::size_t i = 0; i < panel.tabs.size(); ++i) {
    ConversationTab& t = panel.tabs[i];
    if (t.id != id) continue;
    // A tab changed since posting, say sent at 100 and now at 130, keeps its messages, as do the
    // active tab and a busy one.
    if (i != panel.active && t.archived_at && *t.archived_at == t.updated_at && !t.busy) {
      // The count must be read before the list is replaced. The tab gets a new list instead of
      // having the old one cleared, so any other holder of that pointer keeps its messages.
      t.unloaded_message_count = t.messages->size();
      t.messages = std::make_shared<MessageList>();
      t.unloaded = true;
    }
    t.archived_at.reset();
  }
  // The panel sees to the log itself: a deletion left to the worker could
  // land after the next save has started the log again, and take it along.
  if (panel.hot_data) {
    // Must follow the loop above: a tab unloaded there counts as closed, so its log is removed and
    // not started again.
    const bool open = std::ranges::any_of(panel.tabs, [&](const ConversationTab& t) { return t.id == id && !t.unloaded; });
    restart_hot_log(*panel.hot_data, id, open);
  }
}

void apply_failed(AiPanel& panel, const warm_reply::Failed& f) {
  // The copy that failed waits for its next change.
  if (auto it = panel.archive_in_flight.find(f.conv_id); it != panel.archive_in_flight.end()) {
    panel.archive_failed_at[f.conv_id] = it->second;
    panel.archive_in_flight.erase(it);
  }
  std::string line = "[AiPanel] 归档失败 " + f.conv_id + ": " + f.message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

// Replies are applied before anything is posted, so an id just answered can go out again in the
// same call. Returns the number of replies taken, not of conversations posted.
std::size_t hand_off_conversations(AiPanel& panel) {
  if (!panel.warm_data) return 0;
  auto replies = take_memory_replies(*panel.warm_data);
  for (const auto& r : replies) {
    if (auto* a = std::get_if<warm_reply::Archived>(&r)) apply_archived(panel, a->conv_id);
    if (auto* f = std::get_if<warm_reply::Failed>(&r)) apply_failed(panel, *f);
  }
  if (panel.hot_data && !panel.warm_data->gone) {
    std::uint64_t now = unix_now_s(), last = panel.hot_data->last_save_at();
    // The first test guards the unsigned subtraction: after a clock set back, with now 100 and
    // last 160, the difference would wrap to a huge number and pass as a long quiet time.
    if (now >= last && now - last >= kQuietSecondsBeforeHandOff && !panel.hot_data->changed_ids.empty()) {
      // The snapshot entries as tabs, so the batch is what the last save saw.
      std::vector<ConversationTab> copies;
      for (const SnapshotEntry& e : panel.hot_data->snapshot) {
        if (!panel.hot_data->changed_ids.contains(e.id)) continue;
        // A copy that failed with updated_at 100 is passed over while the entry still says 100 and
        // is posted again once it says 130.
        auto failed = panel.archive_failed_at.find(e.id);
        if (failed != panel.archive_failed_at.end() && failed->second == e.updated_at) continue;
        ConversationTab t;
        t.id = e.id;
        t.title = e.title;
        t.mode = e.mode;
        t.messages = std::make_shared<MessageList>(e.messages);
        t.created_at = e.created_at;
        t.updated_at = e.updated_at;
        copies.push_back(std::move(t));
      }
      // Pointers are taken once the vector is complete, as growth would move the tabs they point
      // to.
      std::vector<const ConversationTab*> ptrs;
      for (const auto& t : copies) ptrs.push_back(&t);
      // changed_ids stays as it is until the Archived reply; meanwhile the in-flight mark prevents
      // a second post.
      if (!ptrs.empty()) post_archive_batch(panel, ptrs, true);
    }
  }
  return replies.size();
}

// Used at close: posts the open conversations that qualify, then waits for the worker within the
// bound. Returns the ids for which no Archived reply came; with no memory service the list is
// empty because nothing was tried.
std::vector<std::string> archive_all_conversations(AiPanel& panel, std::chrono::milliseconds bound) {
  sync_active_conversation(panel);
  std::vector<std::string> unarchived;
  if (!panel.warm_data) return unarchived;
  // Earlier answers first, so what was already archived is not sent again.
  hand_off_conversations(panel);
  std::vector<const ConversationTab*> tabs;
  for (const auto& t : panel.tabs)
    if (!t.unloaded && qualifies(t)) tabs.push_back(&t);
  // The close posts failed conversations too: this is their last chance.
  std::vector<std::string> expected;
  for (const auto* t : tabs) {
    // Drops marks left by earlier jobs, otherwise post_archive_batch would skip these
    // conversations.
    panel.archive_in_flight.erase(t->id);
    expected.push_back(t->id);
  }
  post_archive_batch(panel, tabs, false);
  auto replies = shutdown_memory_worker(*panel.warm_data, bound);
  std::set<std::string> archived;
  for (const auto& r : replies)
    if (auto* a = std::get_if<warm_reply::Archived>(&r)) archived.insert(a->conv_id);
  for (const auto& id : expected)
    if (!archived.contains(id)) unarchived.push_back(id);
  // The hot logs of archived conversations are not needed any more; the
  // worker is gone, so they are removed here.
  if (panel.hot_data)
    for (const auto& id : archived)
      if (is_plain_conversation_id(id)) {
        // A missing file is no error for remove, and other failures are ignored so the close goes
        // on.
        std::error_code ec;
        std::filesystem::remove(hot_log_path(*panel.hot_data, id), ec);
      }
  if (!unarchived.empty()) {
    std::string line = fmt::format("[AiPanel] 关闭时未归档的会话: {}，已保留热日志\n", fmt::join(unarchived, ", "));
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  return unarchived;
}

// Posts conversations that exist only as hot logs. It works once per process, and the first call
// uses up the flag even when a store is missing, so call it after both stores are set.
std::size_t archive_leftover_hot_logs(AiPanel& panel) {
  static std::once_flag once;
  std::size_t posted = 0;
  std::call_once(once, [&] {
    if (!panel.warm_data || !panel.hot_data) return;
    std::error_code ec;
    std::vector<ConversationTab> found;
    // If the folder can't be opened, the error code makes this an empty range.
    for (const auto& entry : std::filesystem::directory_iterator(panel.hot_data->folder, ec)) {
      const auto& p = entry.path();
      if (p.extension() != ".log" || !entry.is_regular_file(ec)) continue;
      std::string id = p.stem().string();
      // A log whose id has a tab is left to that tab's own saves.
      if (!is_plain_conversation_id(id) || std::ranges::find(panel.tabs, id, &ConversationTab::id) != panel.tabs.end())
        continue;
      // Logs that can't be read or don't qualify are skipped and stay on disk.
      auto read = read_hot_log(p);
      if (!read || !qualifies(read->tab)) continue;
      found.push_back(std::move(read->tab));
    }
    std::vector<const ConversationTab*> ptrs;
    for (const auto& t : found) ptrs.push_back(&t);
    if (!ptrs.empty() && post_archive_batch(panel, ptrs, false)) posted = ptrs.size();
  });
  return posted;
}

// Returns nothing when the service isn't ready, the bound passes or the search fails; an empty
// list means that the search ran and found no entry.
std::optional<std::vector<PlaybookBullet>> recall_playbook(MemoryService& service, std::string_view query,
                                                           std::chrono::milliseconds bound) {
  if (!service.ready || !service.store) return std::nullopt;
  EntryScopeFilter filter = memory_scope_snapshot(service);
  // The search runs on a helper thread: when the store or the embedding
  // model is busy (the worker archiving, a model loading), the request goes
  // without recalled entries instead of the window waiting.
  auto result = std::make_shared<std::promise<Result<std::vector<EntryHit>>>>();
  auto future = result->get_future();
  spawn_thread("kelvra-recall", [store = service.store, q = std::string(query), filter, result] {
    auto vec = embed_text(q);
    result->set_value(store->search_entries(vec, filter, 5));
  }).detach();
  if (future.wait_for(bound) != std::future_status::ready) return std::nullopt;
  auto hits = future.get();
  if (!hits) return std::nullopt;
  std::vector<PlaybookBullet> out;
  for (auto& h : *hits) out.push_back(std::move(h.first));
  return out;
}

// Nothing is sorted here, so the order promised by the heading must come from the caller. No
// entries give an empty text, without heading or disclaimer.
std::string format_playbook_section(const std::vector<PlaybookBullet>& entries) {
  if (entries.empty()) return {};
  std::string out = "## 已沉淀的经验策略（按相关性排序）\n";
  for (const auto& e : entries)
    out += fmt::format("- [{}] {}（有效 {} 次 / 无效 {} 次）\n", e.section, e.content, e.helpful_count, e.harmful_count);
  out += kPlaybookDisclaimer;
  out += "\n";
  return out;
}

// No result and an empty result are treated alike, so the request gets no section. The ids follow
// the order of the lines in it.
std::optional<PlaybookRecall> recall_for_request(MemoryService& service, std::string_view query) {
  auto entries = recall_playbook(service, query);
  if (!entries || entries->empty()) return std::nullopt;
  PlaybookRecall r;
  r.section = format_playbook_section(*entries);
  for (const auto& e : *entries) r.ids.push_back(e.id);
  return r;
}

// The switches are copied first and their lock is released before the scope lock is taken, so the
// two are not held together.
EntryScopeFilter memory_scope_snapshot(const MemoryService& service) {
  bool global = true, project = true;
  {
    std::shared_lock lock(service.shared->switches_lock);
    global = service.shared->global_enabled;
    project = service.shared->project_enabled;
  }
  std::string hash = memory_workspace_hash(service);
  std::optional<std::string> ws;
  // The project scope needs both its switch and a workspace hash; without a workspace only the
  // global switch counts.
  if (project && !hash.empty()) ws = hash;
  return EntryScopeFilter::visible(global, ws);
}

// One exclusive lock covers both writes, so a reader can't see one new and one old switch.
void set_memory_switches(MemoryService& service, bool global, bool project) {
  std::unique_lock lock(service.shared->switches_lock);
  service.shared->global_enabled = global;
  service.shared->project_enabled = project;
}

std::string memory_workspace_hash(const MemoryService& service) {
  std::shared_lock lock(service.shared->scope_lock);
  return service.shared->workspace_hash;
}

// An empty key leaves the present client in place.
void replace_ai_client(MemoryService& service, const AiSettings& settings, ClientTestSettings test) {
  if (settings.api_key.empty()) return;
  // Built before locking, so users of the client wait only for the move.
  AiClient client = build_ai_client(settings, std::move(test));
  std::lock_guard lock(service.shared->client_lock);
  service.shared->client = std::move(client);
}

}  // namespace kelvra
