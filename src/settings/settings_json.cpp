/*
 * Turns AppSettings into JSON text and back by walking tables that pair each key with a member
 * pointer. Reading parses the text into a tree of values, then read_record fills a fresh record
 * through read_value, which for a nested section leads to read_record again with that section's
 * table. Writing follows the same tables through write_record. An error at any depth is passed up,
 * and nothing of the half-read record reaches the caller. Profiles are the exception to the
 * tables: their own keys are handled by hand in both directions, beside those of kAiSettings.
 */
#include "settings/settings_json.h"

#include <array>
#include <cstdint>
#include <limits>
#include <tuple>
#include <utility>

#include "base/json.h"
#include "base/text.h"

namespace kelvra {

namespace {

using json::Type;
using json::Value;

// A record's JSON shape: its name in messages, its keys in declared order
// (which is also the array form's order and the write order) and the member
// each key maps to.
template <class Rec, class... Ts>
struct Schema {
  // The count comes from the member pointers, not from the key list, so both lists must be kept at
  // the same length and in the same order.
  static constexpr std::size_t kSize = sizeof...(Ts);
  std::string_view name;
  std::array<std::string_view, kSize> keys;
  std::tuple<Ts Rec::*...> members;
  std::uint32_t required = 0;    // bit i: key i has no default
  std::uint32_t never_written = 0;  // bit i: key i is read but not written
};

// Ts is deduced from the trailing member pointers. A key too many does not compile, but a key too
// few does: the last slots of the array are then left as empty names.
template <class Rec, class... Ts>
constexpr Schema<Rec, Ts...> schema(std::string_view name, std::array<std::string_view, sizeof...(Ts)> keys,
                                    std::uint32_t required, std::uint32_t never_written,
                                    Ts Rec::*... members) {
  return {name, keys, {members...}, required, never_written};
}

// i must stay below 32, the width of the mask. The widest use is a profile, with 3 own keys and 17
// settings keys, so bits 0 to 19.
constexpr std::uint32_t bit(int i) { return std::uint32_t{1} << i; }

// ---- reading values -------------------------------------------------------

// Declared up front so the templates below see every overload.
Result<void> read_value(const Value& v, std::string& out);
Result<void> read_value(const Value& v, bool& out);
Result<void> read_value(const Value& v, float& out);
Result<void> read_value(const Value& v, std::int32_t& out);
Result<void> read_value(const Value& v, std::filesystem::path& out);
Result<void> read_value(const Value& v, UpdatePolicy& out);
Result<void> read_value(const Value& v, SshAuthType& out);
Result<void> read_value(const Value& v, AiSettings& out);
Result<void> read_value(const Value& v, AiModelProfile& out);
Result<void> read_value(const Value& v, AiOpenTabsSnapshot& out);
Result<void> read_value(const Value& v, SshServerConfig& out);
Result<void> read_value(const Value& v, UiSettings& out);
Result<void> read_value(const Value& v, RemoteSettings& out);
Result<void> read_value(const Value& v, AutoSaveSettings& out);
Result<void> read_value(const Value& v, UpdateSettings& out);
Result<void> read_value(const Value& v, AgentSettings& out);
Result<void> read_value(const Value& v, MemorySettings& out);
Result<void> read_value(const Value& v, std::unordered_map<std::string, AiOpenTabsSnapshot>& out);
template <class U>
  requires(std::is_unsigned_v<U> && !std::is_same_v<U, bool>)
Result<void> read_value(const Value& v, U& out);
template <class T>
Result<void> read_value(const Value& v, std::optional<T>& out);
template <class T>
Result<void> read_value(const Value& v, std::vector<T>& out);

// Turns a reader's result into an assignment. On an error out keeps what it had, and only the
// error goes on.
template <class T>
Result<void> take(Result<T> r, T& out) {
  if (!r) return std::unexpected(r.error());
  out = std::move(*r);
  return {};
}

// The document is read with byte escapes so that a path keeps bytes that are
// not UTF-8; every other text must still be UTF-8, as without them.
Result<void> utf8_text(const Value& at, std::string_view text) {
  if (utf8_valid(text)) return {};
  return std::unexpected(json::error_at(at, "lone trailing surrogate in hex escape"));
}

// When the UTF-8 check fails, out already holds the rejected text. That does no harm because the
// record, optional and list readers all read into a local that they drop on an error.
Result<void> read_value(const Value& v, std::string& out) {
  if (auto r = take(json::read_string(v), out); !r) return r;
  return utf8_text(v, out);
}
Result<void> read_value(const Value& v, bool& out) { return take(json::read_bool(v), out); }
Result<void> read_value(const Value& v, float& out) { return take(json::read_f32(v), out); }

template <class U>
  requires(std::is_unsigned_v<U> && !std::is_same_v<U, bool>)
Result<void> read_value(const Value& v, U& out) {
  // The kind name is chosen by width: the 2-byte port is "u16" with a limit of 65535, a 4-byte
  // member "u32", and any other width "u64".
  static constexpr std::string_view kind = sizeof(U) == 2 ? "u16" : sizeof(U) == 4 ? "u32" : "u64";
  auto n = json::read_uint(v, std::numeric_limits<U>::max(), kind);
  if (!n) return std::unexpected(n.error());
  out = static_cast<U>(*n);
  return {};
}

Result<void> read_value(const Value& v, std::int32_t& out) {
  auto n = json::read_int(v, INT32_MIN, INT32_MAX, "i32");
  if (!n) return std::unexpected(n.error());
  out = static_cast<std::int32_t>(*n);
  return {};
}

Result<void> read_value(const Value& v, std::filesystem::path& out) {
  if (v.type != Type::String) return std::unexpected(json::invalid_type(v, "path string"));
  out = v.string_value;
  return {};
}

// A name's position is the value of its enumerator, since both directions cast between index and
// enum. Change these lists and the enums together.
constexpr std::array<std::string_view, 3> kPolicyNames{"auto_install", "notify_only", "disabled"};
constexpr std::array<std::string_view, 4> kAuthNames{"password", "key", "agent", "fallback"};

Result<void> read_value(const Value& v, UpdatePolicy& out) {
  auto i = json::read_unit_variant(v, kPolicyNames);
  if (!i) return std::unexpected(i.error());
  out = static_cast<UpdatePolicy>(*i);
  return {};
}

// "key" gives 1, while "fallback" itself and an unknown word such as "token" both give 3. The
// unknown word is not kept: the next save writes "fallback" in its place.
Result<void> read_value(const Value& v, SshAuthType& out) {
  // Any text that names no other kind reads as the fallback kind.
  auto i = json::read_unit_variant(v, std::span(kAuthNames).first(3), std::size_t{3});
  if (!i) return std::unexpected(i.error());
  out = static_cast<SshAuthType>(*i);
  return {};
}

// An explicit null empties the member, whereas a missing key never gets here and leaves the
// default set by the record's initializer.
template <class T>
Result<void> read_value(const Value& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  if (auto r = read_value(v, value); !r) return r;
  out = std::move(value);
  return {};
}

// The list is built aside and replaces out as a whole, so items are not appended to earlier ones
// and one bad item rejects the entire list.
template <class T>
Result<void> read_value(const Value& v, std::vector<T>& out) {
  if (v.type != Type::Array) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<T> items;
  items.reserve(v.items.size());
  for (const auto& item : v.items) {
    T value{};
    if (auto r = read_value(item, value); !r) return r;
    items.push_back(std::move(value));
  }
  out = std::move(items);
  return {};
}

Result<void> read_value(const Value& v, std::unordered_map<std::string, AiOpenTabsSnapshot>& out) {
  if (v.type != Type::Object) return std::unexpected(json::invalid_type(v, "a map"));
  std::unordered_map<std::string, AiOpenTabsSnapshot> map;
  for (const auto& [key, item] : v.members) {
    // A key has no Value of its own, so the error is placed at the item that belongs to it. The
    // check is needed here because keys do not pass through the string reader.
    if (auto r = utf8_text(item, key); !r) return r;
    AiOpenTabsSnapshot snapshot;
    if (auto r = read_value(item, snapshot); !r) return r;
    map[key] = std::move(snapshot);  // a repeated workspace key: the later one wins
  }
  out = std::move(map);
  return {};
}

// Reads the member a field index names; I walks the schema's members.
template <class Rec, class Tuple, std::size_t... I>
Result<void> read_member(std::size_t index, const Value& v, Rec& rec, const Tuple& members,
                         std::index_sequence<I...>) {
  // Turns a runtime index into a compile-time member. For index 2 the terms for 0 and 1 give
  // false, the term for 2 reads its member and gives true, and || stops there, whether or not the
  // read succeeded. An index beyond the schema reads nothing and returns success.
  Result<void> r;
  (void)((index == I ? (r = read_value(v, rec.*std::get<I>(members)), true) : false) || ...);
  return r;
}

// Required keys that are missing: "missing field" for an object, the
// array-length error for a short array.
template <std::size_t N>
Result<void> check_required(const Value& v, std::string_view name, const std::array<std::string_view, N>& keys,
                            std::uint32_t required, const std::vector<bool>& seen) {
  // Walks the keys in schema order, so the first missing one is the one reported. seen is indexed
  // by key position and needs an entry for every required key.
  for (std::size_t i = 0; i < N; ++i) {
    if (!(required & bit(static_cast<int>(i))) || seen[i]) continue;
    // An array may stop early as long as the elements left out have defaults. For an SSH server,
    // whose keys 0, 1 and 3 are required, four elements are enough, while two fail at key 3 with a
    // message that names 6 elements.
    if (v.type == Type::Array)
      return std::unexpected(json::invalid_length(
          v, v.items.size(), std::string(name) + " with " + std::to_string(N) + " elements"));
    return std::unexpected(json::missing_field(v, keys[i]));
  }
  return {};
}

// Fills a local record and moves it into out as the last step, so a failed read leaves out as it
// was.
template <class Rec, class... Ts>
Result<void> read_record(const Value& v, const Schema<Rec, Ts...>& s, Rec& out) {
  Rec rec{};  // member initializers are the per-key defaults
  std::vector<bool> seen;
  auto r = json::read_record(
      v, s.name, s.keys,
      [&](std::size_t i, const Value& f) {
        return read_member(i, f, rec, s.members, std::index_sequence_for<Ts...>{});
      },
      &seen);
  if (!r) return r;
  // Runs after the members have been read, so a value of the wrong type is reported ahead of a
  // missing key: an SSH server given as {"name": 5} fails on the name, not on the absent host.
  if (auto c = check_required(v, s.name, s.keys, s.required, seen); !c) return c;
  out = std::move(rec);
  return {};
}

// ---- schemas ---------------------------------------------------------------

const auto kAiSettings = schema(
    "struct AiSettings",
    {"provider", "api_key", "base_url", "model", "temperature", "top_p", "max_tokens", "max_input_tokens",
     "system_prompt", "thinking", "reasoning_effort", "frequency_penalty", "presence_penalty", "stop",
     "response_format", "user_id", "multimodal"},
    bit(0) | bit(3), bit(1), &AiSettings::provider, &AiSettings::api_key, &AiSettings::base_url,
    &AiSettings::model, &AiSettings::temperature, &AiSettings::top_p, &AiSettings::max_tokens,
    &AiSettings::max_input_tokens, &AiSettings::system_prompt, &AiSettings::thinking,
    &AiSettings::reasoning_effort, &AiSettings::frequency_penalty, &AiSettings::presence_penalty,
    &AiSettings::stop, &AiSettings::response_format, &AiSettings::user_id, &AiSettings::multimodal);

// Both keys are required, so a snapshot without "active" rejects the whole text. The value of
// active is not compared with the number of conversation ids here.
const auto kSnapshot = schema("struct AiOpenTabsSnapshot", {"conversation_ids", "active"}, bit(0) | bit(1), 0,
                              &AiOpenTabsSnapshot::conversation_ids, &AiOpenTabsSnapshot::active);

// No key is required: an empty object gives the initializers of UiSettings, such as font_size 0
// and an empty theme. As in the other tables, a new key belongs at the end, because one put in the
// middle would shift the array form and the bit numbers after it.
const auto kUi = schema(
    "struct UiSettings",
    {"theme", "font_size", "sidebar_visible", "activity_bar_order", "menu_bar_order", "window_x", "window_y",
     "window_width", "window_height", "window_maximized", "last_workspace", "show_taskbar_when_maximized",
     "ai_open_tabs"},
    0, 0, &UiSettings::theme, &UiSettings::font_size, &UiSettings::sidebar_visible,
    &UiSettings::activity_bar_order, &UiSettings::menu_bar_order, &UiSettings::window_x, &UiSettings::window_y,
    &UiSettings::window_width, &UiSettings::window_height, &UiSettings::window_maximized,
    &UiSettings::last_workspace, &UiSettings::show_taskbar_when_maximized, &UiSettings::ai_open_tabs);

// Name, host and username (bits 0, 1 and 3) must be present. The others fall back to port 22,
// agent authentication and an empty key path.
const auto kSshServer = schema("struct SshServerConfig", {"name", "host", "port", "username", "auth_type", "key_path"},
                               bit(0) | bit(1) | bit(3), 0, &SshServerConfig::name, &SshServerConfig::host,
                               &SshServerConfig::port, &SshServerConfig::username, &SshServerConfig::auth_type,
                               &SshServerConfig::key_path);

const auto kRemote = schema("struct RemoteSettings", {"ssh_servers"}, 0, 0, &RemoteSettings::ssh_servers);

const auto kAutoSave = schema(
    "struct AutoSaveSettings",
    {"enabled", "debounce_ms", "focus_loss_save", "periodic_save_ms", "large_file_threshold",
     "large_file_debounce_ms"},
    0, 0, &AutoSaveSettings::enabled, &AutoSaveSettings::debounce_ms, &AutoSaveSettings::focus_loss_save,
    &AutoSaveSettings::periodic_save_ms, &AutoSaveSettings::large_file_threshold,
    &AutoSaveSettings::large_file_debounce_ms);

const auto kUpdate = schema("struct UpdateSettings", {"policy", "suppress_days", "last_check_ts", "last_suppressed_ts"},
                            0, 0, &UpdateSettings::policy, &UpdateSettings::suppress_days,
                            &UpdateSettings::last_check_ts, &UpdateSettings::last_suppressed_ts);

const auto kAgent = schema("struct AgentSettings", {"input_enabled"}, 0, 0, &AgentSettings::input_enabled);

const auto kMemory = schema("struct MemorySettings", {"global_enabled", "project_enabled"}, 0, 0,
                            &MemorySettings::global_enabled, &MemorySettings::project_enabled);

// "ai" is still read, since the migration of old files needs it, but bit 0 keeps it out of saves;
// it also keeps position 0 in the array form. When it is missing, AppSettings supplies the legacy
// defaults. When it is present, its missing keys take the initializers of AiSettings instead, not
// the 0.7 and 8192 of the legacy block. api_keys_loaded is not in the table and stays false after
// a parse.
const auto kApp = schema("struct AppSettings",
                         {"ai", "ui", "remote", "auto_save", "ai_models", "active_model_id", "update", "agent",
                          "memory"},
                         0, bit(0), &AppSettings::ai, &AppSettings::ui, &AppSettings::remote,
                         &AppSettings::auto_save, &AppSettings::ai_models, &AppSettings::active_model_id,
                         &AppSettings::update, &AppSettings::agent, &AppSettings::memory);

// The order is fixed by the switch in the profile reader, which addresses these keys by number.
constexpr std::array<std::string_view, 3> kProfileOwnKeys{"id", "display_name", "enabled"};

// These overloads close the recursion: reading a member of kApp lands here, and read_record starts
// again with the section's own table.
Result<void> read_value(const Value& v, AiSettings& out) { return read_record(v, kAiSettings, out); }
Result<void> read_value(const Value& v, AiOpenTabsSnapshot& out) { return read_record(v, kSnapshot, out); }
Result<void> read_value(const Value& v, SshServerConfig& out) { return read_record(v, kSshServer, out); }
Result<void> read_value(const Value& v, UiSettings& out) { return read_record(v, kUi, out); }
Result<void> read_value(const Value& v, RemoteSettings& out) { return read_record(v, kRemote, out); }
Result<void> read_value(const Value& v, AutoSaveSettings& out) { return read_record(v, kAutoSave, out); }
Result<void> read_value(const Value& v, UpdateSettings& out) { return read_record(v, kUpdate, out); }
Result<void> read_value(const Value& v, AgentSettings& out) { return read_record(v, kAgent, out); }
Result<void> read_value(const Value& v, MemorySettings& out) { return read_record(v, kMemory, out); }

// A profile is one object holding its own three keys beside the keys of its
// settings; unlike the sections it has no array form.
Result<void> read_value(const Value& v, AiModelProfile& out) {
  static constexpr std::string_view kName = "struct AiModelProfile";
  // Checked here because the generic record reader would also accept an array in field order.
  if (v.type != Type::Object) return std::unexpected(json::invalid_type(v, kName));
  constexpr std::size_t kSettingsKeys = decltype(kAiSettings)::kSize;
  std::array<std::string_view, kProfileOwnKeys.size() + kSettingsKeys> keys{};
  std::copy(kProfileOwnKeys.begin(), kProfileOwnKeys.end(), keys.begin());
  // The settings keys follow the own keys, so each moves up by 3: "provider" goes from 0 to 3 and
  // "model" from 3 to 6.
  std::copy(kAiSettings.keys.begin(), kAiSettings.keys.end(), keys.begin() + kProfileOwnKeys.size());

  AiModelProfile p;
  std::vector<bool> seen;
  auto r = json::read_record(
      v, kName, keys,
      [&](std::size_t i, const Value& f) -> Result<void> {
        switch (i) {
          case 0: return read_value(f, p.id);
          case 1: return read_value(f, p.display_name);
          case 2: return read_value(f, p.enabled);
          default:
            // Takes the shift back before the lookup: key 6 becomes settings member 3, the model.
            return read_member(i - kProfileOwnKeys.size(), f, p.settings, kAiSettings.members,
                               std::make_index_sequence<kSettingsKeys>{});
        }
      },
      &seen);
  if (!r) return r;
  // Bits 0 and 3 of the settings mask shift to 3 and 6, so id, display_name, provider and model
  // must be present. "enabled" is left out and keeps its initializer when missing.
  const std::uint32_t required = bit(0) | bit(1) | (kAiSettings.required << kProfileOwnKeys.size());
  if (auto c = check_required(v, kName, keys, required, seen); !c) return c;
  out = std::move(p);
  return {};
}

// ---- writing ---------------------------------------------------------------

void write_value(json::Writer& w, const std::string& s) { w.string(s); }
void write_value(json::Writer& w, bool b) { w.boolean(b); }
void write_value(json::Writer& w, float f) { w.f32(f); }
void write_value(json::Writer& w, std::int32_t n) { w.integer(n); }
template <class U>
  requires(std::is_unsigned_v<U> && !std::is_same_v<U, bool>)
void write_value(json::Writer& w, U n);
// Checked for UTF-8 before writing starts.
// File names are bytes: those that are not UTF-8 go out as byte escapes.
void write_value(json::Writer& w, const std::filesystem::path& p) { w.byte_string(p.native()); }
// The enum value is used as an unchecked index, so it must be one of the declared enumerators.
void write_value(json::Writer& w, UpdatePolicy p) { w.string(kPolicyNames[static_cast<std::size_t>(p)]); }
void write_value(json::Writer& w, SshAuthType t) { w.string(kAuthNames[static_cast<std::size_t>(t)]); }

// Declared ahead of the templates below, whose bodies call write_value for element types that are
// defined further down.
void write_value(json::Writer& w, const AiModelProfile& p);
void write_value(json::Writer& w, const AiOpenTabsSnapshot& s);
void write_value(json::Writer& w, const SshServerConfig& s);
void write_value(json::Writer& w, const std::unordered_map<std::string, AiOpenTabsSnapshot>& map);
void write_value(json::Writer& w, const UiSettings& s);
void write_value(json::Writer& w, const RemoteSettings& s);
void write_value(json::Writer& w, const AutoSaveSettings& s);
void write_value(json::Writer& w, const UpdateSettings& s);
void write_value(json::Writer& w, const AgentSettings& s);
void write_value(json::Writer& w, const MemorySettings& s);
void write_value(json::Writer& w, const AiSettings& s);
template <class T>
void write_value(json::Writer& w, const std::optional<T>& v);
template <class T>
void write_value(json::Writer& w, const std::vector<T>& items);

// An empty optional is written as null rather than left out, so its key stays in the file and
// reads back as empty.
template <class T>
void write_value(json::Writer& w, const std::optional<T>& v) {
  if (v) write_value(w, *v);
  else w.null();
}

template <class T>
void write_value(json::Writer& w, const std::vector<T>& items) {
  w.begin_array();
  for (const auto& item : items) write_value(w, item);
  w.end_array();
}

// Entries go out in the map's own iteration order, which is unspecified, so two equal maps may
// give different text.
void write_value(json::Writer& w, const std::unordered_map<std::string, AiOpenTabsSnapshot>& map) {
  w.begin_object();
  for (const auto& [key, snapshot] : map) {
    w.key(key);
    write_value(w, snapshot);
  }
  w.end_object();
}

// Writes keys and values without the enclosing braces, which lets the profile writer put them into
// an object it has already begun.
template <class Rec, class... Ts>
void write_members(json::Writer& w, const Schema<Rec, Ts...>& s, const Rec& rec) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          // Each key is written in its own small lambda, so this return skips one key and not the
          // rest. The comma fold runs from left to right, which gives the order of the table.
          if (s.never_written & bit(static_cast<int>(I))) return;
          w.key(s.keys[I]);
          write_value(w, rec.*std::get<I>(s.members));
        }(),
        ...);
  }(std::index_sequence_for<Ts...>{});
}

