#pragma once
// Where every line of a document starts. The starts are kept in chunks of
// 32-bit offsets relative to a 64-bit base, so an edit rewrites one small
// array and the bases after it instead of every later line, and a lookup is
// one binary search over the chunks and one inside a chunk.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kelvra {

// Entry i of a chunk is the line start base + offsets[i]. Entries ascend
// within a chunk and across chunks; a chunk always holds at least one.
struct LineChunk {
  std::vector<std::uint32_t> offsets;
  std::uint64_t base = 0;
};

struct LineIndex {
  // For each chunk, the line number of its first entry.
  std::vector<std::uint64_t> chunk_first_lines;
  std::vector<LineChunk> chunks;
  // Total number of entries: one per line.
  std::uint64_t line_count = 0;
};

// Entries of a chunk built from scratch.
inline constexpr std::size_t kLineChunkEntries = 4096;
// An insert splits the chunk that received new lines while it holds more.
inline constexpr std::size_t kLineChunkSplitAbove = 8192;

// Builds an index from absolute line starts in ascending order.
LineIndex build_line_chunks(std::vector<std::uint64_t> starts);

// The line containing the offset. An offset at a line start belongs to that
// line, the offset of a "\n" to the line it ends; anything at or past the
// last line's start gives the last line; an index without chunks gives 0.
std::uint64_t line_of_offset(const LineIndex& index, std::uint64_t offset);

// Start of the line, or none at or past the line count.
std::optional<std::uint64_t> line_start_offset(const LineIndex& index, std::uint64_t line);

// Updates the index for `text` inserted at offset p (index as before the edit).
void line_index_insert(LineIndex& index, std::uint64_t p, std::string_view text);

// Updates the index for the deletion of [s, e). first_line and end_line are
// line_of_offset(s) and line_of_offset(e) on the index before the change, with
// e already cut to the text length.
void line_index_delete(LineIndex& index, std::uint64_t s, std::uint64_t e, std::uint64_t first_line,
                       std::uint64_t end_line);

// Moves the entries of chunk `chunk` from `position` on into a new chunk right
// after it. Chunk first lines are left for the caller to recompute.
void split_line_chunk(LineIndex& index, std::size_t chunk, std::size_t position);

}  // namespace kelvra
