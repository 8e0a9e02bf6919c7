#pragma once
// The one error type of the AI provider client, with its technical text (logs)
// and the short Chinese sentence shown to the user.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kelvra {

enum class AiErrorKind : std::uint8_t { Http, Parse, Config, Api };

struct AiError {
  AiErrorKind kind = AiErrorKind::Http;
  std::string text;          // the payload; for Api the response body
  std::uint16_t status = 0;  // Api only

  static AiError http(std::string t) { return {AiErrorKind::Http, std::move(t), 0}; }
  static AiError parse(std::string t) { return {AiErrorKind::Parse, std::move(t), 0}; }
  static AiError config(std::string t) { return {AiErrorKind::Config, std::move(t), 0}; }
  static AiError api(std::uint16_t status, std::string body) {
    return {AiErrorKind::Api, std::move(body), status};
  }

  bool operator==(const AiError&) const = default;
};

template <class T>
using AiResult = std::expected<T, AiError>;

inline std::unexpected<AiError> ai_fail(AiError e) { return std::unexpected(std::move(e)); }

// "HTTP error: …", "Parse error: …", "Config error: …", "API error 401: …".
std::string display_ai_error(const AiError& e);

// The sentence for the user: network and parse failures hide their payload,
// configuration refusals show it, API failures name the status.
std::string error_to_user_text(const AiError& e);

// An error body of at most 200 bytes whole; a longer one cut on a character
// boundary and marked "...(已截断)".
std::string truncate_error_body(std::string_view body);

// Longest prefix of `text` of at most `max_bytes` that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace kelvra
