#pragma once
// Protected data: bytes sealed so that only this user can open them again.
// The seal is an authenticated secret box (libsodium: XSalsa20-Poly1305, a
// fresh random nonce per call) under a random per-user key kept in
// `data_protection.key` (mode 0600) in the product configuration folder.
// The key is made the first time something is protected; a key file that is
// not a regular file of this user readable by nobody else is refused.
// Output layout: 24-byte nonce, then the box (16-byte tag and the ciphertext).
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvra::platform::os {

inline constexpr const char* kDataProtectionKeyFile = "data_protection.key";

Result<std::string> protect_bytes(std::string_view plain);
// Fails for bytes sealed under another key, damaged bytes, or a missing key.
Result<std::string> unprotect_bytes(std::string_view sealed);

}  // namespace kelvra::platform::os
