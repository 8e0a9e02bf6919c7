/*
 * Keeps conversations, messages, playbook entries and a prune log as serialized payloads in one
 * embedded database file, and answers listing, vector, keyword and hybrid queries over them. A
 * write serializes a struct and puts it under its kind and key with a meta string and an optional
 * vector; a read looks records up by kind, key, meta or vector and parses the payloads back. One
 * mutex per store guards the database, and record pointers are used while it is held. Stores come
 * from open_kelvra_db_store, which shares one live instance per file through a process-wide
 * registry and opens a file again only after the previous store on it is gone.
 */
#include "memory/kelvra_db_store.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <unordered_map>

#include "base/panic.h"
#include "base/text.h"
#include "core/unicode_text.h"
#include "db/memory_db.h"
#include "platform/os/user_dirs.h"

namespace kelvra {

namespace fs = std::filesystem;

namespace {

// The error code passes through unchanged, so callers can still branch on it; just the message
// gains the prefix. The returned unexpected converts to whatever Result type the calling method
// has.
std::unexpected<Error> wrap(std::string_view prefix, const Error& e) {
  return std::unexpected(Error(std::string(prefix) + e.message, e.code));
}

Result<void> check_dimension(std::size_t given) {
  if (given == kMemoryDimension) return {};
  return fail("向量维度不匹配: 期望 " + std::to_string(kMemoryDimension) + ", 实际 " + std::to_string(given));
}

// A missing embedding passes, since messages and entries may be stored without a vector; a present
// one must have exactly kMemoryDimension values.
Result<void> check_embedding(const std::optional<std::vector<float>>& embedding) {
  return embedding ? check_dimension(embedding->size()) : Result<void>{};
}

// Dividing first detects overflow without performing it: 8 * k is computed normally while k <=
// SIZE_MAX / 8, and above that the result is pinned to SIZE_MAX. The b != 0 test guards the
// division.
std::size_t saturating_mul(std::size_t a, std::size_t b) {
  return b != 0 && a > SIZE_MAX / b ? SIZE_MAX : a * b;
}

template <class T, class Key>
void sort_descending_by(std::vector<T>& v, Key key) {
  // The strict comparison together with a stable sort leaves items with equal keys in the order
  // the database returned them.
  std::stable_sort(v.begin(), v.end(), [&](const T& a, const T& b) { return key(a) > key(b); });
}

template <class T>
void keep_first(std::vector<T>& v, std::size_t n) {
  if (v.size() > n) v.resize(n);
}

// Parses every record, leaving out those that do not parse.
template <class T, class Parse>
std::vector<T> parse_all(const std::vector<const db::DbRecord*>& records, Parse parse) {
  // The result holds parsed copies in record order, so it stays usable after the records
  // themselves are changed or deleted, which delete_entries and prune_entries depend on.
  std::vector<T> out;
  out.reserve(records.size());
  for (const db::DbRecord* r : records)
    if (auto v = parse(r->payload)) out.push_back(std::move(*v));
  return out;
}

// A mutex that remembers a panic that unwound through one of its holders.
// Most operations go on regardless; writes that must not run on top of a
// half-finished change treat it as an invariant breach.
class StoreMutex {
 public:
  // Holds the lock for its lifetime and notices on destruction whether the scope is being left by
  // an exception. It is returned by value from lock() without a copy or move, so exactly one
  // destructor runs per acquisition.
  class Guard {
   public:
    // The current number of exceptions in flight is recorded as a baseline. A guard created inside
    // a destructor during unwinding therefore starts at 1 and does not count that older exception
    // as its own.
    Guard(StoreMutex& m, bool require_unpoisoned)
        : mutex_(m), lock_(m.mutex_), exceptions_(std::uncaught_exceptions()) {
      // The flag is read after lock_ has been acquired, so a holder that was unwinding has already
      // set it.
      if (require_unpoisoned && m.poisoned_) panic("记忆库的互斥锁已因先前的 panic 失效");
    }
    ~Guard() {
      // The destructor body runs before the members are destroyed, so the flag is set while the
      // mutex is still locked and the next holder is certain to see it.
      if (std::uncaught_exceptions() > exceptions_) mutex_.poisoned_ = true;
    }
    Guard(const Guard&) = delete;

