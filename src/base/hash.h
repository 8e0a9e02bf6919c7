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

// SipHash-1-3 with a 128-bit key, fed in pieces: the result depends only on
// the concatenated bytes, not on how they were split.
class SipHasher13 {
 public:
  explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);
  void write(std::string_view bytes);
  void write_u8(std::uint8_t v) { write(std::string_view(reinterpret_cast<const char*>(&v), 1)); }
  // Eight bytes, least significant first.
  void write_u64_le(std::uint64_t v);
  std::uint64_t finish() const;

 private:
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;     // bytes not yet forming a full word, little-endian
  std::size_t ntail_ = 0;
  std::uint64_t length_ = 0;   // total bytes fed
};

}  // namespace kelvra
