#pragma once
// The text of settings.json: a pretty JSON object with every key in a fixed
// order, read back strictly (object or field-order array, unknown keys
// skipped, a known key twice rejected, the first error rejects the whole text).
#include <string>
#include <string_view>

#include "base/error.h"
#include "settings/settings.h"

namespace kelvra {

// Never writes the legacy `ai` block nor any API key. Fails only for a
// last_workspace path that is not valid UTF-8.
Result<std::string> serialize_settings(const AppSettings& settings);

// The error carries the reader's message with its line and column.
Result<AppSettings> parse_settings(std::string_view text);

}  // namespace kelvra
