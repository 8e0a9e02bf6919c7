#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvra {

inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

// 64-bit FNV-1a over the bytes, one at a time.
constexpr std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t h = kFnvOffsetBasis) {
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= kFnvPrime;
  }
  return h;
}

// 16 lower-case hexadecimal digits with leading zeros.
std::string hex16(std::uint64_t v);

// The key of a workspace: FNV-1a 64 of the path's text as given (UTF-8 with
// ill-formed parts replaced, no case or separator normalisation), as hex16.
std::string workspace_id(std::string_view path_text);

}  // namespace kelvra
