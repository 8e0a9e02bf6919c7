#include "settings/api_key_file.h"

#include <algorithm>

#include "base/json.h"
#include "base/text.h"
#include "platform/os/protected_data.h"
#include "settings/file_io.h"

namespace kelvra {

namespace fs = std::filesystem;

namespace {

// The id an old single key is kept under when it has to share the file with
// profile keys; it is the id the old settings block migrates to.
constexpr std::string_view kLegacyProfileId = "legacy-ai";

enum class FileState { Missing, Unreadable, Sealed, Open };

struct KeyFile {
  FileState state = FileState::Missing;
  Error error;          // Unreadable
  StoredApiKeys keys;   // Open
};

KeyFile read_key_file(const fs::path& path) {
  KeyFile f;
  auto bytes = read_file_if_exists(path);
  if (!bytes) {
    f.state = FileState::Unreadable;
    f.error = bytes.error();
    return f;
  }
  if (!*bytes) return f;
  auto plain = platform::os::unprotect_bytes(**bytes);
  if (!plain || !utf8_valid(*plain)) {
    f.state = FileState::Sealed;
    return f;
  }
  f.state = FileState::Open;
  f.keys = parse_api_key_plain_text(*plain);
  return f;
}

ApiKeyMap keys_of(const std::vector<AiModelProfile>& profiles) {
  ApiKeyMap map;
  for (const auto& p : profiles)
    if (!p.settings.api_key.empty()) map[p.id] = p.settings.api_key;
  return map;
}

}  // namespace

std::string api_key_plain_text(const ApiKeyMap& keys) {
  json::Writer w(false);
  w.begin_object();
  for (const auto& [id, key] : keys) w.key(id).string(key);
  w.end_object();
  return w.take();
}

StoredApiKeys parse_api_key_plain_text(std::string_view plain) {
  if (auto v = json::parse(plain)) {
    if (v->type == json::Type::Object) {
      ApiKeyMap map;
      bool all_strings = true;
      for (const auto& [id, key] : v->members) {
        if (key.type != json::Type::String) {
          all_strings = false;
          break;
        }
        map[id] = key.string_value;  // an id given twice keeps its last key
      }
      if (all_strings) return map;
    } else if (v->type == json::Type::String) {
      return v->string_value;
    }
  }
  return std::string(plain);
}

std::optional<StoredApiKeys> load_api_keys(const fs::path& key_path) {
  KeyFile f = read_key_file(key_path);
  if (f.state != FileState::Open) return std::nullopt;
  return std::move(f.keys);
}

Result<void> store_api_keys(const fs::path& key_path, const std::vector<AiModelProfile>& profiles,
                            const KeyFileMerge& merge) {
  ApiKeyMap keys = keys_of(profiles);
  KeyFile existing = read_key_file(key_path);
  switch (existing.state) {
    case FileState::Missing: break;
    case FileState::Unreadable:
      if (keys.empty()) return {};
      return fail("无法读取现有的 API 密钥文件，为免丢失密钥未覆盖它：" + existing.error.message, existing.error.code);
    case FileState::Sealed:
      // Sealed under another key: this user cannot open it at all, so it
      // gives way only to keys at hand.
      if (keys.empty()) return {};
      break;
    case FileState::Open: {
      ApiKeyMap held;
      if (auto* map = std::get_if<ApiKeyMap>(&existing.keys)) held = std::move(*map);
      else held.emplace(kLegacyProfileId, std::get<std::string>(std::move(existing.keys)));
      for (auto& [id, key] : held) {
        if (merge.deleted_profiles.contains(id)) continue;
        const bool has_profile = std::ranges::any_of(profiles, [&](const AiModelProfile& p) { return p.id == id; });
        if (has_profile && merge.keys_loaded) continue;  // the user cleared it
        if (!has_profile && !merge.keep_unlisted) continue;  // its profile is gone
        keys.try_emplace(id, std::move(key));
      }
      break;
    }
  }
  if (keys.empty()) {
    std::error_code ec;
    fs::remove(key_path, ec);  // a file that is already gone is fine
    return {};
  }
  auto sealed = platform::os::protect_bytes(api_key_plain_text(keys));
  if (!sealed) return fail("加密 API 密钥失败：" + sealed.error().message, sealed.error().code);
  if (auto r = replace_file(key_path, *sealed, 0600); !r)
    return fail("写入 API 密钥文件失败：" + r.error().message, r.error().code);
  return {};
}

}  // namespace kelvra
