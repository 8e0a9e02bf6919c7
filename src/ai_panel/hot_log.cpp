/*
 * Keeps a log of JSON lines for each conversation and rebuilds a conversation from such a log. A
 * save compares the tabs with the store's snapshot, turns the differences into events, and appends
 * them to the conversation's file or replaces the file with a full set. The snapshot moves forward
 * before the write, so a failed write puts the id in rewrite_ids and the next save writes that
 * conversation whole. Secrets have to be registered before a save for its lines to be masked.
 * Reading replays the lines in order onto a tab and counts those it cannot use.
 */
#include "ai_panel/hot_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <span>

#include <fmt/format.h>

#include "ai/redact.h"
#include "ai_panel/text_cut.h"
#include "base/json.h"
#include "base/log.h"
#include "platform/os/atomic_file.h"
#include "platform/os/user_dirs.h"

namespace kelvra {

namespace {

constexpr const char* kTarget = "kelvra_ai_panel::hot_log";

// These words are the file format: parse_role must accept each of them, or the messages with that
// role are skipped on reading.
std::string_view role_name(MessageRole r) {
  switch (r) {
    case MessageRole::User: return "user";
    case MessageRole::Assistant: return "assistant";
    case MessageRole::System: return "system";
    case MessageRole::Tool: return "tool";
    case MessageRole::PendingConfirmation: return "pendingconfirmation";
  }
  return "assistant";
}

std::string_view mode_name(ConversationMode m) { return m == ConversationMode::Ask ? "ask" : "agent"; }

// For free text such as titles and message content, which goes through valid_utf8 before it
// reaches the writer; fixed words are written directly.
json::Writer& text(json::Writer& w, std::string_view s) { return w.string(valid_utf8(s)); }

// An absent reasoning or time is written as null, which parse_message reads back as absent. The
// key order does not matter to the reader, which looks keys up by name.
void write_message(json::Writer& w, const ChatMessage& m) {
  w.begin_object();
  w.key("role").string(role_name(m.role));
  text(w.key("content"), m.content);
  w.key("reasoning");
  if (m.reasoning) text(w, *m.reasoning);
  else w.null();
  w.key("reasoning_collapsed").boolean(m.reasoning_collapsed);
  w.key("reasoning_ms");
  if (m.reasoning_ms) w.uint(*m.reasoning_ms);
  else w.null();
  // An unanswered question is written as null rather than left out, so the later answers keep
  // their index.
  w.key("ask_answers").begin_array();
  for (const auto& a : m.ask_answers) {
    if (a) text(w, *a);
    else w.null();
  }
  w.end_array();
  // Left out when empty; the reader takes a missing list as no images.
  if (!m.image_names.empty()) {
    w.key("image_names").begin_array();
    for (const auto& n : m.image_names) text(w, n);
    w.end_array();
  }
  w.end_object();
}

// Equal in everything a line records.
bool same_written(const ChatMessage& a, const ChatMessage& b) {
  // Must compare every field write_message writes. A field missing here could change without a new
  // line being logged, and the rebuilt conversation would hold the old value.
  return a.role == b.role && a.content == b.content && a.reasoning == b.reasoning &&
         a.reasoning_collapsed == b.reasoning_collapsed && a.reasoning_ms == b.reasoning_ms &&
         a.ask_answers == b.ask_answers && a.image_names == b.image_names;
}

// Masks the finished JSON line instead of single fields, so title, content, reasoning and answers
// are covered by one pass for each secret.
std::string masked_line(const HotDataStore& store, std::string line) {
  for (const auto& secret : store.secrets) {
    line = mask_secret(line, secret);
    // The key as it stands inside a JSON string, should it hold escaped characters.
    std::string escaped;
    json::write_string(escaped, secret);
    // Drops the quotes around the encoded string. A key ab"c stands in the line as ab\"c, which a
    // search for the plain key would not find.
    escaped = escaped.substr(1, escaped.size() - 2);
    if (escaped != secret) line = mask_secret(line, escaped);
  }
  return line;
}

// The mode applies when the file is created, and a symbolic link at the path makes the open fail
// instead of being followed. A failure halfway can leave part of a line in the file; write_lines
// answers that by marking the conversation for a rewrite.
Result<void> append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(errno_text(errno), errno);
  // One append write; a short write (disk full) continues where it stopped.
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // Interrupted before any byte was written, so the same range is tried again.
      if (errno == EINTR) continue;
      // Saved first because close may change errno.
      int err = errno;
      ::close(fd);
      return fail(errno_text(err), err);
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a write error only at close, so this counts as a failed append.
  if (::close(fd) != 0) return fail(errno_text(errno), errno);
  return {};
}

// The reference points into the event, which must outlive it. A new event type needs a conv_id
// member for this to compile.
const std::string& event_conv_id(const HotLogEvent& e) {
  return std::visit([](const auto& v) -> const std::string& { return v.conv_id; }, e);
}

}  // namespace

