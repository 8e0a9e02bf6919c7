/*
 * Turns the memory records into JSON text for the store and back again. Each serializer first
 * refuses text that is not UTF-8, then writes its fields by name in a fixed order. Each record
 * parser hands a field table, a matching table of required flags and a visitor to the shared
 * read_payload, which fills a fresh record and returns it only if every step succeeded. Playbook
 * suggestions arrive as a JSON array and go through the same field reader, one item at a time. The
 * last part makes identifiers from a prefix, the clock and a process-wide counter, and reads the
 * clock without letting times before the epoch wrap around.
 */
#include "memory/memory_records.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <span>

#include "base/clock.h"
#include "base/json.h"
#include "base/text.h"

namespace kelvra {

namespace {

using json::Value;
using FieldVisit = std::function<Result<void>(std::size_t, const Value&)>;

// Texts are written byte for byte; one that is not UTF-8 would make the
// payload unreadable, and the record would silently vanish at the next read.
Result<void> check_texts(std::initializer_list<std::string_view> texts) {
  // The first bad text ends the check, and the error does not tell which of the texts it was.
  for (auto t : texts)
    if (!utf8_valid(t)) return std::unexpected(Error("序列化失败: 文本不是有效的 UTF-8"));
  return {};
}

// The caller has just written the key, so the array lands as that key's value. An empty vector
// gives an empty array, not null.
void write_embedding(json::Writer& w, const std::vector<float>& v) {
  w.begin_array();
  for (float f : v) w.f32(f);
  w.end_array();
}

// Reads a payload as a record of the given fields; `required` lists which
// must be present (object or array form).
Result<void> read_fields(const Value& doc, std::string_view type, std::span<const std::string_view> fields,
                         std::span<const bool> required, const FieldVisit& visit) {
  // A malformed field is reported before a missing one, because absence is looked at only after
  // read_record has succeeded.
  std::vector<bool> seen;
  if (auto r = json::read_record(doc, type, fields, visit, &seen); !r) return r;
  // `required` is indexed with positions from `fields`, so it must be at least as long. When
  // several required fields are absent, the error names the first in table order.
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (required[i] && !seen[i]) return std::unexpected(json::missing_field(doc, fields[i]));
  return {};
}

// The visitor gets the record under construction and a field's position in `fields`. Since the
// record starts value-initialised, an optional field that is absent keeps its default. A failure
// midway drops the half-filled record, so visitors need not undo anything.
template <class T>
Result<T> read_payload(std::string_view payload, std::string_view type, std::span<const std::string_view> fields,
                       std::span<const bool> required,
                       const std::function<Result<void>(T&, std::size_t, const Value&)>& visit) {
  auto doc = json::parse(payload);
  if (!doc) return std::unexpected(doc.error());
  T out{};
  auto r = read_fields(*doc, type, fields, required, [&](std::size_t i, const Value& v) { return visit(out, i, v); });
  if (!r) return std::unexpected(r.error());
  return out;
}

// Overload resolution prefers this plain function to the template below for std::string, which is
// why the visitors can call read_into for texts and numbers alike. `out` changes only on success.
Result<void> read_into(std::string& out, const Value& v) {
  auto s = json::read_string(v);
  if (!s) return std::unexpected(s.error());
  out = std::move(*s);
  return {};
}

// The limit passed to read_uint is what keeps the cast from cutting off high bits: for a 32-bit
// field it is 4294967295, with "u32" as the type label. A type of any size other than four bytes
// is labelled "u64".
template <class U>
Result<void> read_into(U& out, const Value& v) {
  auto n = json::read_uint(v, std::numeric_limits<U>::max(), sizeof(U) == 4 ? "u32" : "u64");
  if (!n) return std::unexpected(n.error());
  out = static_cast<U>(*n);
  return {};
}

// Null means no embedding, while an empty array gives an embedding that is present but has no
// elements. `out` is replaced only once every element has been read.
Result<void> read_embedding(std::optional<std::vector<float>>& out, const Value& v) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (v.type != json::Type::Array) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<float> floats;
  floats.reserve(v.items.size());
  for (const auto& item : v.items) {
    // The writer puts null where an element was not finite; read it back as such.
    if (item.is_null()) {
      // The slot is kept so that later elements do not shift: [0.5,null,1] becomes three floats
      // with NaN in the middle.
      floats.push_back(std::numeric_limits<float>::quiet_NaN());
      continue;
    }
    auto f = json::read_f32(item);
    if (!f) return std::unexpected(f.error());
    floats.push_back(*f);
  }
  out = std::move(floats);
  return {};
}

// The order is part of the format: read_scope casts the matched index straight to EntryScope, and
// entry_scope_text picks index 1 for Project. Reordering either the texts or the enumerators alone
// would swap the scopes of stored entries.
constexpr std::array<std::string_view, 2> kScopeTexts{"global", "project"};

Result<void> read_scope(EntryScope& out, const Value& v) {
  auto i = json::read_unit_variant(v, kScopeTexts);
  if (!i) return std::unexpected(i.error());
  out = static_cast<EntryScope>(*i);
  return {};
}

// Shared by every kind of identifier and by all threads. It starts again at 0 in each process, so
// the number alone does not tell apart ids from different runs; the time in the id does that.
std::atomic<std::uint64_t> g_id_sequence{0};

// With prefix "b", time 1700000000000 and sequence 5 the id is "b-1700000000000-5". Two ids made
// within the same millisecond still differ in their last part.
std::string make_id(std::string_view prefix) {
  const std::uint64_t seq = next_memory_id_sequence();
  return std::string(prefix) + "-" + std::to_string(unix_millis_now()) + "-" + std::to_string(seq);
}

}  // namespace

