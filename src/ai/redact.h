#pragma once
// Masking of credentials in texts that are shown, logged or archived.
#include <string>
#include <string_view>

namespace kelvra {

inline constexpr std::string_view kRedacted = "[REDACTED]";

// Masks bearer tokens and the values of API-key and authorization headers,
// then caps the text at 500 bytes (on a character boundary, "..." appended).
std::string redact_secrets(std::string_view text);

// Every occurrence of `secret` in `text` masked. Secrets shorter than four
// bytes are left alone, as in the log, so ordinary words are not mangled.
std::string mask_secret(std::string_view text, std::string_view secret);

}  // namespace kelvra