std::string encode_chat_message(const ChatMessage& message) {
  json::Writer w(false);
  write_message(w, message);
  return w.take();
}

// Gives an object with a single member whose key names the event type; apply_line rejects a line
// with any other number of members.
std::string encode_hot_log_event(const HotLogEvent& event) {
  json::Writer w(false);
  w.begin_object();
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, hot_event::NewMessage>) {
          w.key("NewMessage").begin_object();
          text(w.key("conv_id"), e.conv_id);
          w.key("msg_index").uint(e.msg_index);
          w.key("message");
          write_message(w, e.message);
          w.key("timestamp").uint(e.timestamp);
        } else if constexpr (std::is_same_v<T, hot_event::MetaChanged>) {
          w.key("MetaChanged").begin_object();
          text(w.key("conv_id"), e.conv_id);
          w.key("title");
          if (e.title) text(w, *e.title);
          else w.null();
          w.key("mode");
          if (e.mode) w.string(mode_name(*e.mode));
          else w.null();
          w.key("updated_at").uint(e.updated_at);
        } else if constexpr (std::is_same_v<T, hot_event::ConversationCreated>) {
          w.key("ConversationCreated").begin_object();
          text(w.key("conv_id"), e.conv_id);
          text(w.key("title"), e.title);
          w.key("created_at").uint(e.created_at);
          w.key("mode").string(mode_name(e.mode));
        } else {
          // This branch takes whatever type the tests above did not match, so a new event type
          // needs its own branch before it.
          w.key("ConversationClosed").begin_object();
          text(w.key("conv_id"), e.conv_id);
          w.key("closed_at").uint(e.closed_at);
        }
        w.end_object();
      },
      event);
  w.end_object();
  return w.take();
}

// The save time has its own lock, so it can be read from another thread during a save. The other
// store members are used here without that lock.
std::uint64_t HotDataStore::last_save_at() const {
  std::lock_guard l(save_time_lock_);
  return last_save_at_;
}

void HotDataStore::set_last_save_at(std::uint64_t t) {
  std::lock_guard l(save_time_lock_);
  last_save_at_ = t;
}

// Logs already in the folder are not read here. A conversation without a snapshot entry is written
// whole at its first save, which replaces an older log of the same id.
Result<std::shared_ptr<HotDataStore>> open_hot_data_store(const std::filesystem::path& folder) {
  if (auto r = platform::os::ensure_private_dir(folder); !r)
    return fail(fmt::format("无法创建热数据目录: {}", r.error().message), r.error().code);
  // Whole rewrites of a killed process leave their temporary files behind.
  const platform::os::TempNamePattern temps[] = {platform::os::atomic_temp_pattern()};
  platform::os::remove_stale_temp_files(folder, temps);
  auto store = std::make_shared<HotDataStore>();
  store->folder = folder;
  store->set_last_save_at(unix_now_s());
  return store;
}

