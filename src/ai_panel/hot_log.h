#pragma once
// The change tracker and the per-conversation hot logs. Each save compares
// the open conversations with the copies kept at the previous save, turns
// the differences into events and appends them, one JSON object per line,
// to "{id}.log" in the hot folder, so a conversation can be rebuilt after a
// crash. All of it runs on the window's thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai_panel/ai_panel.h"
#include "base/error.h"

namespace kelvra {

namespace hot_event {
struct NewMessage {
  std::string conv_id;
  std::uint64_t msg_index = 0;
  ChatMessage message;
  std::uint64_t timestamp = 0;
};
struct MetaChanged {
  std::string conv_id;
  std::optional<std::string> title;
  std::optional<ConversationMode> mode;
  std::uint64_t updated_at = 0;
};
struct ConversationCreated {
  std::string conv_id;
  std::string title;
  std::uint64_t created_at = 0;
  ConversationMode mode = ConversationMode::Agent;
};
struct ConversationClosed {
  std::string conv_id;
  std::uint64_t closed_at = 0;
};
}  // namespace hot_event

using HotLogEvent = std::variant<hot_event::NewMessage, hot_event::MetaChanged, hot_event::ConversationCreated,
                                 hot_event::ConversationClosed>;

// One compact JSON object, keys in the line format's order, no line feed.
// Never throws; ill-formed UTF-8 in a text is replaced.
std::string encode_hot_log_event(const HotLogEvent& event);
// The "message" object of an event.
std::string encode_chat_message(const ChatMessage& message);

// What the previous save saw of one conversation.
struct SnapshotEntry {
  std::string id;
  std::string title;
  ConversationMode mode = ConversationMode::Agent;
  MessageList messages;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
};

struct HotDataStore {
  std::filesystem::path folder;
  std::vector<SnapshotEntry> snapshot;
  std::set<std::string> changed_ids;
  // Texts masked in every line before it is written (the API keys).
  std::vector<std::string> secrets;
  // Conversations whose log could not be written, reported once each.
  std::set<std::string> failed_ids;
  // Conversations whose log must start again: the last write failed, or the
  // log was removed. The next save writes them whole in place of the file.
  std::set<std::string> rewrite_ids;

  std::uint64_t last_save_at() const;
  void set_last_save_at(std::uint64_t t);

 private:
  mutable std::mutex save_time_lock_;
  std::uint64_t last_save_at_ = 0;
};

// Creates the folder (0700, ours); error "无法创建热数据目录: {}".
Result<std::shared_ptr<HotDataStore>> open_hot_data_store(const std::filesystem::path& folder);

// A conversation id that can name a file: letters, digits, '-', '_' and
// '.', not "." or "..". Other ids get no log.
bool is_plain_conversation_id(std::string_view id);
std::filesystem::path hot_log_path(const HotDataStore& store, std::string_view conv_id);

// One save over the conversations in tab order; returns the events written.
// New lines are appended; a conversation seen for the first time, one whose
// list got shorter, or one whose log must start again is written whole in
// place of its file, so reading the log back always gives the conversation
// as this save saw it.
std::vector<HotLogEvent> append_hot_log(HotDataStore& store, const std::vector<ConversationTab>& conversations);

// The conversation is stored in the long-term memory, so its log is no longer
// needed to rebuild it. An open conversation's log starts again with what the
// last save saw (it stays complete and short); any other log is removed, and
// should the conversation be saved again, that save writes it whole.
void restart_hot_log(HotDataStore& store, const std::string& conv_id, bool still_open);

// Syncs the live state into the active tab, then saves when there is a store.
void save_hot_log(AiPanel& panel);

// The API keys of the model profiles, added to those masked in every line
// written from now on.
void register_hot_log_secrets(AiPanel& panel, const std::vector<AiModelProfile>& profiles);

struct HotLogReadout {
  ConversationTab tab;
  std::size_t skipped_lines = 0;  // unparsable or without their line feed
};

// Rebuilds a conversation from its log: lines up to the first zero byte;
// a later NewMessage for an index replaces the earlier one.
Result<HotLogReadout> read_hot_log(const std::filesystem::path& path);
HotLogReadout read_hot_log_text(std::string_view text, std::string fallback_id);

}  // namespace kelvra
