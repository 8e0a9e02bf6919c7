#pragma once
// JSON-RPC 2.0 messages of the language-server base protocol and their JSON
// form. Envelope members are written in field order; everything inside
// `params`, `result` and `data` is a JSON value whose objects are written
// with their members in ascending key order (nlohmann's std::map objects).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace kelvra::lsp {

using Json = nlohmann::json;

// Kinds of the errors of this library; the Error's code holds one of them and
// its message the text callers log or print.
enum class ErrorKind : int {
  Other = 0,
  InvalidData = 1,
  UnexpectedEof = 2,
  TimedOut = 3,
  Io = 4,
  Cancelled = 5,
};

inline std::unexpected<Error> lsp_fail(ErrorKind kind, std::string text) {
  return fail(std::move(text), static_cast<int>(kind));
}
inline ErrorKind error_kind(const Error& e) { return static_cast<ErrorKind>(e.code); }

inline constexpr std::string_view kServerClosedStdout = "LSP server closed stdout";
inline constexpr std::string_view kRequestTimedOut = "LSP request timed out";

struct LspError {
  std::int32_t code = 0;
  std::string message;
  std::optional<Json> data;
};

struct LspRequest {
  std::string jsonrpc = "2.0";
  Json id;
  std::string method;
  std::optional<Json> params;
};

struct LspResponse {
  std::string jsonrpc = "2.0";
  Json id;
  // Absent on input when the member is missing or null. When the client
  // answers a server's request it sets a null value, which is written.
  std::optional<Json> result;
  std::optional<LspError> error;
};

struct LspNotification {
  std::string jsonrpc = "2.0";
  std::string method;
  std::optional<Json> params;
};

using LspMessage = std::variant<LspRequest, LspResponse, LspNotification>;

// The compact JSON body; "JSON serialize error: {}" when a text is not UTF-8.
Result<std::string> encode_message(const LspMessage& message);
// The whole frame: the two header lines, the blank line and the body.
Result<std::string> frame_message(const LspMessage& message);

// Decodes one body (bytes after the header). Errors are InvalidData with the
// UTF-8 decoder's description or "JSON parse error: {}".
Result<LspMessage> decode_message(std::string_view body);

// Parses one JSON value, as the body decoding does (nesting limit included);
// the error is the parser's message without prefix.
Result<Json> parse_json(std::string_view text);

// "invalid utf-8 sequence of 1 bytes from index 3" style description, or
// none when the bytes are valid UTF-8.
std::optional<std::string> utf8_error_description(std::string_view bytes);

// Key under which a request id is matched: two ids match only when they are
// the same JSON value (the integer 5 is not "5" and not 5.0).
std::string request_id_key(const Json& id);

}  // namespace kelvra::lsp
