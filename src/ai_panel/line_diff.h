#pragma once
// Line diffs for the panel's edit previews: common head and tail cut off, a
// longest-common-subsequence table for a small middle, a linear-space Myers
// diff for a large one, and a plain replacement only past an edit-count cap.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvra {

struct DiffLine {
  std::string text;
  std::uint8_t kind = 0;  // 0 unchanged, 1 inserted, 2 deleted
  bool operator==(const DiffLine&) const = default;
};

inline constexpr std::uint64_t kDiffTableCells = 400000;
// Past this many edits in a large middle the diff gives up on minimality.
inline constexpr std::size_t kDiffEditCap = 1000;

// Lines at "\n" with one "\r" before it dropped; no empty last line after a
// final line ending; an empty text has none.
std::vector<std::string_view> split_diff_lines(std::string_view text);

std::vector<DiffLine> line_diff(std::string_view old_text, std::string_view new_text);
// The middle of a large pair as a whole-block replacement (the old way; the
// benchmark's baseline).
std::vector<DiffLine> replacement_diff(std::string_view old_text, std::string_view new_text);

// (inserted, deleted)
std::pair<std::size_t, std::size_t> diff_change_counts(const std::vector<DiffLine>& lines);

}  // namespace kelvra
