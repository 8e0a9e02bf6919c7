/*
 * Works out the expected line starts from a plain string by scanning it and compares them with
 * what the table and the index answer. expect_table_matches checks the bytes and the piece
 * bookkeeping first, then hands the model's starts to expect_index_matches, which needs no text
 * and so also serves an index that stands alone. expect_line_matches covers one line. The fatal
 * assertions return only from the helper they are in, so a caller that must stop at a mismatch
 * wraps the call in ASSERT_NO_FATAL_FAILURE.
 */
#pragma once
// Checks a table or a line index against a plain model: the bytes, every
// line start and the table's own bookkeeping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"
#include "core/buffer/line_index.h"
#include "core/buffer/piece_table.h"

namespace kelvra::test {

inline std::vector<std::uint64_t> model_line_starts(const std::string& text) {
  std::vector<std::uint64_t> starts{0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') starts.push_back(i + 1);
  }
  return starts;
}

inline std::uint64_t model_line_of(const std::vector<std::uint64_t>& starts, std::uint64_t offset) {
  return static_cast<std::uint64_t>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin()) - 1;
}

// Every entry, the chunk bookkeeping, and line_of_offset at every line start,
// just before it and past the end. Mismatches are found by plain loops and
// reported once, which keeps checks after every step cheap.
inline void expect_index_matches(const LineIndex& index, const std::vector<std::uint64_t>& starts,
                                 std::uint64_t text_length) {
  ASSERT_EQ(index.line_count, starts.size());
  ASSERT_EQ(index.base_tree.size(), index.chunks.size() + 1);
  ASSERT_EQ(index.size_tree.size(), index.chunks.size() + 1);
  std::vector<std::uint64_t> entries;
  entries.reserve(starts.size());
  for (std::size_t c = 0; c < index.chunks.size(); ++c) {
    const LineChunk& chunk = index.chunks[c];
    ASSERT_FALSE(chunk.offsets.empty()) << "chunk " << c;
    // Offsets count from the chunk's base, so a leading 0 means the base is exactly where the
    // chunk's first line starts.
    ASSERT_EQ(chunk.offsets.front(), 0u) << "chunk " << c;
    // At this point entries holds the lines of the earlier chunks, so its size is the line number
    // this chunk must begin with.
    ASSERT_EQ(line_chunk_first_line(index, c), entries.size()) << "chunk " << c;
    const std::uint64_t base = line_chunk_base(index, c);
    for (std::uint32_t o : chunk.offsets) entries.push_back(base + o);
  }
  if (entries != starts) {
    std::size_t l = 0;
    while (l < std::min(entries.size(), starts.size()) && entries[l] == starts[l]) ++l;
    FAIL() << "line " << l << " of " << starts.size() << " starts at "
           << (l < entries.size() ? std::to_string(entries[l]) : "-") << ", expected "
           << (l < starts.size() ? std::to_string(starts[l]) : "-");
  }
  for (std::uint64_t l = 0; l < starts.size(); ++l) {
    const auto start = line_start_offset(index, l);
    if (start != starts[l]) FAIL() << "line_start_offset(" << l << ")";
    if (line_of_offset(index, starts[l]) != l) FAIL() << "line_of_offset(" << starts[l] << ") != " << l;
    // The byte before a line start is the '\n' that ends the previous line, and it still belongs
    // to that line.
    if (starts[l] > 0 && line_of_offset(index, starts[l] - 1) != l - 1) {
      FAIL() << "line_of_offset(" << starts[l] - 1 << ") != " << l - 1;
    }
  }
  ASSERT_FALSE(line_start_offset(index, starts.size()).has_value());
  ASSERT_EQ(line_of_offset(index, text_length), starts.size() - 1);
  ASSERT_EQ(line_of_offset(index, text_length + 7), starts.size() - 1);
}

// The table holds exactly `model`: bytes, text, pieces, piece starts, line
// count and index.
inline void expect_table_matches(const PieceTable& t, const std::string& model) {
  ASSERT_EQ(piece_table_text_length(t), model.size());
  ASSERT_EQ(piece_table_bytes_range(t, 0, model.size()), model);
  ASSERT_EQ(piece_table_text(t), utf8_lossy(model));

  ASSERT_EQ(t.piece_starts.size(), t.pieces.size() + 1);
  std::uint64_t running = 0;
  for (std::size_t i = 0; i < t.pieces.size(); ++i) {
    ASSERT_EQ(t.piece_starts[i], running) << "piece " << i;
    const std::string_view bytes = piece_table_piece_bytes(t, t.pieces[i]);
    ASSERT_EQ(t.pieces[i].newlines, static_cast<std::uint32_t>(std::count(bytes.begin(), bytes.end(), '\n')))
        << "piece " << i;
    if (t.pieces[i].source == PieceSource::FileView) {
      ASSERT_TRUE(t.file_view);
    }
    running += t.pieces[i].length;
  }
  ASSERT_EQ(t.piece_starts.back(), running);

  const auto starts = model_line_starts(model);
  ASSERT_EQ(t.line_count, starts.size());
  expect_index_matches(t.line_index, starts, model.size());
}

// The text, raw bytes and raw length of one line, against the model.
inline void expect_line_matches(const PieceTable& t, const std::string& model, std::uint64_t line) {
  const auto starts = model_line_starts(model);
  // Past the last line the table must answer with no value, not with an empty line.
  if (line >= starts.size()) {
    ASSERT_FALSE(piece_table_line_text(t, line).has_value());
    ASSERT_FALSE(piece_table_line_length(t, line).has_value());
    return;
  }
  const std::uint64_t end = line + 1 < starts.size() ? starts[line + 1] : model.size();
  std::string raw = model.substr(starts[line], end - starts[line]);
  if (!raw.empty() && raw.back() == '\n') {
    raw.pop_back();
    // Only one '\r' belongs to the line break, so "a\r\r\n" leaves "a\r". A last line without '\n'
    // keeps its '\r'.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
  }
  ASSERT_EQ(piece_table_line_bytes(t, line), raw) << "line " << line;
  ASSERT_EQ(piece_table_line_length(t, line), raw.size()) << "line " << line;
  ASSERT_EQ(piece_table_line_text(t, line), utf8_lossy(raw)) << "line " << line;
}

}  // namespace kelvra::test
