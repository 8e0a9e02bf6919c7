#pragma once
// The text of settings.json: a pretty JSON object with every key in a fixed
// order, read back strictly (object or field-order array, unknown keys
// skipped, a known key twice rejected, the first error rejects the whole text).
#include <string>
#include <string_view>

#include "base/error.h"
#include "settings/settings.h"

namespace kelvra {

// Never writes the legacy `ai` block nor any API key. A last_workspace path
// that is not UTF-8 is written with JSON byte escapes (\udc80..\udcff, as
// the launch request carries paths) and read back byte for byte.
Result<std::string> serialize_settings(const AppSettings& settings);

// The error carries the reader's message with its line and column. Byte
// escapes are read only in paths; in any other text they are an error.
Result<AppSettings> parse_settings(std::string_view text);

}  // namespace kelvra
