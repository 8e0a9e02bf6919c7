#pragma once
// The long-term memory as the rest of the program sees it: one interface of
// 23 operations over conversations, their messages, playbook entries and the
// prune log, backed by the record file of db/memory_db.
//
// Each process keeps at most one open store per file: every window asks
// open_kelvra_db_store and gets the same shared store, whose mutex then
// serialises the windows' threads and the memory worker. Another process
// trying the same file is refused by the file's advisory lock.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "memory/memory_records.h"
#include "base/error.h"

namespace kelvra {

// Record kinds of the store file.
inline constexpr std::uint8_t kKindConversation = 1;
inline constexpr std::uint8_t kKindMessage = 2;
inline constexpr std::uint8_t kKindPlaybookBullet = 3;
inline constexpr std::uint8_t kKindPruneLog = 4;

inline constexpr std::size_t kMemoryDimension = 512;

// Which playbook entries an operation sees.
struct EntryScopeFilter {
  struct All {};
  // What a request in the current workspace may use.
  struct Visible {
    bool include_global = false;
    std::optional<std::string> workspace_hash;
  };
  // Exactly one memory: the global one, or one workspace's.
  struct Exact {
    EntryScope scope = EntryScope::Global;
    std::string workspace_hash;
  };
  std::variant<All, Visible, Exact> value;

  static EntryScopeFilter all() { return {All{}}; }
  static EntryScopeFilter visible(bool include_global, std::optional<std::string> workspace_hash) {
    return {Visible{include_global, std::move(workspace_hash)}};
  }
  static EntryScopeFilter exact(EntryScope scope, std::string workspace_hash) {
    return {Exact{scope, std::move(workspace_hash)}};
  }
};

// Whether the filter lets the entry through. A project entry without a
// workspace hash counts as global.
bool entry_passes(const EntryScopeFilter& filter, const PlaybookBullet& entry);

struct PruneParams {
  std::uint64_t min_harmful = 0;
  std::uint64_t min_total = 0;
  bool dry_run = false;
};

using MessageHit = std::pair<StoredMessage, float>;
using EntryHit = std::pair<PlaybookBullet, float>;

class MemoryStore {
 public:
  virtual ~MemoryStore() = default;

  virtual Result<void> put_conversation(const Conversation& conversation) = 0;
  // Most recently updated first.
  virtual Result<std::vector<Conversation>> list_conversations(std::size_t limit) = 0;
  // Deletes the conversation's messages, then the conversation; a missing id is no error.
  virtual Result<void> remove_conversation(std::string_view id) = 0;
  virtual Result<void> rename_conversation(std::string_view id, std::string_view title) = 0;
  virtual Result<std::uint64_t> delete_all_conversations() = 0;
  // Only conversations outside any workspace.
  virtual Result<std::uint64_t> delete_global_conversations() = 0;
  virtual Result<void> put_message(const StoredMessage& message) = 0;
  // Ascending message index.
  virtual Result<std::vector<StoredMessage>> load_messages(std::string_view conv_id) = 0;
  // Storing an entry again keeps its creation time and counts.
  virtual Result<void> put_entry(const PlaybookBullet& entry) = 0;
  virtual Result<void> entry_feedback(std::string_view id, bool helpful) = 0;
  // Most recently updated first.
  virtual Result<std::vector<PlaybookBullet>> list_entries(std::optional<std::string_view> section) = 0;
  virtual Result<std::vector<PlaybookBullet>> list_entries_filtered(std::optional<std::string_view> section,
                                                                    const EntryScopeFilter& filter) = 0;
  virtual Result<std::uint64_t> delete_entries(const EntryScopeFilter& filter) = 0;
  // Nearest messages by cosine distance.
  virtual Result<std::vector<MessageHit>> search_messages(std::span<const float> query,
                                                          std::optional<std::string_view> conv_id,
                                                          std::size_t k) = 0;
  // Nearest entries passing the filter, by cosine distance (or by 1 - dot
  // product when too few candidates pass and every entry is scanned).
  virtual Result<std::vector<EntryHit>> search_entries(std::span<const float> query, const EntryScopeFilter& filter,
                                                       std::size_t k) = 0;
  virtual Result<void> flush() = 0;
  virtual Result<void> compact() = 0;
  // Whether enough of the file is dead for a compaction to be worth its cost.
  virtual bool compaction_due() = 0;
  // Keyword and vector hits fused by reciprocal rank; best first.
  virtual Result<std::vector<MessageHit>> search_messages_hybrid(std::string_view text, std::span<const float> query,
                                                                 std::optional<std::string_view> conv_id,
                                                                 std::size_t k) = 0;
  // Title filter (case-insensitive) over the most recently updated conversations.
  virtual Result<std::vector<Conversation>> search_conversations(std::string_view query,
                                                                 std::optional<std::string_view> workspace_hash,
                                                                 std::size_t limit) = 0;
  virtual Result<void> update_entry(const PlaybookBullet& entry) = 0;
  virtual Result<void> delete_entry(std::string_view id) = 0;
  // Moves entries that proved harmful to the prune log; returns their ids.
  virtual Result<std::vector<std::string>> prune_entries(const PruneParams& params) = 0;
  // Most recently pruned first.
  virtual Result<std::vector<PruneLogEntry>> list_prune_log(std::size_t limit) = 0;
};

// The memory's data folder: "conversations" in the per-user configuration folder.
std::filesystem::path memory_data_dir();

// Opens the store file in the data folder (created private when missing), or
// returns the store this process already has open there. Errors:
// "无法创建温数据目录: {}", "创建数据目录失败: {}", "打开 KelvraDB 失败: {}".
Result<std::shared_ptr<MemoryStore>> open_kelvra_db_store(const std::filesystem::path& data_folder);

// Full Unicode lower-casing, as the text searches compare.
std::string lowercase_text(std::string_view text);

}  // namespace kelvra
