/*
 * Cuts a reply into lines and finds the marker lines that bound its blocks. split_reply_lines
 * gives the lines, the matching functions judge one line, and MarkerIndex looks up closing lines
 * in the same vector. Lines, arguments and words are views into the caller's text, so that text
 * must outlive them.
 */
#include "agent/agent_markers.h"

#include "core/unicode_text.h"

namespace kelvra {

std::vector<std::string_view> split_reply_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = nl;
    // The end > start test keeps a text that begins with a line feed from being read before its
    // first byte.
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return lines;
}

std::string_view marker_trim(std::string_view line) { return trim_white_space_end(line); }

bool is_fixed_marker(std::string_view line, std::string_view marker) { return marker_trim(line) == marker; }

std::optional<std::string_view> marker_argument(std::string_view line, std::string_view marker) {
  const std::string_view t = marker_trim(line);
  if (!t.starts_with(marker)) return std::nullopt;
  const std::string_view rest = t.substr(marker.size());
  if (rest.empty()) return rest;
  // The marker must end at white space: "KELVRA_READPAGE" is no "KELVRA_READ".
  if (trim_white_space_start(rest).size() == rest.size()) return std::nullopt;
  return trim_white_space(rest);
}

MarkerIndex::MarkerIndex(const std::vector<std::string_view>& lines)
    : n_(lines.size()),
      markers_{kMarkerSep, kMarkerEndFile, kMarkerEndRun, kMarkerEndAsk, kMarkerEndEdit, kMarkerEndPlan, kMarkerEndInput} {
  for (const std::string_view marker : markers_) {
    // Filled from the back, since an entry may copy the one after it; the value n_ means none.
    // With 4 lines and the marker at index 2 the table is 2, 2, 2, 4, 4.
    std::vector<std::size_t> next(n_ + 1, n_);
    for (std::size_t i = n_; i-- > 0;) next[i] = is_fixed_marker(lines[i], marker) ? i : next[i + 1];
    next_.push_back(std::move(next));
  }
}

// Looks up i + 1, so line i itself never counts. A marker missing from markers_ also gives size().
std::size_t MarkerIndex::closing_after(std::size_t i, std::string_view marker) const {
  for (std::size_t m = 0; m < markers_.size(); ++m)
    if (markers_[m] == marker) return i + 1 <= n_ ? next_[m][i + 1] : n_;
  return n_;
}

// An END_FILE line before the separator does not close the block.
std::size_t MarkerIndex::file_end(std::size_t i) const {
  const std::size_t sep = file_separator(i);
  return sep < n_ ? closing_after(sep, kMarkerEndFile) : n_;
}

bool is_blank(std::string_view s) { return trim_white_space(s).empty(); }

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = 0;
    const char32_t c = decode_char_at(s, i, len);
    if (is_unicode_white_space(c)) {
      i += len;
      continue;
    }
    const std::size_t start = i;
    // The first character is already known not to be white space, so no word is empty.
    while (i < s.size()) {
      const char32_t d = decode_char_at(s, i, len);
      if (is_unicode_white_space(d)) break;
      i += len;
    }
    words.push_back(s.substr(start, i - start));
  }
  return words;
}

// Takes the lines from begin up to but not including end; end must not exceed lines.size().
std::string join_lines(const std::vector<std::string_view>& lines, std::size_t begin, std::size_t end) {
  std::string out;
  for (std::size_t i = begin; i < end; ++i) {
    if (i > begin) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace kelvra