template <class Rec, class... Ts>
void write_record(json::Writer& w, const Schema<Rec, Ts...>& s, const Rec& rec) {
  w.begin_object();
  write_members(w, s, rec);
  w.end_object();
}

void write_value(json::Writer& w, const AiOpenTabsSnapshot& s) { write_record(w, kSnapshot, s); }
void write_value(json::Writer& w, const SshServerConfig& s) { write_record(w, kSshServer, s); }
void write_value(json::Writer& w, const UiSettings& s) { write_record(w, kUi, s); }
void write_value(json::Writer& w, const RemoteSettings& s) { write_record(w, kRemote, s); }
void write_value(json::Writer& w, const AutoSaveSettings& s) { write_record(w, kAutoSave, s); }
void write_value(json::Writer& w, const UpdateSettings& s) { write_record(w, kUpdate, s); }
void write_value(json::Writer& w, const AgentSettings& s) { write_record(w, kAgent, s); }
void write_value(json::Writer& w, const MemorySettings& s) { write_record(w, kMemory, s); }
void write_value(json::Writer& w, const AiSettings& s) { write_record(w, kAiSettings, s); }

template <class U>
  requires(std::is_unsigned_v<U> && !std::is_same_v<U, bool>)
void write_value(json::Writer& w, U n) {
  w.uint(n);
}

// The settings are laid flat beside the own keys, not nested under a key of their own, to match
// what the reader expects. write_members applies the mask of kAiSettings, so api_key is left out
// here; the key is saved separately through store_api_keys.
void write_value(json::Writer& w, const AiModelProfile& p) {
  w.begin_object();
  w.key("id").string(p.id);
  w.key("display_name").string(p.display_name);
  w.key("enabled").boolean(p.enabled);
  write_members(w, kAiSettings, p.settings);
  w.end_object();
}

}  // namespace

// The write_value overloads return nothing, so no failure is noticed while members are written;
// the result of take() is the only one passed on.
Result<std::string> serialize_settings(const AppSettings& settings) {
  json::Writer w(true);
  write_record(w, kApp, settings);
  return w.take();
}

// Fails in two stages: first on the JSON syntax, then on the shape of the settings. The byte
// escapes are switched on for the whole document, which is why the string reader has to check its
// text again.
Result<AppSettings> parse_settings(std::string_view text) {
  auto doc = json::parse(text, {.byte_escapes = true});
  if (!doc) return std::unexpected(doc.error());
  AppSettings settings;
  if (auto r = read_record(*doc, kApp, settings); !r) return std::unexpected(r.error());
  return settings;
}

}  // namespace kelvra
