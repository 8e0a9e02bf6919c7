/*
 * Formats 64-bit values as fixed-width hex, derives workspace keys from path text and computes
 * SipHash-1-3 piece by piece. The hasher collects bytes in tail_ and mixes each full word into its
 * four state words. finish() then adds the leftover bytes and the length.
 */
#include "base/hash.h"

#include "base/text.h"

namespace kelvra {

std::string hex16(std::uint64_t v) {
  static const char* digits = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[i] = digits[v & 15];
    v >>= 4;
  }
  return out;
}

std::string workspace_id(std::string_view path_text) {
  if (utf8_valid(path_text)) return hex16(fnv1a64(path_text));
  return hex16(fnv1a64(utf8_lossy(path_text)));
}

namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
  v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}

}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::write(std::string_view bytes) {
  length_ += bytes.size();
  for (char c : bytes) {
    // Byte number ntail_ lands at bit 8 * ntail_, so a word split across two calls builds up the
    // same value.
    tail_ |= static_cast<std::uint64_t>(static_cast<unsigned char>(c)) << (8 * ntail_);
    if (++ntail_ == 8) {
      v3_ ^= tail_;
      sip_round(v0_, v1_, v2_, v3_);
      v0_ ^= tail_;
      tail_ = 0;
      ntail_ = 0;
    }
  }
}

void SipHasher13::write_u64_le(std::uint64_t v) {
  char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  write(std::string_view(b, 8));
}

std::uint64_t SipHasher13::finish() const {
  // Works on copies, so writing can go on after a result is taken.
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // At most seven bytes wait in tail_, which leaves the top byte free for the length modulo 256.
  const std::uint64_t b = ((length_ & 0xff) << 56) | tail_;
  v3 ^= b;
  sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace kelvra