// ---- Conversation -------------------------------------------------------------

Result<std::string> serialize_conversation(const Conversation& c) {
  // Every string field written below has to be in this list, so a new one must be added here too.
  // The integer fields need no check.
  if (auto r = check_texts({c.id, c.title, c.workspace_hash, c.mode}); !r) return std::unexpected(r.error());
  json::Writer w(false);
  w.begin_object();
  w.key("id").string(c.id);
  w.key("title").string(c.title);
  w.key("workspace_hash").string(c.workspace_hash);
  w.key("mode").string(c.mode);
  w.key("created_at").uint(c.created_at);
  w.key("updated_at").uint(c.updated_at);
  w.key("message_count").uint(c.message_count);
  w.end_object();
  return w.take();
}

// The case numbers in the visitor are positions in kFields, so the table, the flags and the switch
// must change together. The default case stands for the last position, 6; a field appended without
// its own case would overwrite message_count.
Result<Conversation> parse_conversation(std::string_view payload) {
  static constexpr std::array<std::string_view, 7> kFields{"id",         "title",      "workspace_hash", "mode",
                                                           "created_at", "updated_at", "message_count"};
  // No field has a fallback: a payload lacking even one of the seven is an error.
  static constexpr std::array<bool, 7> kRequired{true, true, true, true, true, true, true};
  return read_payload<Conversation>(payload, "struct Conversation", kFields, kRequired,
                                    [](Conversation& c, std::size_t i, const Value& v) -> Result<void> {
                                      switch (i) {
                                        case 0: return read_into(c.id, v);
                                        case 1: return read_into(c.title, v);
                                        case 2: return read_into(c.workspace_hash, v);
                                        case 3: return read_into(c.mode, v);
                                        case 4: return read_into(c.created_at, v);
                                        case 5: return read_into(c.updated_at, v);
                                        default: return read_into(c.message_count, v);
                                      }
                                    });
}

// ---- StoredMessage ---------------------------------------------------------------

static Result<void> read_answers(std::vector<std::optional<std::string>>& out, const Value& v) {
  // Null for the whole field is an error here, unlike in read_embedding; only single elements may
  // be null.
  if (v.type != json::Type::Array) return std::unexpected(Error("ask_answers: expected a sequence"));
  out.clear();
  for (const Value& item : v.items) {
    if (item.is_null()) {
      // An empty optional holds the place of a null, so the answers after it keep their positions.
      out.emplace_back();
    } else if (item.type == json::Type::String) {
      out.emplace_back(item.string_value);
    } else {
      return std::unexpected(Error("ask_answers: expected a string or null"));
    }
  }
  return {};
}

// The embedding is not written even when the message has one, although the parser accepts it. A
// message that is stored and read back therefore comes without it.
Result<std::string> serialize_stored_message(const StoredMessage& m) {
  if (auto r = check_texts({m.id, m.conv_id, m.role, m.content}); !r) return std::unexpected(r.error());
  json::Writer w(false);
  w.begin_object();
  w.key("id").string(m.id);
  w.key("conv_id").string(m.conv_id);
  w.key("msg_index").uint(m.msg_index);
  w.key("role").string(m.role);
  w.key("content").string(m.content);
  w.key("schema_ver").uint(m.schema_ver);
  w.key("created_at").uint(m.created_at);
  // With no answers the key is left out altogether, which the parser allows. The answers "a" and
  // none are written as ["a",null].
  if (!m.ask_answers.empty()) {
    w.key("ask_answers").begin_array();
    for (const auto& a : m.ask_answers) {
      if (a) {
        // The answers vary in number and may be empty, so they are checked one by one here instead
        // of in the list at the top. Returning now abandons the half-written text, and the caller
        // gets only the error.
        if (auto r = check_texts({*a}); !r) return std::unexpected(r.error());
        w.string(*a);
      } else {
        w.null();
      }
    }
    w.end_array();
  }
  w.end_object();
  return w.take();
}

