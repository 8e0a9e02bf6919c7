#pragma once
// Where every line of a document starts. The starts are kept in short chunks
// of 32-bit offsets from the chunk's first start, and two Fenwick trees over
// the chunks hold the gaps between chunk starts and the chunk sizes. An edit
// rewrites the tail of one short chunk and O(log chunks) tree nodes, so its
// cost does not grow with the document; a lookup descends a tree to the chunk
// and searches inside it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kelvra {

// Entry i of a chunk is the line start line_chunk_base + offsets[i]. The first
// offset is always 0; entries ascend within a chunk and across chunks; a
// chunk always holds at least one.
struct LineChunk {
  std::vector<std::uint32_t> offsets;
};

struct LineIndex {
  std::vector<LineChunk> chunks;
  // Fenwick trees, node i (from 1) covering chunks [i - lowbit(i), i): the
  // rise of the chunk bases (the first chunk's from 0), and the entry counts.
  std::vector<std::uint64_t> base_tree;
  std::vector<std::uint64_t> size_tree;
  // Total number of entries: one per line.
  std::uint64_t line_count = 0;
};

// Entries of a chunk built from scratch.
inline constexpr std::size_t kLineChunkEntries = 256;
// A chunk that receives new lines is cut again while it holds more.
inline constexpr std::size_t kLineChunkSplitAbove = 512;

// Builds an index from absolute line starts in ascending order.
LineIndex build_line_chunks(const std::vector<std::uint64_t>& starts);

// The first line start of a chunk, and its first line number.
std::uint64_t line_chunk_base(const LineIndex& index, std::size_t chunk);
std::uint64_t line_chunk_first_line(const LineIndex& index, std::size_t chunk);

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

}  // namespace kelvra
