/*
 * Computes SHA-256 through libsodium's streaming interface: the constructor starts the state,
 * update feeds it, hex_digest finishes it.
 */
#include "app/updater/sha256.h"

#include <sodium.h>

namespace kelvra {

struct Sha256::Impl {
  crypto_hash_sha256_state state;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) { crypto_hash_sha256_init(&impl_->state); }

// Defined here because unique_ptr can only delete Impl where the type is complete.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  crypto_hash_sha256_update(&impl_->state, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string Sha256::hex_digest() {
  unsigned char md[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&impl_->state, md);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(sizeof md * 2);
  for (const unsigned char b : md) {
    // High half first: 0xA5 becomes "a5".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.hex_digest();
}

}  // namespace kelvra
