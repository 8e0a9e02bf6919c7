#pragma once
// The records of the long-term memory and their JSON payloads: stored
// conversations, their messages, playbook entries and the prune log, plus the
// reflector's answer item. Payloads are compact JSON objects with keys in
// declaration order; readers accept any member order, skip unknown keys,
// reject a key given twice, and also take the field-order array form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelvra {

struct Conversation {
  std::string id;
  std::string title;
  std::string workspace_hash;  // empty outside a workspace
  std::string mode;            // "Ask" or "Agent"
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  std::uint32_t message_count = 0;
  bool operator==(const Conversation&) const = default;
};

inline constexpr std::uint32_t kStoredMessageSchema = 1;

struct StoredMessage {
  std::string id;  // conversation id, ":" and the message index
  std::string conv_id;
  std::uint32_t msg_index = 0;
  std::string role;  // "user", "assistant", "system", "tool", "pending_confirmation"
  std::string content;
  std::optional<std::vector<float>> embedding;  // kept in the record's vector, never in the JSON
  std::uint32_t schema_ver = kStoredMessageSchema;
  std::uint64_t created_at = 0;
  // Answers to the message's questions, indexed like them; an optional key
  // of the payload, left out when empty.
  std::vector<std::optional<std::string>> ask_answers;
  bool operator==(const StoredMessage&) const = default;
};

enum class EntryScope : std::uint8_t { Global = 0, Project = 1 };

struct PlaybookBullet {
  std::string id;
  std::string section;
  std::string content;
  std::uint32_t helpful_count = 0;
  std::uint32_t harmful_count = 0;
  EntryScope scope = EntryScope::Global;
  std::string workspace_hash;
  std::string workspace_name;
  std::optional<std::vector<float>> embedding;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  bool operator==(const PlaybookBullet&) const = default;
};

struct PruneLogEntry {
  std::string id;
  std::string bullet_id;
  std::string content;
  std::uint64_t helpful_count = 0;
  std::uint64_t harmful_count = 0;
  std::string reason;
  std::uint64_t pruned_at = 0;
  bool operator==(const PruneLogEntry&) const = default;
};

// One item of the reflector's model answer; parsed, never stored.
struct NewBullet {
  std::string section;
  std::string content;
  std::optional<std::string> scope;
  bool operator==(const NewBullet&) const = default;
};

// Serialising fails ("序列化失败: {}") only for a text that is not UTF-8,
// which no reader could take back.
Result<std::string> serialize_conversation(const Conversation& c);
Result<std::string> serialize_stored_message(const StoredMessage& m);
Result<std::string> serialize_playbook_bullet(const PlaybookBullet& b);
Result<std::string> serialize_prune_log_entry(const PruneLogEntry& e);

// Errors carry the JSON reader's own text; callers wrap it.
Result<Conversation> parse_conversation(std::string_view payload);
Result<StoredMessage> parse_stored_message(std::string_view payload);
Result<PlaybookBullet> parse_playbook_bullet(std::string_view payload);
Result<PruneLogEntry> parse_prune_log_entry(std::string_view payload);
// A JSON array of items; one bad item fails the whole array.
Result<std::vector<NewBullet>> parse_new_bullets(std::string_view json_array);

std::string_view entry_scope_text(EntryScope scope);

// Identifiers.
std::string stored_message_id(std::string_view conv_id, std::uint32_t msg_index);
// "b-<unix ms>-<seq>" and "prune-<unix ms>-<seq>", drawing from one
// process-wide sequence so two ids of the same millisecond still differ.
std::string new_playbook_bullet_id();
std::string new_prune_log_id();
std::uint64_t next_memory_id_sequence();

// Current Unix time from the program's clock: seconds (none for a clock
// before 1970) and milliseconds (0 then).
std::optional<std::uint64_t> unix_seconds_since_epoch();
std::uint64_t unix_millis_now();

}  // namespace kelvra
