#pragma once
// SHA-256 fed in pieces, for checking a download while it streams.
#include <memory>
#include <string>
#include <string_view>

namespace kelvra {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  // 64 lower-case hexadecimal digits; the hasher is spent afterwards.
  std::string hex_digest();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The digest of `bytes` in one go.
std::string sha256_hex(std::string_view bytes);

}  // namespace kelvra
