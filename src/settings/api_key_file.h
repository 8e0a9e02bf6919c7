#pragma once
// api_key.enc: the API keys of the model profiles, kept out of settings.json
// and sealed with the per-user data protection. The plain text inside is a
// compact JSON object from profile id to key, ids in byte order; an older form
// held one key alone (a JSON string or the bare text) and is still read.
#include <filesystem>
#include <map>
#include <optional>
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

// Writes the keys of the profiles (those with a non-empty key; a later
// profile with the same id wins) through a temporary file, mode 0600, or
// deletes the file when there are none.
//
// With `keep_other_entries` (the profiles' keys were not read from the file
// when the settings were loaded) the entries of the existing file are kept
// for every id that no profile holds a key for, and a file that cannot be
// unsealed is left alone rather than deleted; an unreadable file is never
// replaced (error).
Result<void> store_api_keys(const std::filesystem::path& key_path, const std::vector<AiModelProfile>& profiles,
                            bool keep_other_entries);

}  // namespace kelvra