Result<StoredMessage> parse_stored_message(std::string_view payload) {
  static constexpr std::array<std::string_view, 9> kFields{"id",        "conv_id",    "msg_index",
                                                           "role",      "content",    "embedding",
                                                           "schema_ver", "created_at", "ask_answers"};
  // The two optional positions are 5, the embedding, and 8, the answers.
  static constexpr std::array<bool, 9> kRequired{true, true, true, true, true, false, true, true, false};
  return read_payload<StoredMessage>(payload, "struct StoredMessage", kFields, kRequired,
                                     [](StoredMessage& m, std::size_t i, const Value& v) -> Result<void> {
                                       switch (i) {
                                         case 0: return read_into(m.id, v);
                                         case 1: return read_into(m.conv_id, v);
                                         case 2: return read_into(m.msg_index, v);
                                         case 3: return read_into(m.role, v);
                                         case 4: return read_into(m.content, v);
                                         case 5: return read_embedding(m.embedding, v);
                                         case 6: return read_into(m.schema_ver, v);
                                         case 7: return read_into(m.created_at, v);
                                         default: return read_answers(m.ask_answers, v);
                                       }
                                     });
}

// ---- PlaybookBullet ---------------------------------------------------------------

std::string_view entry_scope_text(EntryScope scope) {
  // Any value other than Project comes out as "global". The view points at static text, so it
  // stays valid after the call.
  return kScopeTexts[scope == EntryScope::Project ? 1 : 0];
}

Result<std::string> serialize_playbook_bullet(const PlaybookBullet& b) {
  if (auto r = check_texts({b.id, b.section, b.content, b.workspace_hash, b.workspace_name}); !r)
    return std::unexpected(r.error());
  json::Writer w(false);
  w.begin_object();
  w.key("id").string(b.id);
  w.key("section").string(b.section);
  w.key("content").string(b.content);
  w.key("helpful_count").uint(b.helpful_count);
  w.key("harmful_count").uint(b.harmful_count);
  w.key("scope").string(entry_scope_text(b.scope));
  w.key("workspace_hash").string(b.workspace_hash);
  w.key("workspace_name").string(b.workspace_name);
  // Without an embedding the key is omitted rather than written as null; the parser reads both as
  // none. A present but empty vector is written as [] and comes back present.
  if (b.embedding) write_embedding(w.key("embedding"), *b.embedding);
  w.key("created_at").uint(b.created_at);
  w.key("updated_at").uint(b.updated_at);
  w.end_object();
  return w.take();
}

Result<PlaybookBullet> parse_playbook_bullet(std::string_view payload) {
  static constexpr std::array<std::string_view, 11> kFields{
      "id",    "section",        "content",        "helpful_count", "harmful_count", "scope",
      "workspace_hash", "workspace_name", "embedding", "created_at", "updated_at"};
  // Scope, workspace hash, workspace name and embedding, positions 5 to 8, may be missing, and the
  // entry then keeps its defaults for them. The serializer writes the first three every time, so
  // storing such an entry again adds them.
  static constexpr std::array<bool, 11> kRequired{true,  true,  true,  true, true, false,
                                                  false, false, false, true, true};
  return read_payload<PlaybookBullet>(payload, "struct PlaybookBullet", kFields, kRequired,
                                      [](PlaybookBullet& b, std::size_t i, const Value& v) -> Result<void> {
                                        switch (i) {
                                          case 0: return read_into(b.id, v);
                                          case 1: return read_into(b.section, v);
                                          case 2: return read_into(b.content, v);
                                          case 3: return read_into(b.helpful_count, v);
                                          case 4: return read_into(b.harmful_count, v);
                                          case 5: return read_scope(b.scope, v);
                                          case 6: return read_into(b.workspace_hash, v);
                                          case 7: return read_into(b.workspace_name, v);
                                          case 8: return read_embedding(b.embedding, v);
                                          case 9: return read_into(b.created_at, v);
                                          default: return read_into(b.updated_at, v);
                                        }
                                      });
}