// The id becomes a file name, so path separators and the two dot names are refused. The cap of 200
// plus ".log" gives 204 bytes, below the 255 that common file systems allow for a name.
bool is_plain_conversation_id(std::string_view id) {
  if (id.empty() || id == "." || id == ".." || id.size() > 200) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.';
    if (!ok) return false;
  }
  return true;
}

// Does not check the id; callers test it with is_plain_conversation_id first.
std::filesystem::path hot_log_path(const HotDataStore& store, std::string_view conv_id) {
  return store.folder / (std::string(conv_id) + ".log");
}

namespace {

// The lines that rebuild a conversation on their own.
void whole_conversation(const std::string& id, const std::string& title, ConversationMode mode,
                        std::uint64_t created_at, const MessageList& msgs, std::uint64_t now,
                        std::vector<HotLogEvent>& out) {
  // The creation line comes first and the indices run from 0 without a gap, as the reader needs.
  // Each message carries the time of this save, so a replay ends with updated_at no earlier than
  // that.
  out.push_back(hot_event::ConversationCreated{id, title, created_at, mode});
  for (std::size_t i = 0; i < msgs.size(); ++i) out.push_back(hot_event::NewMessage{id, i, msgs[i], now});
}

// Writes one conversation's lines: appended, or in place of the whole file.
// A failure makes the next save start the log again.
void write_lines(HotDataStore& store, const std::string& id, std::span<const HotLogEvent> events, bool whole) {
  if (!is_plain_conversation_id(id)) {
    // insert reports true for a new id only, so the warning appears once and not at every save.
    if (store.failed_ids.insert(id).second) KLOG_WARN(kTarget, "会话 id 不能作为文件名，不写热日志", {{"id", id}});
    return;
  }
  std::string lines;
  for (const HotLogEvent& e : events) {
    lines += masked_line(store, encode_hot_log_event(e));
    // The newline completes the line: the reader treats text without one as torn.
    lines += '\n';
  }
  const auto path = hot_log_path(store, id);
  Result<void> r;
  if (whole) {
    platform::os::TempReplaceOptions options;
    // The same permissions append_to_file gives a new log, so a rewrite does not change them.
    options.mode = 0600;
    options.exact_mode = true;
    r = platform::os::replace_through_temp(platform::os::atomic_temp_path(path), path, lines, options);
  } else {
    r = append_to_file(path, lines);
  }
  if (r) {
    // The file matches the snapshot again, so later saves can append.
    store.rewrite_ids.erase(id);
    return;
  }
  // The snapshot already contains the lines that were not written. Appending only later changes
  // would leave a gap in the indices, and the reader refuses messages after a gap.
  store.rewrite_ids.insert(id);
  if (store.failed_ids.insert(id).second)
    KLOG_WARN(kTarget, "写入热日志失败", {{"id", id}, {"error", r.error().message}});
}

}  // namespace

