#include "lsp/incremental_sync.h"

#include <algorithm>

namespace kelvra::lsp {

namespace {

bool is_continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// UTF-16 code units of a stretch of UTF-8: one per character, two for a
// character outside the Basic Multilingual Plane (a four-byte sequence).
std::uint32_t utf16_units(std::string_view s) {
  std::uint32_t n = 0;
  for (unsigned char c : s) {
    if (is_continuation(c)) continue;
    n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

ContentChange whole(std::string_view text) { return {std::nullopt, std::nullopt, std::string(text)}; }

}  // namespace

LineStarts LineStarts::build(std::string_view text) {
  LineStarts lines;
  lines.text = text;
  lines.starts.push_back(0);
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') lines.starts.push_back(i + 1);
  return lines;
}

Position byte_offset_to_position(const LineStarts& lines, std::size_t offset) {
  offset = std::min(offset, lines.text.size());
  auto it = std::upper_bound(lines.starts.begin(), lines.starts.end(), offset);
  const std::size_t line = static_cast<std::size_t>(it - lines.starts.begin()) - 1;
  const std::size_t start = lines.starts[line];
  return {static_cast<std::uint32_t>(line), utf16_units(lines.text.substr(start, offset - start))};
}

std::vector<ContentChange> compute_content_changes(std::string_view o, std::string_view n) {
  const std::size_t m = o.size();
  if (m > kMaxIncrementalText || n.size() > kMaxIncrementalText) return {whole(n)};

  std::size_t p = 0;
  const std::size_t shorter = std::min(m, n.size());
  while (p < shorter && o[p] == n[p]) ++p;
  std::size_t s = 0;
  const std::size_t max_s = std::min(m - p, n.size() - p);
  while (s < max_s && o[m - 1 - s] == n[n.size() - 1 - s]) ++s;

  // Both ends on character boundaries; the bytes are shared, so a boundary
  // in the old text is one in the new text too.
  while (p < m && p > 0 && is_continuation(static_cast<unsigned char>(o[p]))) --p;
  while (s > 0 && is_continuation(static_cast<unsigned char>(o[m - s]))) --s;

  const std::size_t old_end = m - s;
  const std::size_t new_end = n.size() - s;
  if (old_end == p && new_end == p) return {};
  if (m != 0 && old_end - p > m / 2) return {whole(n)};

  const LineStarts lines = LineStarts::build(o);
  ContentChange change;
  change.range = Range{byte_offset_to_position(lines, p), byte_offset_to_position(lines, old_end)};
  change.range_length = utf16_units(o.substr(p, old_end - p));
  change.text = std::string(n.substr(p, new_end - p));
  return {std::move(change)};
}

Json content_change_to_json(ContentChange change) {
  Json out = Json::object();
  if (change.range) out["range"] = range_to_json(*change.range);
  if (change.range_length) out["rangeLength"] = *change.range_length;
  // Moved, not copied: a whole-text change of a large document is megabytes.
  out["text"] = std::move(change.text);
  return out;
}

}  // namespace kelvra::lsp