   private:
    StoreMutex& mutex_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guard lock() { return Guard(*this, false); }
  Guard lock_unpoisoned() { return Guard(*this, true); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

// 1 - dot product over the common length, without normalising either side.
float dot_score(std::span<const float> a, std::span<const float> b) {
  const std::size_t n = std::min(a.size(), b.size());
  float dot = 0;
  for (std::size_t i = 0; i < n; ++i) dot += a[i] * b[i];
  // Smaller means nearer, as with a distance. For (1, 0) and (0.6, 0.8) the dot product is 0.6 and
  // the result 0.4; for unit vectors the range is 0 to 2, while longer vectors can push it below
  // 0.
  return 1.0f - dot;
}

// The meta string is what records are grouped by: the workspace hash for a conversation, the
// conversation id for a message, the section for a playbook entry. Vectors are stored with
// messages and entries; conversations and prune log records have none.
class KelvraDbStore final : public MemoryStore {
 public:
  explicit KelvraDbStore(db::MemoryDb db) : db_(std::move(db)) {}

  Result<void> put_conversation(const Conversation& c) override {
    // Serializing needs no database access, so it happens before the lock is taken and a failure
    // leaves the store untouched.
    auto payload = serialize_conversation(c);
    if (!payload) return std::unexpected(payload.error());
    auto g = mutex_.lock();
    if (auto r = db::put_record(db_, kKindConversation, c.id, c.workspace_hash, std::move(*payload), std::nullopt); !r)
      return wrap("写入会话失败: ", r.error());
    return {};
  }

  Result<std::vector<Conversation>> list_conversations(std::size_t limit) override {
    auto g = mutex_.lock();
    return list_conversations_locked(limit);
  }

  Result<void> remove_conversation(std::string_view id) override {
    auto g = mutex_.lock();
    // Keys are copied out first because the deletions below change the set of records that the
    // returned pointers refer to.
    std::vector<std::string> keys;
    for (const db::DbRecord* r : db::records_by_meta(db_, kKindMessage, id)) keys.push_back(r->key);
    for (const auto& key : keys)
      if (auto r = db::delete_record(db_, kKindMessage, key); !r) return wrap("删除会话消息失败: ", r.error());
    // The conversation record goes last. If deleting a message fails, the conversation is still
    // listed and the removal can be repeated. An id that does not exist is not an error here, as
    // the boolean result of the deletion is ignored.
    if (auto r = db::delete_record(db_, kKindConversation, id); !r) return wrap("删除会话失败: ", r.error());
    return {};
  }

  Result<void> rename_conversation(std::string_view id, std::string_view title) override {
    auto g = mutex_.lock();
    const db::DbRecord* rec = db::get_record(db_, kKindConversation, id);
    if (!rec) return fail("会话不存在: " + std::string(id));
    auto c = parse_conversation(rec->payload);
    if (!c) return wrap("反序列化失败: ", c.error());
    // Just the title changes. updated_at keeps its value, so a rename does not move the
    // conversation in the newest-first list.
    c->title = std::string(title);
    auto payload = serialize_conversation(*c);
    if (!payload) return std::unexpected(payload.error());
    // The meta is copied before the put, which replaces the very record rec points to.
    const std::string meta = rec->meta;
    if (auto r = db::put_record(db_, kKindConversation, id, meta, std::move(*payload), std::nullopt); !r)
      return wrap("重命名会话失败: ", r.error());
    return {};
  }

  Result<std::uint64_t> delete_all_conversations() override { return delete_conversations(false); }
  Result<std::uint64_t> delete_global_conversations() override { return delete_conversations(true); }

  Result<void> put_message(const StoredMessage& m) override {
    if (auto r = check_embedding(m.embedding); !r) return r;
    auto payload = serialize_stored_message(m);
    if (!payload) return std::unexpected(payload.error());
    // This write refuses to run after an exception has unwound through an earlier holder:
    // lock_unpoisoned panics instead of returning a guard.
    auto g = mutex_.lock_unpoisoned();
    if (auto r = db::put_record(db_, kKindMessage, m.id, m.conv_id, std::move(*payload), m.embedding); !r)
      return wrap("写入消息失败: ", r.error());
    return {};
  }

  Result<std::vector<StoredMessage>> load_messages(std::string_view conv_id) override {
    auto g = mutex_.lock();
    auto out = parse_all<StoredMessage>(db::records_by_meta(db_, kKindMessage, conv_id), parse_stored_message);
    // Messages come back in ascending msg_index, whatever order they were written in; equal
    // indexes keep the database's order.
    std::stable_sort(out.begin(), out.end(),
                     [](const StoredMessage& a, const StoredMessage& b) { return a.msg_index < b.msg_index; });
    return out;
  }

  Result<void> put_entry(const PlaybookBullet& entry) override {
    if (auto r = check_embedding(entry.embedding); !r) return r;
    auto g = mutex_.lock();
    // For an id that is already stored, the creation time and both feedback counters are taken
    // from the stored copy, so an edit cannot reset votes gathered through entry_feedback. A new
    // id keeps the caller's values. If the stored payload does not parse, the method fails and
    // writes nothing.
    PlaybookBullet merged = entry;
    if (const db::DbRecord* rec = db::get_record(db_, kKindPlaybookBullet, entry.id)) {
      auto stored = parse_playbook_bullet(rec->payload);
      if (!stored) return wrap("反序列化失败: ", stored.error());
      merged.created_at = stored->created_at;
      merged.helpful_count = stored->helpful_count;
      merged.harmful_count = stored->harmful_count;
    }
    auto payload = serialize_playbook_bullet(merged);
    if (!payload) return std::unexpected(payload.error());
    if (auto r = db::put_record(db_, kKindPlaybookBullet, entry.id, entry.section, std::move(*payload), entry.embedding);
        !r)
      return wrap("写入条目失败: ", r.error());
    return {};
  }

  Result<void> entry_feedback(std::string_view id, bool helpful) override {
    auto g = mutex_.lock();
    const db::DbRecord* rec = db::get_record(db_, kKindPlaybookBullet, id);
    // Feedback for an unknown id succeeds without effect, unlike delete_entry, which reports a
    // missing entry as an error.
    if (!rec) return {};
    auto entry = parse_playbook_bullet(rec->payload);
    if (!entry) return wrap("反序列化失败: ", entry.error());
    auto& count = helpful ? entry->helpful_count : entry->harmful_count;
    // The counter stops at UINT32_MAX; wrapping to 0 would erase the entry's whole record of
    // votes.
    if (count < UINT32_MAX) ++count;
    if (auto now = unix_seconds_since_epoch()) entry->updated_at = *now;
    auto payload = serialize_playbook_bullet(*entry);
    if (!payload) return std::unexpected(payload.error());
    // A put replaces the vector along with the payload, so the existing one has to be copied and
    // handed back, or the entry would lose its vector and drop out of vector search.
    std::optional<std::vector<float>> vector = rec->vector;
    if (auto r = db::put_record(db_, kKindPlaybookBullet, id, entry->section, std::move(*payload), std::move(vector)); !r)
      return wrap("条目反馈失败: ", r.error());
    return {};
  }

  Result<std::vector<PlaybookBullet>> list_entries(std::optional<std::string_view> section) override {
    return list_entries_filtered(section, EntryScopeFilter::all());
  }

  Result<std::vector<PlaybookBullet>> list_entries_filtered(std::optional<std::string_view> section,
                                                            const EntryScopeFilter& filter) override {
    auto g = mutex_.lock();
    // A given section is matched through the record's meta, so entries of other sections are never
    // parsed; the scope filter needs the parsed entry and is applied afterwards.
    auto records = section ? db::records_by_meta(db_, kKindPlaybookBullet, *section)
                           : db::records_of_kind(db_, kKindPlaybookBullet);
    auto entries = parse_all<PlaybookBullet>(records, parse_playbook_bullet);
    std::erase_if(entries, [&](const PlaybookBullet& b) { return !entry_passes(filter, b); });
    sort_descending_by(entries, [](const PlaybookBullet& b) { return b.updated_at; });
    return entries;
  }

  Result<std::uint64_t> delete_entries(const EntryScopeFilter& filter) override {
    auto g = mutex_.lock();
    std::vector<std::string> keys;
    for (const auto& b : parse_all<PlaybookBullet>(db::records_of_kind(db_, kKindPlaybookBullet), parse_playbook_bullet))
      if (entry_passes(filter, b)) keys.push_back(b.id);
    // The count covers records the database reports as really removed. A failure part way returns
    // the error, and the entries deleted before it stay deleted.
    std::uint64_t deleted = 0;
    for (const auto& key : keys) {
      auto r = db::delete_record(db_, kKindPlaybookBullet, key);
      if (!r) return wrap("删除条目失败: ", r.error());
      if (*r) ++deleted;
    }
    return deleted;
  }

  Result<std::vector<MessageHit>> search_messages(std::span<const float> query, std::optional<std::string_view> conv_id,
                                                  std::size_t k) override {
    if (auto r = check_dimension(query.size()); !r) return std::unexpected(r.error());
    auto g = mutex_.lock();
    std::vector<MessageHit> out;
    for (const auto& hit : db::search_vectors(db_, kKindMessage, query, k, conv_id)) {
      const db::DbRecord* rec = db::get_record(db_, kKindMessage, hit.key);
      // Hits whose record is absent or does not parse are left out, so the answer may hold fewer
      // than k messages. The order is that of the vector search.
      if (!rec) continue;
      if (auto m = parse_stored_message(rec->payload)) out.emplace_back(std::move(*m), hit.distance);
    }
    return out;
  }

  Result<std::vector<EntryHit>> search_entries(std::span<const float> query, const EntryScopeFilter& filter,
                                               std::size_t k) override {
    if (auto r = check_dimension(query.size()); !r) return std::unexpected(r.error());
    std::vector<EntryHit> out;
    if (k == 0) return out;
    auto g = mutex_.lock();
    // A pool of candidates larger than k leaves room for the filter.
    const std::size_t candidates = std::max<std::size_t>(32, saturating_mul(8, k));
    // Only whether the pool holds every entry matters, not how many there are.
    const std::size_t n =
        db::count_of_kind(db_, kKindPlaybookBullet, candidates == SIZE_MAX ? SIZE_MAX : candidates + 1);
    if (n == 0) return out;
    // For k = 10 the pool is max(32, 80) = 80. With 500 entries the search asks for 80; with 60
    // entries n is 60 and it asks for those. The candidates + 1 limit above is skipped at SIZE_MAX
    // because the addition would wrap to 0.
    for (const auto& hit : db::search_vectors(db_, kKindPlaybookBullet, query, std::min(candidates, n))) {
      if (out.size() >= k) break;
      const db::DbRecord* rec = db::get_record(db_, kKindPlaybookBullet, hit.key);
      if (!rec) continue;
      auto entry = parse_playbook_bullet(rec->payload);
      // The filter runs after the vector search, so nearer entries outside the scope use up places
      // in the pool without reaching the answer.
      if (!entry || !entry_passes(filter, *entry)) continue;
      out.emplace_back(std::move(*entry), hit.distance);
    }
    // Both conditions are needed. With 500 entries, k = 10 and 4 results, unseen entries may still
    // pass, so a full pass follows. With 60 entries the pool already covered them all and a second
    // pass would find nothing more.
    if (candidates < n && out.size() < k) {
      // Too few of the nearest passed the filter: score every entry from its
      // vector, then parse them best first until k pass. Parsing is what
      // costs (the payload carries the embedding as text), so only the
      // entries that can still make the answer are parsed.
      out.clear();
      // Scores are paired with record pointers instead of parsed entries to keep this pass cheap.
      // The pointers remain usable because the lock is held and nothing here writes to the
      // database.
      std::vector<std::pair<const db::DbRecord*, float>> scored;
      for (const db::DbRecord* rec : db::records_of_kind(db_, kKindPlaybookBullet))
        if (rec->vector) scored.emplace_back(rec, dot_score(query, *rec->vector));
      std::stable_sort(scored.begin(), scored.end(),
                       [](const auto& a, const auto& b) { return db::distance_less(a.second, b.second); });
      for (const auto& [rec, score] : scored) {
        if (out.size() >= k) break;
        auto entry = parse_playbook_bullet(rec->payload);
        if (!entry || !entry_passes(filter, *entry)) continue;
        out.emplace_back(std::move(*entry), score);
      }
    }
    return out;
  }

  Result<void> flush() override {
    // Records reach the file when they are put; this only waits for the lock.
    auto g = mutex_.lock_unpoisoned();
    return {};
  }

  Result<void> compact() override {
    auto g = mutex_.lock_unpoisoned();
    if (auto r = db::compact_store(db_); !r) return wrap("compaction 失败: ", r.error());
    return {};
  }

  bool compaction_due() override {
    // Even this question panics on a poisoned mutex, as compact and flush do, so compaction is not
    // started on a store whose earlier change was cut short.
    auto g = mutex_.lock_unpoisoned();
    return db::compaction_due(db_);
  }

  Result<std::vector<MessageHit>> search_messages_hybrid(std::string_view text, std::span<const float> query,
                                                         std::optional<std::string_view> conv_id,
                                                         std::size_t k) override {
    if (auto r = check_dimension(query.size()); !r) return std::unexpected(r.error());
    auto g = mutex_.lock();
    // Each of the two rankings contributes up to four times k keys, so a message that is middling
    // in both can still rise into the answer. For k = 5 that is 20 from each. When 4 * k would
    // overflow, k itself is used.
    const std::size_t pool = saturating_mul(4, k) == SIZE_MAX ? k : 4 * k;

    // Fused scores in first-seen order, so equal scores keep a stable order.
    std::vector<std::pair<std::string, float>> fused;
    // Maps a key to its index in fused, so a message found by both rankings adds to one score
    // instead of appearing twice.
    std::unordered_map<std::string, std::size_t> slot;
    // Reciprocal rank fusion, with ranks starting at 1. A message ranked 10 in both lists scores
    // 2/70, about 0.029, and beats one ranked first in a single list with 1/61, about 0.016. Ranks
    // are used because keyword matches have no score comparable with a vector distance.
    auto add = [&](const std::string& key, std::size_t rank) {
      auto [it, fresh] = slot.try_emplace(key, fused.size());
      if (fresh) fused.emplace_back(key, 0.0f);
      fused[it->second].second += 1.0f / (60.0f + static_cast<float>(rank));
    };

    const std::string needle = lowercase_text(text);
    // The length is counted in characters, not bytes, so two Chinese characters are still too
    // short although they take six bytes. Shorter texts skip the keyword ranking and the result
    // rests on the vectors alone.
    if (utf8_char_count(text) >= 3 && !needle.empty()) {
      auto records = conv_id ? db::records_by_meta(db_, kKindMessage, *conv_id) : db::records_of_kind(db_, kKindMessage);
      std::vector<std::pair<std::string, std::string>> keyword;  // (key, content)
      for (const db::DbRecord* rec : records) {
        auto m = parse_stored_message(rec->payload);
        if (m && lowercase_text(m->content).find(needle) != std::string::npos)
          keyword.emplace_back(rec->key, std::move(m->content));
      }
      std::stable_sort(keyword.begin(), keyword.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
      keep_first(keyword, pool);
      for (std::size_t i = 0; i < keyword.size(); ++i) add(keyword[i].first, i + 1);
    }
    const auto vector_hits = db::search_vectors(db_, kKindMessage, query, pool, conv_id);
    for (std::size_t i = 0; i < vector_hits.size(); ++i) add(vector_hits[i].key, i + 1);

    std::stable_sort(fused.begin(), fused.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<MessageHit> out;
    // Here the second value of a hit is the fused score, where larger is better; search_messages
    // puts a distance there, where smaller is nearer. The two must not be compared or sorted
    // alike.
    for (const auto& [key, score] : fused) {
      if (out.size() >= k) break;
      const db::DbRecord* rec = db::get_record(db_, kKindMessage, key);
      if (!rec) continue;
      auto m = parse_stored_message(rec->payload);
      if (!m || (conv_id && m->conv_id != *conv_id)) continue;
      out.emplace_back(std::move(*m), score);
    }
    return out;
  }

  Result<std::vector<Conversation>> search_conversations(std::string_view query,
                                                         std::optional<std::string_view> workspace_hash,
                                                         std::size_t limit) override {
    const std::string q = lowercase_text(query);
    // The lock is taken inside list_conversations, so it must not be held here: std::mutex is not
    // recursive. The search covers the newest 500 conversations, or limit if that is larger, and a
    // match older than those is not found.
    auto listed = list_conversations(std::max<std::size_t>(limit, 500));
    if (!listed) return listed;
    std::vector<Conversation> out;
    for (auto& c : *listed) {
      if (out.size() >= limit) break;
      if (workspace_hash && c.workspace_hash != *workspace_hash) continue;
      // An empty query accepts any title, which turns the search into a newest-first listing of
      // the workspace.
      if (!q.empty() && lowercase_text(c.title).find(q) == std::string::npos) continue;
      out.push_back(std::move(c));
    }
    return out;
  }

  // Same path as put_entry, so an unknown id is inserted rather than rejected, and stored counters
  // win over those passed in.
  Result<void> update_entry(const PlaybookBullet& entry) override { return put_entry(entry); }

  Result<void> delete_entry(std::string_view id) override {
    auto g = mutex_.lock();
    auto r = db::delete_record(db_, kKindPlaybookBullet, id);
    if (!r) return wrap("删除条目失败: ", r.error());
    if (!*r) return fail("条目不存在: " + std::string(id));
    return {};
  }

  Result<std::vector<std::string>> prune_entries(const PruneParams& params) override {
    auto g = mutex_.lock();
    std::vector<std::string> pruned;
    const auto entries =
        parse_all<PlaybookBullet>(db::records_of_kind(db_, kKindPlaybookBullet), parse_playbook_bullet);
    for (const auto& b : entries) {
      // Widened to 64 bits so that the sum below cannot wrap when the counters are near
      // UINT32_MAX.
      const std::uint64_t helpful = b.helpful_count, harmful = b.harmful_count;
      // An entry must meet all three conditions. With min_harmful 3 and min_total 5, harmful 5 and
      // helpful 2 is pruned, while 3 against 3 stays because a tie is not a majority.
      if (!(harmful > helpful && harmful >= params.min_harmful && helpful + harmful >= params.min_total)) continue;
      pruned.push_back(b.id);
      // A dry run returns the same ids a real run would select, but writes no log and deletes
      // nothing.
      if (params.dry_run) continue;
      PruneLogEntry log{new_prune_log_id(),
                        b.id,
                        b.content,
                        helpful,
                        harmful,
                        "harmful(" + std::to_string(harmful) + ") > helpful(" + std::to_string(helpful) + ") 且超过阈值",
                        unix_seconds_since_epoch().value_or(0)};
      auto payload = serialize_prune_log_entry(log);
      if (!payload) return std::unexpected(payload.error());
      // The log record is written before the entry is deleted. A failure in between leaves a
      // logged entry that still exists, never a deleted one without a trace. Entries handled
      // earlier in the loop stay pruned.
      if (auto r = db::put_record(db_, kKindPruneLog, log.id, "", std::move(*payload), std::nullopt); !r)
        return wrap("写剪枝日志失败: ", r.error());
      if (auto r = db::delete_record(db_, kKindPlaybookBullet, b.id); !r) return wrap("删除条目失败: ", r.error());
    }
    return pruned;
  }

  Result<std::vector<PruneLogEntry>> list_prune_log(std::size_t limit) override {
    auto g = mutex_.lock();
    auto out = parse_all<PruneLogEntry>(db::records_of_kind(db_, kKindPruneLog), parse_prune_log_entry);
    // Newest first. Records logged while the clock could not be read carry time 0 and so sort to
    // the end.
    sort_descending_by(out, [](const PruneLogEntry& e) { return e.pruned_at; });
    keep_first(out, limit);
    return out;
  }

 private:
  // The caller must already hold mutex_. Sorting precedes the cut, so limit keeps the most
  // recently updated conversations.
  std::vector<Conversation> list_conversations_locked(std::size_t limit) {
    auto out = parse_all<Conversation>(db::records_of_kind(db_, kKindConversation), parse_conversation);
    sort_descending_by(out, [](const Conversation& c) { return c.updated_at; });
    keep_first(out, limit);
    return out;
  }

  // Each call below takes the lock in turn, so other threads' changes may
  // fall in between; a conversation deleted meanwhile is deleted again harmlessly.
  Result<std::uint64_t> delete_conversations(bool only_global) {
    auto listed = list_conversations(1'000'000);
    if (!listed) return std::unexpected(listed.error());
    // The number returned is how many conversations were chosen from the listing, not how many
    // records were found on deletion. One removed meanwhile by another thread is still counted. An
    // empty workspace hash marks a conversation as global.
    std::uint64_t selected = 0;
    for (const auto& c : *listed) {
      if (only_global && !c.workspace_hash.empty()) continue;
      ++selected;
    }
    for (const auto& c : *listed) {
      if (only_global && !c.workspace_hash.empty()) continue;
      if (auto r = remove_conversation(c.id); !r) return std::unexpected(r.error());
    }
    return selected;
  }

  // Guards db_ and any record pointer obtained from it. Methods that call another locking method,
  // such as delete_conversations, must not hold it themselves, or they would deadlock.
  StoreMutex mutex_;
  db::MemoryDb db_;
};

// ---- one store per file and process ----------------------------------------------

struct Registry {
  std::mutex mutex;
  std::condition_variable closed;
  // Weak references let a store close when its last user drops it. An expired one means that the
  // store's deleter has not finished yet, since the deleter erases the element itself.
  std::map<fs::path, std::weak_ptr<MemoryStore>> open;
};

Registry& registry() {
  static auto* r = new Registry;  // outlives every store, whatever the exit order
  return *r;
}

}  // namespace

bool entry_passes(const EntryScopeFilter& filter, const PlaybookBullet& entry) {
  // A project entry with an empty workspace hash counts as global, so it follows include_global
  // and matches an exact filter for the global scope.
  const bool project = entry.scope == EntryScope::Project && !entry.workspace_hash.empty();
  if (std::holds_alternative<EntryScopeFilter::All>(filter.value)) return true;
  if (const auto* v = std::get_if<EntryScopeFilter::Visible>(&filter.value)) {
    if (!project) return v->include_global;
    // Project entries are visible solely from their own workspace; a filter with no hash or an
    // empty one sees none of them.
    return v->workspace_hash && !v->workspace_hash->empty() && *v->workspace_hash == entry.workspace_hash;
  }
  const auto& e = std::get<EntryScopeFilter::Exact>(filter.value);
  if (e.scope == EntryScope::Global) return !project;
  return project && e.workspace_hash == entry.workspace_hash;
}

std::string lowercase_text(std::string_view text) { return unicode_to_lower(text); }

fs::path memory_data_dir() { return platform::os::product_config_dir() / "conversations"; }

Result<std::shared_ptr<MemoryStore>> open_kelvra_db_store(const fs::path& data_folder) {
  if (auto r = platform::os::ensure_private_dir(data_folder); !r) return wrap("无法创建温数据目录: ", r.error());
  const fs::path file = data_folder / db::kStoreFileName;
  std::error_code ec;
  // Resolving the path makes different spellings of one file share a key, and the weak form also
  // works before the file exists. If it fails, the absolute path stands in.
  fs::path key = fs::weakly_canonical(file, ec);
  if (ec) key = fs::absolute(file);

  Registry& reg = registry();
  std::unique_lock lock(reg.mutex);
  for (;;) {
    auto it = reg.open.find(key);
    if (it == reg.open.end()) break;
    if (auto alive = it->second.lock()) return alive;
    // The last holder is closing it right now; its lock on the file goes
    // when it is gone.
    reg.closed.wait(lock);
  }
  // Opened with the registry mutex held, so two threads cannot both find the key absent and open
  // the same file twice. A failed open leaves no registry element behind.
  auto db = db::open_memory_db(file, kMemoryDimension);
  if (!db) return std::unexpected(db.error());
  std::shared_ptr<MemoryStore> store(new KelvraDbStore(std::move(*db)), [key](KelvraDbStore* s) {
    Registry& r = registry();
    std::lock_guard g(r.mutex);
    // The store is destroyed before its key is erased, all under the registry mutex. Erasing first
    // would let another thread open the file while this store still had it open.
    delete s;
    r.open.erase(key);
    r.closed.notify_all();
  });
  reg.open.emplace(key, store);
  return store;
}

}  // namespace kelvra