// Works in two passes: the first compares and collects events, the second writes each
// conversation's range in one go. The returned events hold the texts unmasked, since masking is
// applied to the encoded lines only.
std::vector<HotLogEvent> append_hot_log(HotDataStore& store, const std::vector<ConversationTab>& conversations) {
  const std::uint64_t now = unix_now_s();
  // Set before anything is written, so it tells when a save last ran, not that it succeeded.
  store.set_last_save_at(now);
  std::vector<HotLogEvent> events;
  struct Write {
    // Indices instead of spans, because events still grows and may move its storage.
    std::size_t first = 0, end = 0;
    bool whole = false;
  };
  std::vector<Write> writes;
  for (const ConversationTab& conv : conversations) {
    // Its messages are still in the memory store, so comparing the tab's list could look like
    // messages cut away and replace a full log.
    if (conv.unloaded) continue;
    const MessageList& msgs = *conv.messages;
    const std::size_t first = events.size();
    // Set by an earlier failed write or by restart_hot_log; the conversation is then written whole
    // even if nothing changed.
    bool whole = store.rewrite_ids.contains(conv.id);
    auto it = std::find_if(store.snapshot.begin(), store.snapshot.end(),
                           [&](const SnapshotEntry& e) { return e.id == conv.id; });
    if (it == store.snapshot.end()) {
      store.snapshot.push_back(SnapshotEntry{conv.id, conv.title, conv.mode, msgs, conv.created_at, conv.updated_at});
      store.changed_ids.insert(conv.id);
      // A file left under this id would otherwise get a second set of lines appended.
      whole = true;
    } else {
      SnapshotEntry& entry = *it;
      bool changed = false;
      if (msgs.size() < entry.messages.size()) {
        // The lines of the messages cut away would come back on a rebuild.
        entry.messages = msgs;
        changed = true;
        whole = true;
      } else {
        // A message changed since it was written (a finished stream, answers) is written again.
        for (std::size_t i = 0; i < entry.messages.size(); ++i) {
          if (same_written(entry.messages[i], msgs[i])) continue;
          // With three messages written and four now, where the last old one changed, this logs
          // index 2 again and the next loop adds index 3. On replay the first replaces a slot and
          // the second appends.
          events.push_back(hot_event::NewMessage{conv.id, i, msgs[i], now});
          entry.messages[i] = msgs[i];
          changed = true;
        }
        for (std::size_t i = entry.messages.size(); i < msgs.size(); ++i) {
          events.push_back(hot_event::NewMessage{conv.id, i, msgs[i], now});
          entry.messages.push_back(msgs[i]);
          changed = true;
        }
      }
      if (changed) entry.updated_at = conv.updated_at;
      if (entry.title != conv.title || entry.mode != conv.mode) {
        // Carries both title and mode even if one changed; setting the other to the same value on
        // replay does nothing.
        events.push_back(hot_event::MetaChanged{conv.id, conv.title, conv.mode, conv.updated_at});
        entry.title = conv.title;
        entry.mode = conv.mode;
        changed = true;
      }
      // A rewrite forced by rewrite_ids alone does not count as a change.
      if (changed) store.changed_ids.insert(conv.id);
    }
    if (whole) {
      // The full set replaces the single changes collected above. With ten messages and one
      // edited, that one event is dropped and eleven are written: the creation and ten messages.
      events.resize(first);
      whole_conversation(conv.id, conv.title, conv.mode, conv.created_at, msgs, now, events);
    }
    // An unchanged conversation adds no range, so its file is not touched.
    if (events.size() > first) writes.push_back({first, events.size(), whole});
  }
  for (const Write& w : writes)
    write_lines(store, event_conv_id(events[w.first]),
                std::span<const HotLogEvent>(events).subspan(w.first, w.end - w.first), w.whole);
  return events;
}

// An open conversation is written again at once from the snapshot, so edits since the last save
// wait for the next one. Otherwise the file is removed.
void restart_hot_log(HotDataStore& store, const std::string& conv_id, bool still_open) {
  if (!is_plain_conversation_id(conv_id)) return;
  auto it = std::find_if(store.snapshot.begin(), store.snapshot.end(),
                         [&](const SnapshotEntry& e) { return e.id == conv_id; });
  if (still_open && it != store.snapshot.end()) {
    std::vector<HotLogEvent> events;
    whole_conversation(it->id, it->title, it->mode, it->created_at, it->messages, unix_now_s(), events);
    write_lines(store, conv_id, events, true);
    return;
  }
  std::error_code ec;
  const auto path = hot_log_path(store, conv_id);
  // symlink_status looks at the link itself, so a link or a folder at this path is left alone.
  // Errors are ignored.
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) std::filesystem::remove(path, ec);
  // If the conversation is saved again, it starts with a whole log; appending to the removed file
  // would begin in the middle of the messages.
  store.rewrite_ids.insert(conv_id);
}