// ---- PruneLogEntry ------------------------------------------------------------------

Result<std::string> serialize_prune_log_entry(const PruneLogEntry& e) {
  // The reason and the copied content are checked like the ids, since one bad text would spoil the
  // whole log record.
  if (auto r = check_texts({e.id, e.bullet_id, e.content, e.reason}); !r) return std::unexpected(r.error());
  json::Writer w(false);
  w.begin_object();
  w.key("id").string(e.id);
  w.key("bullet_id").string(e.bullet_id);
  w.key("content").string(e.content);
  w.key("helpful_count").uint(e.helpful_count);
  w.key("harmful_count").uint(e.harmful_count);
  w.key("reason").string(e.reason);
  w.key("pruned_at").uint(e.pruned_at);
  w.end_object();
  return w.take();
}

// All seven fields are required, and as in the other parsers the switch follows the positions in
// kFields, with the default case taking pruned_at.
Result<PruneLogEntry> parse_prune_log_entry(std::string_view payload) {
  static constexpr std::array<std::string_view, 7> kFields{"id",            "bullet_id", "content",  "helpful_count",
                                                           "harmful_count", "reason",    "pruned_at"};
  static constexpr std::array<bool, 7> kRequired{true, true, true, true, true, true, true};
  return read_payload<PruneLogEntry>(payload, "struct PruneLogEntry", kFields, kRequired,
                                     [](PruneLogEntry& e, std::size_t i, const Value& v) -> Result<void> {
                                       switch (i) {
                                         case 0: return read_into(e.id, v);
                                         case 1: return read_into(e.bullet_id, v);
                                         case 2: return read_into(e.content, v);
                                         case 3: return read_into(e.helpful_count, v);
                                         case 4: return read_into(e.harmful_count, v);
                                         case 5: return read_into(e.reason, v);
                                         default: return read_into(e.pruned_at, v);
                                       }
                                     });
}

// ---- NewBullet -------------------------------------------------------------------------

Result<std::vector<NewBullet>> parse_new_bullets(std::string_view json_array) {
  // One bad item fails the whole call, and the items already read are dropped with it. An empty
  // array is valid and gives an empty list.
  static constexpr std::array<std::string_view, 3> kFields{"section", "content", "scope"};
  static constexpr std::array<bool, 3> kRequired{true, true, false};
  auto doc = json::parse(json_array);
  if (!doc) return std::unexpected(doc.error());
  if (doc->type != json::Type::Array) return std::unexpected(json::invalid_type(*doc, "a sequence"));
  std::vector<NewBullet> out;
  for (const auto& item : doc->items) {
    NewBullet b;
    auto r = read_fields(item, "struct NewBullet", kFields, kRequired, [&](std::size_t i, const Value& v) -> Result<void> {
      if (i == 0) return read_into(b.section, v);
      if (i == 1) return read_into(b.content, v);
      // A null scope counts the same as an absent one and leaves the optional empty.
      if (v.is_null()) return {};
      // emplace creates the value that read_into then fills. The scope is not matched against
      // kScopeTexts here, so an unknown one is not refused at this point.
      return read_into(b.scope.emplace(), v);
    });
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(b));
  }
  return out;
}

// ---- identifiers and time ---------------------------------------------------------------

std::string stored_message_id(std::string_view conv_id, std::uint32_t msg_index) {
  // Conversation "c1" and index 3 give "c1:3", the same each time, so the id can be rebuilt from
  // its parts. The index is not padded: as text "c1:10" sorts before "c1:2", so ids must not be
  // used for message order.
  return std::string(conv_id) + ":" + std::to_string(msg_index);
}

// Returns the value before the increment, so the first call gives 0. The increment is atomic, and
// threads calling at once get different numbers.
std::uint64_t next_memory_id_sequence() { return g_id_sequence.fetch_add(1); }

std::string new_playbook_bullet_id() { return make_id("b"); }
std::string new_prune_log_id() { return make_id("prune"); }

std::optional<std::uint64_t> unix_seconds_since_epoch() {
  // The cast truncates towards zero, so a clock half a second before the epoch gives 0; the empty
  // result starts at one full second before it.
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(wall_now().time_since_epoch()).count();
  if (s < 0) return std::nullopt;
  return static_cast<std::uint64_t>(s);
}

std::uint64_t unix_millis_now() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall_now().time_since_epoch()).count();
  // A time before the epoch becomes 0 instead of an empty result, so make_id has a number to use
  // in any case. Casting a negative count directly would wrap to a huge value.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace kelvra
