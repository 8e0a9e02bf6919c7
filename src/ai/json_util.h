#pragma once
// Small readers over parsed JSON values used by the provider client.
#include <string>
#include <string_view>

#include "base/json.h"

namespace kelvra::ai_detail {

// The member for `key`; when a key is repeated the later one counts, as it
// does for a JSON object read into a map.
const json::Value* member(const json::Value& object, std::string_view key);

// RFC 6901 pointer ("/choices/0/delta/content"); nullptr when the path is absent.
const json::Value* pointer(const json::Value& root, std::string_view path);

// The string at `path`, or nullptr when the path is absent or not a string.
const std::string* string_at(const json::Value& root, std::string_view path);

// Compact JSON with object keys in ascending byte order (one member per key).
std::string compact_json(const json::Value& v);

}  // namespace kelvra::ai_detail