void save_hot_log(AiPanel& panel) {
  // Must come first: the active conversation's live state has to be in its tab before the tabs are
  // compared.
  sync_active_conversation(panel);
  if (panel.hot_data) append_hot_log(*panel.hot_data, panel.tabs);
}

void register_hot_log_secrets(AiPanel& panel, const std::vector<AiModelProfile>& profiles) {
  if (!panel.hot_data) return;
  // A key taken out of the settings stays masked: texts of this session may hold it.
  auto& secrets = panel.hot_data->secrets;
  // Empty keys are left out, and known ones are not added twice, since masked_line runs over the
  // line for each entry.
  for (const auto& p : profiles)
    if (!p.settings.api_key.empty() &&
        std::find(secrets.begin(), secrets.end(), p.settings.api_key) == secrets.end())
      secrets.push_back(p.settings.api_key);
}

// ---- reading back ----------------------------------------------------------------

namespace {

// An unknown word gives nullopt, which makes the whole message line count as skipped instead of
// guessing a role.
std::optional<MessageRole> parse_role(std::string_view s) {
  if (s == "user") return MessageRole::User;
  if (s == "assistant") return MessageRole::Assistant;
  if (s == "system") return MessageRole::System;
  if (s == "tool") return MessageRole::Tool;
  if (s == "pendingconfirmation") return MessageRole::PendingConfirmation;
  return std::nullopt;
}

// Absent, null and unknown modes all give nullopt. A creation line is then refused, while a
// MetaChanged line keeps the current mode.
std::optional<ConversationMode> parse_mode(const json::Value* v) {
  if (v == nullptr || v->type != json::Type::String) return std::nullopt;
  if (v->string_value == "ask") return ConversationMode::Ask;
  if (v->string_value == "agent") return ConversationMode::Agent;
  return std::nullopt;
}

// The pointer leads into the parsed document and is valid only as long as that is. A value of
// another type counts as absent.
const std::string* str(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  return v != nullptr && v->type == json::Type::String ? &v->string_value : nullptr;
}

// Accepts unsigned integers only; a negative number, a fraction or a quoted number counts as
// absent.
std::optional<std::uint64_t> uint_of(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  if (v == nullptr || v->type != json::Type::UInt) return std::nullopt;
  return v->uint_value;
}

// Role and content are required. The other fields are optional, so a line without them still gives
// a message.
std::optional<ChatMessage> parse_message(const json::Value& v) {
  if (v.type != json::Type::Object) return std::nullopt;
  const std::string* role = str(v, "role");
  const std::string* content = str(v, "content");
  if (role == nullptr || content == nullptr) return std::nullopt;
  auto r = parse_role(*role);
  if (!r) return std::nullopt;
  ChatMessage m = make_message(*r, *content);
  if (const std::string* reasoning = str(v, "reasoning")) m.reasoning = *reasoning;
  if (const json::Value* c = v.find("reasoning_collapsed"); c != nullptr && c->type == json::Type::Bool)
    m.reasoning_collapsed = c->boolean;
  m.reasoning_ms = uint_of(v, "reasoning_ms");
  if (const json::Value* a = v.find("ask_answers"); a != nullptr && a->type == json::Type::Array) {
    for (const auto& item : a->items) {
      // A null or a value of another type still takes up a slot, so the answers after it stay with
      // their questions.
      if (item.type == json::Type::String) m.ask_answers.push_back(item.string_value);
      else m.ask_answers.push_back(std::nullopt);
    }
  }
  if (const json::Value* a = v.find("image_names"); a != nullptr && a->type == json::Type::Array) {
    for (const auto& item : a->items)
      if (item.type == json::Type::String) m.image_names.push_back(item.string_value);
  }
  return m;
}

// Applies one line; false when it does not parse as an event.
bool apply_line(std::string_view line, ConversationTab& tab, bool& created) {
  // The branches for creation and messages check all they need before they change the tab, so a
  // refused line leaves it as it was. The conv_id of later lines is not compared with the tab: the
  // file decides which conversation they belong to.
  auto doc = json::parse(line);
  if (!doc || doc->type != json::Type::Object || doc->members.size() != 1) return false;
  const auto& [name, body] = doc->members.front();
  if (body.type != json::Type::Object) return false;
  if (name == "ConversationCreated") {
    const std::string* id = str(body, "conv_id");
    const std::string* title = str(body, "title");
    auto mode = parse_mode(body.find("mode"));
    if (id == nullptr || title == nullptr || !mode) return false;
    tab.id = *id;
    tab.title = *title;
    tab.mode = *mode;
    tab.created_at = uint_of(body, "created_at").value_or(0);
    // updated_at only ever grows during a replay, so a line with an older time cannot set it back.
    tab.updated_at = std::max(tab.updated_at, tab.created_at);
    created = true;
    return true;
  }
  if (name == "NewMessage") {
    auto index = uint_of(body, "msg_index");
    const json::Value* mv = body.find("message");
    if (!index || mv == nullptr) return false;
    auto m = parse_message(*mv);
    if (!m) return false;
    MessageList& msgs = *tab.messages;
    // With three messages so far, index 2 replaces the last, index 3 appends, and index 5 is
    // refused.
    if (*index < msgs.size()) msgs[*index] = std::move(*m);
    else if (*index == msgs.size()) msgs.push_back(std::move(*m));
    else return false;  // a gap: the line cannot be placed
    tab.updated_at = std::max(tab.updated_at, uint_of(body, "timestamp").value_or(0));
    return true;
  }
  if (name == "MetaChanged") {
    if (const std::string* title = str(body, "title")) tab.title = *title;
    if (auto mode = parse_mode(body.find("mode"))) tab.mode = *mode;
    tab.updated_at = std::max(tab.updated_at, uint_of(body, "updated_at").value_or(0));
    return true;
  }
  // Recognised so that it does not count as skipped, but it changes nothing in the tab.
  if (name == "ConversationClosed") return str(body, "conv_id") != nullptr;
  return false;
}

}  // namespace

