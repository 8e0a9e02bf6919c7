#pragma once
// Turning an old and a new whole text into the content change of one
// didChange notification: nothing, one ranged replacement, or the whole text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/types.h"

namespace kelvra::lsp {

// Above this many bytes (old or new text) the whole text is sent.
inline constexpr std::size_t kMaxIncrementalText = 100000;

struct ContentChange {
  std::optional<Range> range;                // absent: `text` is the whole new text
  std::optional<std::uint32_t> range_length;  // UTF-16 code units the range covers in the old text
  std::string text;
};

// Line starts of a text: 0, then the offset after every LF. Only LF ends a
// line; a CR is an ordinary character of its line.
struct LineStarts {
  std::string_view text;  // the text stays owned by the caller
  std::vector<std::size_t> starts;
  static LineStarts build(std::string_view text);
};

// Line and UTF-16 column of a byte offset (clamped to the text's length).
Position byte_offset_to_position(const LineStarts& lines, std::size_t offset);

// Zero or one change from `old_text` to `new_text`. The replaced part never
// starts or ends inside a character; when it is more than half of the old
// text, or either text is longer than kMaxIncrementalText, the whole text is
// sent instead.
std::vector<ContentChange> compute_content_changes(std::string_view old_text, std::string_view new_text);

Json content_change_to_json(ContentChange change);

}  // namespace kelvra::lsp
