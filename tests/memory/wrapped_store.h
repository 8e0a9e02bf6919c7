/*
 * Wraps a MemoryStore so that a test can count, delay, observe or fail chosen calls while the data
 * still goes to the real store. A test sets the public fields, hands the wrapper to the code under
 * test and reads the counters afterwards. Calls without a field of their own go straight through,
 * and with the fields left at their defaults the wrapper changes no result.
 */
#pragma once
// A store that passes everything to a real one, failing or slowing the
// writes a test names.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "memory/kelvra_db_store.h"

namespace kelvra::test {

class WrappedStore final : public MemoryStore {
 public:
  // The inner store must not be null, since forwarded calls use it without a check.
  explicit WrappedStore(std::shared_ptr<MemoryStore> inner) : inner_(std::move(inner)) {}

  // A plain set with no lock, unlike the atomic fields: fill it before other threads start
  // writing.
  std::set<std::string> fail_conversations;     // put_conversation fails for these ids
  std::atomic<int> put_delay_ms{0};             // each put_conversation sleeps this long
  // Counts attempts, including those made to fail.
  std::atomic<int> put_conversation_calls{0};
  // Runs before put_entry reaches the inner store. Returning an error stops the write and becomes
  // its result; returning success lets it go on. Left empty, it has no effect.
  std::function<Result<void>(const PlaybookBullet&)> on_put_entry;
  std::atomic<int> compact_calls{0};
  // Counts how often compaction_due is asked, whatever the answer.
  std::atomic<int> due_calls{0};
  std::function<void()> on_compact;                // runs before each compaction
  std::function<void(std::string_view)> on_load_messages;  // runs before each message read

  Result<void> put_conversation(const Conversation& c) override {
    // Counted before the sleep, so a test can see that a write has begun while it is still held
    // up.
    ++put_conversation_calls;
    if (int d = put_delay_ms.load()) std::this_thread::sleep_for(std::chrono::milliseconds(d));
    // Checked after the delay, so a failing write is slow too, and before forwarding, so the inner
    // store never sees it. The text says that writing failed because the disk is full.
    if (fail_conversations.contains(c.id)) return std::unexpected(Error("写入失败: 磁盘已满"));
    return inner_->put_conversation(c);
  }
  Result<std::vector<Conversation>> list_conversations(std::size_t limit) override {
    return inner_->list_conversations(limit);
  }
  Result<void> remove_conversation(std::string_view id) override { return inner_->remove_conversation(id); }
  Result<void> rename_conversation(std::string_view id, std::string_view title) override {
    return inner_->rename_conversation(id, title);
  }
  Result<std::uint64_t> delete_all_conversations() override { return inner_->delete_all_conversations(); }
  Result<std::uint64_t> delete_global_conversations() override { return inner_->delete_global_conversations(); }
  Result<void> put_message(const StoredMessage& m) override { return inner_->put_message(m); }
  Result<std::vector<StoredMessage>> load_messages(std::string_view id) override {
    // Runs on the calling thread, so a hook that blocks holds the read back, and whatever it
    // changes in the store is in place before the messages are loaded.
    if (on_load_messages) on_load_messages(id);
    return inner_->load_messages(id);
  }
  Result<void> put_entry(const PlaybookBullet& e) override {
    if (on_put_entry)
      if (auto r = on_put_entry(e); !r) return r;
    return inner_->put_entry(e);
  }
  Result<void> entry_feedback(std::string_view id, bool helpful) override { return inner_->entry_feedback(id, helpful); }
  Result<std::vector<PlaybookBullet>> list_entries(std::optional<std::string_view> s) override {
    return inner_->list_entries(s);
  }
  Result<std::vector<PlaybookBullet>> list_entries_filtered(std::optional<std::string_view> s,
                                                            const EntryScopeFilter& f) override {
    return inner_->list_entries_filtered(s, f);
  }
  Result<std::uint64_t> delete_entries(const EntryScopeFilter& f) override { return inner_->delete_entries(f); }
  Result<std::vector<MessageHit>> search_messages(std::span<const float> q, std::optional<std::string_view> c,
                                                  std::size_t k) override {
    return inner_->search_messages(q, c, k);
  }
  Result<std::vector<EntryHit>> search_entries(std::span<const float> q, const EntryScopeFilter& f,
                                               std::size_t k) override {
    return inner_->search_entries(q, f, k);
  }
  Result<void> flush() override { return inner_->flush(); }
  // The count rises before the hook runs, so the hook already sees its own compaction included. An
  // error from the inner store is returned unchanged.
  Result<void> compact() override {
    ++compact_calls;
    if (on_compact) on_compact();
    return inner_->compact();
  }
  bool compaction_due() override {
    ++due_calls;
    return inner_->compaction_due();
  }
  Result<std::vector<MessageHit>> search_messages_hybrid(std::string_view t, std::span<const float> q,
                                                         std::optional<std::string_view> c, std::size_t k) override {
    return inner_->search_messages_hybrid(t, q, c, k);
  }
  Result<std::vector<Conversation>> search_conversations(std::string_view q, std::optional<std::string_view> h,
                                                         std::size_t l) override {
    return inner_->search_conversations(q, h, l);
  }
  // Does not go through on_put_entry: a test that fails put_entry still lets updates of entries
  // pass.
  Result<void> update_entry(const PlaybookBullet& e) override { return inner_->update_entry(e); }
  Result<void> delete_entry(std::string_view id) override { return inner_->delete_entry(id); }
  Result<std::vector<std::string>> prune_entries(const PruneParams& p) override { return inner_->prune_entries(p); }
  Result<std::vector<PruneLogEntry>> list_prune_log(std::size_t l) override { return inner_->list_prune_log(l); }

 private:
  // Shared, so a test can keep its own pointer and check what really arrived in the store.
  std::shared_ptr<MemoryStore> inner_;
};

}  // namespace kelvra::test