// The fallback id and the default title stay until a creation line or, for the title, a
// MetaChanged line replaces them, so a log that lost its first line still gives a tab.
HotLogReadout read_hot_log_text(std::string_view text, std::string fallback_id) {
  HotLogReadout out;
  out.tab.id = std::move(fallback_id);
  out.tab.title = std::string(kNewConversationTitle);
  // A file can end in zero bytes after a power loss. Nothing from the first zero on is parsed: for
  // "a\nb" followed by zeros, line a is applied and b counts as torn.
  if (auto zero = text.find('\0'); zero != std::string_view::npos) text = text.substr(0, zero);
  bool created = false;
  while (!text.empty()) {
    auto lf = text.find('\n');
    if (lf == std::string_view::npos) {  // torn last line
      // Counted even if it would parse, because a finished write ends in a newline.
      ++out.skipped_lines;
      break;
    }
    std::string_view line = text.substr(0, lf);
    text.remove_prefix(lf + 1);
    if (line.empty()) continue;
    if (!apply_line(line, out.tab, created)) ++out.skipped_lines;
  }
  // Without a creation line the start is unknown, so the latest time found stands in for it.
  if (!created) out.tab.created_at = out.tab.updated_at;
  return out;
}

// Fails only if the file cannot be opened; unusable lines are counted and the rest is returned.
// The stem removes just the last extension, so "a.b.log" gives the id "a.b".
Result<HotLogReadout> read_hot_log(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("无法读取热日志: {}", path.string()));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  HotLogReadout out = read_hot_log_text(text, path.stem().string());
  if (out.skipped_lines > 0)
    KLOG_WARN(kTarget, "热日志中有无法读取的行，已跳过",
              {{"path", path.string()}, {"lines", std::to_string(out.skipped_lines)}});
  return out;
}

}  // namespace kelvra
