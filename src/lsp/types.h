#pragma once
// Protocol records the client reads: diagnostics, completion items, the
// initialize result. Each is checked against the protocol's types as
// strictly as the protocol states them (a member of a wrong type fails the
// whole value); unknown members are ignored and an optional member may be
// null. The records keep the value as received in `raw`.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lsp/protocol.h"

namespace kelvra::lsp {

struct Position {
  std::uint32_t line = 0;
  std::uint32_t character = 0;  // UTF-16 code units from the start of the line
  bool operator==(const Position&) const = default;
};

struct Range {
  Position start;
  Position end;
  bool operator==(const Range&) const = default;
};

struct Diagnostic {
  Range range;
  std::optional<std::int32_t> severity;
  std::string message;
  std::optional<std::string> source;
  Json raw;
};

struct CompletionItem {
  std::string label;
  std::optional<std::int32_t> kind;
  std::optional<std::string> detail;
  std::optional<std::string> insert_text;
  Json raw;
};

struct PublishDiagnostics {
  std::string uri;  // the serialized URL
  std::vector<Diagnostic> diagnostics;
  std::optional<std::int32_t> version;
};

// Errors carry the decoder's message ("missing field `label`",
// "invalid type: integer `5`, expected a string", ...), without prefix.
Result<PublishDiagnostics> decode_publish_diagnostics(const Json& params);
// A completion answer: an array of items, or an object with `isIncomplete`
// and `items` (both required). Items stay in the server's order.
Result<std::vector<CompletionItem>> decode_completion_answer(const Json& result);
// The initialize result: `capabilities` required, `serverInfo` optional.
Result<void> validate_initialize_result(const Json& result);

Json position_to_json(const Position& p);
Json range_to_json(const Range& r);

// serde-style description of a value: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json(const Json& v);

}  // namespace kelvra::lsp
