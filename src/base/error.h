#pragma once
// Failures are values: every fallible operation returns Result<T>.
#include <expected>
#include <string>
#include <utility>

namespace kelvra {

struct Error {
  std::string message;  // user-facing text (Chinese where the design gives one)
  int code = 0;         // errno, HTTP status, HRESULT-style code or 0

  Error() = default;
  explicit Error(std::string msg, int c = 0) : message(std::move(msg)), code(c) {}
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string msg, int code = 0) {
  return std::unexpected<Error>(Error(std::move(msg), code));
}

// Text of an errno value, the way the system states it.
std::string errno_text(int err);

}  // namespace kelvra
