#pragma once
// The small text services the panel's drawing calls every frame: the light
// Markdown styling of reply text, the path named on a fence line, the file
// name test of inline code, relative times and durations, and the clocks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra {

struct Utf16Range {
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  bool operator==(const Utf16Range&) const = default;
};

struct HeadingRange {
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  float size = 0;
  bool operator==(const HeadingRange&) const = default;
};

// Ranges are in UTF-16 units of `text` (which the layouts take as UTF-8).
struct StyledText {
  std::string text;
  std::vector<Utf16Range> bold;
  std::vector<HeadingRange> headings;
  std::vector<Utf16Range> code;
};

StyledText layout_reply_lines(std::string_view reply);
std::optional<std::string> fence_file_path(std::string_view line);
bool is_alnum_text(std::string_view text);
bool is_valid_file_name(std::string_view text);
// Both in Unix seconds; a `then` after `now` counts as no time.
std::string format_relative_time(std::uint64_t then, std::uint64_t now);
std::string format_duration_ms(std::uint64_t ms);
std::uint64_t now_unix_ms();
std::uint64_t now_unix_secs();

}  // namespace kelvra
