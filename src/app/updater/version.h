#pragma once
// Release versions such as "v2026.11.24-1": numbers split at "." and "-",
// compared position by position.
#include <cstdint>
#include <string_view>
#include <vector>

namespace kelvra {

// Leading lower-case "v"s are dropped; the rest splits at every "." and "-"
// (empty parts count). A part that is not an optional "+" and decimal digits,
// or that overflows 64 bits, reads as 0. Never fails.
std::vector<std::uint64_t> parse_version_numbers(std::string_view text);

// Whether `offered` is newer than `current`: the first differing number
// decides, missing positions count as 0, equal lists are not newer.
bool is_newer_version(std::string_view offered, std::string_view current);

}  // namespace kelvra
