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

}  // namespace kelvra
