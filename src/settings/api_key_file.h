#pragma once
// api_key.enc: the API keys of the model profiles, kept out of settings.json
// and sealed with the per-user data protection. The plain text inside is a
// compact JSON object from profile id to key, ids in byte order; an older form
// held one key alone (a JSON string or the bare text) and is still read.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "settings/ai_settings.h"

namespace kelvra {

using ApiKeyMap = std::map<std::string, std::string>;  // std::string orders by bytes
// A key map, or the one key of the older form.
using StoredApiKeys = std::variant<ApiKeyMap, std::string>;

// The plain text of the key file for a map: {"id":"key",...} without whitespace.
std::string api_key_plain_text(const ApiKeyMap& keys);
// Reads a plain text in either form (never fails: anything else is one old-form key).
StoredApiKeys parse_api_key_plain_text(std::string_view plain);

// None when the file is missing, unreadable or cannot be unsealed; silent.
std::optional<StoredApiKeys> load_api_keys(const std::filesystem::path& key_path);

// What a save knows about the entries the key file holds already.
struct KeyFileMerge {
  // The profiles' keys were read from the file when the settings were
  // loaded, so a profile with an empty key has none and its entry goes.
  // Otherwise the entry of a profile without a key in memory is kept.
  bool keys_loaded = true;
  // Entries whose id is no profile of the save stay: the settings file they
  // belonged to could not be read or was set aside, and may come back.
  // Otherwise the settings being saved list every profile there is.
  bool keep_unlisted = false;
  // Profiles that this save removes from the settings file: the user deleted
  // them, and their entries go even when unlisted entries are kept.
  std::set<std::string> deleted_profiles;
};

// Writes the keys of the profiles (those with a non-empty key; a later
// profile with the same id wins) through a temporary file, mode 0600, or
// deletes the file when no entry is left.
//
// An entry whose id is no profile of `profiles` goes, unless `merge` keeps
// unlisted entries and does not name it deleted. A file that cannot be
// unsealed is left alone when there is nothing to store and replaced
// otherwise; a file that cannot be read is never replaced (error).
Result<void> store_api_keys(const std::filesystem::path& key_path, const std::vector<AiModelProfile>& profiles,
                            const KeyFileMerge& merge);

}  // namespace kelvra
