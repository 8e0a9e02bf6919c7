#include "core/buffer/line_index.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <string>

#include "base/panic.h"
#include "core/buffer/newline_scan.h"

namespace kelvra {

namespace {

constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::uint32_t>::max();

// ---- Fenwick trees over the chunks (node 0 unused) -------------------------------
// Values may fall by wrapping unsigned adds: every node is a sum of true
// values, which are never negative.

std::size_t lowbit(std::size_t i) { return i & (~i + 1); }

void tree_add(std::vector<std::uint64_t>& tree, std::size_t chunk, std::uint64_t delta) {
  for (std::size_t i = chunk + 1; i < tree.size(); i += lowbit(i)) tree[i] += delta;
}

// The sum over chunks [0, n).
std::uint64_t tree_sum(const std::vector<std::uint64_t>& tree, std::size_t n) {
  std::uint64_t s = 0;
  for (std::size_t i = n; i > 0; i &= i - 1) s += tree[i];
  return s;
}

struct Descent {
  std::size_t count;   // leading chunks whose values sum to at most x
  std::uint64_t rest;  // x less that sum
};

Descent tree_descend(const std::vector<std::uint64_t>& tree, std::uint64_t x) {
  const std::size_t n = tree.empty() ? 0 : tree.size() - 1;
  std::size_t pos = 0;
  for (std::size_t step = std::bit_floor(n); step > 0; step >>= 1) {
    if (pos + step <= n && tree[pos + step] <= x) {
      pos += step;
      x -= tree[pos];
    }
  }
  return {pos, x};
}

void tree_build(std::vector<std::uint64_t>& tree, const std::vector<std::uint64_t>& values) {
  tree.assign(values.size() + 1, 0);
  for (std::size_t i = 1; i <= values.size(); ++i) {
    tree[i] += values[i - 1];
    const std::size_t parent = i + lowbit(i);
    if (parent < tree.size()) tree[parent] += tree[i];
  }
}

// The values a tree was built from, undoing tree_build node by node.
std::vector<std::uint64_t> tree_values(std::vector<std::uint64_t> tree) {
  for (std::size_t i = tree.size() - 1; i > 0; --i) {
    const std::size_t parent = i + lowbit(i);
    if (parent < tree.size()) tree[parent] -= tree[i];
  }
  if (!tree.empty()) tree.erase(tree.begin());
  return tree;
}

// ---- chunks ----------------------------------------------------------------------

// Every chunk's base, for the rare edits that add or remove chunks.
std::vector<std::uint64_t> chunk_bases(const LineIndex& index) {
  std::vector<std::uint64_t> bases = tree_values(index.base_tree);
  for (std::size_t c = 1; c < bases.size(); ++c) bases[c] += bases[c - 1];
  return bases;
}

// Both trees and the line count from the chunks and their bases.
void rebuild_trees(LineIndex& index, const std::vector<std::uint64_t>& bases) {
  if (bases.size() != index.chunks.size()) panic("line index: a base per chunk is missing");
  std::vector<std::uint64_t> gaps(bases.size()), sizes(bases.size());
  std::uint64_t previous = 0, total = 0;
  for (std::size_t c = 0; c < bases.size(); ++c) {
    const auto& offsets = index.chunks[c].offsets;
    if (offsets.empty() || offsets.front() != 0) panic("line index: a chunk without its first line at offset 0");
    if (c > 0 && bases[c] <= previous) panic("line index: chunk bases out of order");
    gaps[c] = bases[c] - previous;
    previous = bases[c];
    sizes[c] = offsets.size();
    total += offsets.size();
  }
  tree_build(index.base_tree, gaps);
  tree_build(index.size_tree, sizes);
  index.line_count = total;
}

// Cuts absolute ascending starts into chunks of at most kLineChunkEntries
// entries, each spanning less than 4 GiB from its base.
void cut_chunks(const std::vector<std::uint64_t>& starts, std::vector<LineChunk>& chunks,
                std::vector<std::uint64_t>& bases) {
  std::size_t i = 0;
  while (i < starts.size()) {
    const std::uint64_t base = starts[i];
    std::size_t end = i + 1;
    while (end < starts.size() && end - i < kLineChunkEntries && starts[end] - base <= kMaxOffset) ++end;
    LineChunk c;
    c.offsets.resize(end - i);
    for (std::size_t k = i; k < end; ++k) c.offsets[k - i] = static_cast<std::uint32_t>(starts[k] - base);
    chunks.push_back(std::move(c));
    bases.push_back(base);
    i = end;
  }
}

// Replaces `count` chunks from `first` with chunks cut from absolute starts.
void recut_chunks(LineIndex& index, std::size_t first, std::size_t count, const std::vector<std::uint64_t>& starts) {
  std::vector<std::uint64_t> bases = chunk_bases(index);
  std::vector<LineChunk> chunks;
  std::vector<std::uint64_t> new_bases;
  cut_chunks(starts, chunks, new_bases);
  const auto at = static_cast<std::ptrdiff_t>(first);
  const auto end = static_cast<std::ptrdiff_t>(first + count);
  index.chunks.erase(index.chunks.begin() + at, index.chunks.begin() + end);
  index.chunks.insert(index.chunks.begin() + at, std::make_move_iterator(chunks.begin()),
                      std::make_move_iterator(chunks.end()));
  bases.erase(bases.begin() + at, bases.begin() + end);
  bases.insert(bases.begin() + at, new_bases.begin(), new_bases.end());
  rebuild_trees(index, bases);
}

// Moves the bases of chunk `chunk` and every later one by delta (wrapping for a fall).
void shift_chunks_from(LineIndex& index, std::size_t chunk, std::uint64_t delta) {
  if (chunk < index.chunks.size()) tree_add(index.base_tree, chunk, delta);
}

struct LinePlace {
  std::size_t chunk;
  std::size_t position;
};

// The chunk holding a line below the line count, and the line's position in it.
LinePlace place_of_line(const LineIndex& index, std::uint64_t line) {
  if (line >= index.line_count) panic("line index: line " + std::to_string(line) + " is past the chunks");
  const Descent d = tree_descend(index.size_tree, line);
  if (d.count >= index.chunks.size() || d.rest >= index.chunks[d.count].offsets.size()) {
    panic("line index: line " + std::to_string(line) + " is past its chunk");
  }
  return {d.count, static_cast<std::size_t>(d.rest)};
}

}  // namespace

LineIndex build_line_chunks(const std::vector<std::uint64_t>& starts) {
  LineIndex index;
  std::vector<std::uint64_t> bases;
  index.chunks.reserve(starts.size() / kLineChunkEntries + 1);
  bases.reserve(starts.size() / kLineChunkEntries + 1);
  cut_chunks(starts, index.chunks, bases);
  rebuild_trees(index, bases);
  return index;
}

std::uint64_t line_chunk_base(const LineIndex& index, std::size_t chunk) {
  if (chunk >= index.chunks.size()) panic("line index: base of a missing chunk");
  return tree_sum(index.base_tree, chunk + 1);
}

std::uint64_t line_chunk_first_line(const LineIndex& index, std::size_t chunk) {
  if (chunk >= index.chunks.size()) panic("line index: first line of a missing chunk");
  return tree_sum(index.size_tree, chunk);
}

std::uint64_t line_of_offset(const LineIndex& index, std::uint64_t offset) {
  if (index.chunks.empty()) return 0;
  // The chunks whose base is at or before the offset; the last of them holds it.
  const Descent d = tree_descend(index.base_tree, offset);
  const std::size_t c = d.count == 0 ? 0 : d.count - 1;
  const std::uint64_t rel = d.count == 0 ? 0 : d.rest;
  const auto& offsets = index.chunks[c].offsets;
  // Last offset at or below rel; the relative offset may exceed 32 bits past the text's end.
  auto it = std::upper_bound(offsets.begin(), offsets.end(), rel,
                             [](std::uint64_t v, std::uint32_t o) { return v < o; });
  const std::size_t pos = it == offsets.begin() ? 0 : static_cast<std::size_t>(it - offsets.begin()) - 1;
  return tree_sum(index.size_tree, c) + pos;
}

std::optional<std::uint64_t> line_start_offset(const LineIndex& index, std::uint64_t line) {
  if (line >= index.line_count) return std::nullopt;
  const LinePlace at = place_of_line(index, line);
  return line_chunk_base(index, at.chunk) + index.chunks[at.chunk].offsets[at.position];
}

void line_index_insert(LineIndex& index, std::uint64_t p, std::string_view text) {
  const std::uint64_t n = text.size();
  if (n == 0) return;
  const std::uint64_t v = line_of_offset(index, p);
  std::vector<std::uint64_t> new_starts;
  append_line_starts(text, p, new_starts);

  // Lines after the insertion point move by n.
  const std::uint64_t h = v + 1;
  if (h < index.line_count) {
    const LinePlace at = place_of_line(index, h);
    auto& offsets = index.chunks[at.chunk].offsets;
    if (at.position == 0) {
      shift_chunks_from(index, at.chunk, n);
    } else {
      shift_chunks_from(index, at.chunk + 1, n);
      if (offsets.back() + n <= kMaxOffset) {
        for (std::size_t j = at.position; j < offsets.size(); ++j) offsets[j] += static_cast<std::uint32_t>(n);
      } else {
        // The moved lines would lie 4 GiB or more past the base: they start a chunk of their own.
        const std::uint64_t base = line_chunk_base(index, at.chunk);
        std::vector<std::uint64_t> starts(offsets.size());
        for (std::size_t j = 0; j < offsets.size(); ++j) starts[j] = base + offsets[j] + (j < at.position ? 0 : n);
        recut_chunks(index, at.chunk, 1, starts);
      }
    }
  }

  if (new_starts.empty()) return;
  if (index.chunks.empty()) {
    index = build_line_chunks(new_starts);
    return;
  }

  // The new starts become lines h, h + 1, ...; they join the chunk that ends
  // with line v, or the one holding line h when v sits in the same chunk.
  std::size_t j, q;
  if (h >= index.line_count) {
    j = index.chunks.size() - 1;
    q = index.chunks[j].offsets.size();
  } else {
    const LinePlace at = place_of_line(index, h);
    j = at.chunk;
    q = at.position;
    if (q == 0 && j > 0) {
      --j;
      q = index.chunks[j].offsets.size();
    }
  }
  auto& offsets = index.chunks[j].offsets;
  const std::uint64_t base = line_chunk_base(index, j);
  if (offsets.size() + new_starts.size() <= kLineChunkSplitAbove && new_starts.back() - base <= kMaxOffset) {
    std::vector<std::uint32_t> rel(new_starts.size());
    for (std::size_t k = 0; k < rel.size(); ++k) rel[k] = static_cast<std::uint32_t>(new_starts[k] - base);
    offsets.insert(offsets.begin() + static_cast<std::ptrdiff_t>(q), rel.begin(), rel.end());
    tree_add(index.size_tree, j, new_starts.size());
    index.line_count += new_starts.size();
    return;
  }
  // Too many lines for one chunk, or some 4 GiB or more past its base: cut it again.
  std::vector<std::uint64_t> starts;
  starts.reserve(offsets.size() + new_starts.size());
  for (std::size_t k = 0; k < q; ++k) starts.push_back(base + offsets[k]);
  starts.insert(starts.end(), new_starts.begin(), new_starts.end());
  for (std::size_t k = q; k < offsets.size(); ++k) starts.push_back(base + offsets[k]);
  recut_chunks(index, j, 1, starts);
}

void line_index_delete(LineIndex& index, std::uint64_t s, std::uint64_t e, std::uint64_t first_line,
                       std::uint64_t end_line) {
  if (e <= s) return;
  const std::uint64_t m = e - s;

  if (end_line > first_line) {
    // The starts of lines first_line + 1 .. end_line lay inside (s, e].
    std::uint64_t remove = end_line - first_line;
    const LinePlace at = place_of_line(index, first_line + 1);
    std::size_t k = at.chunk;
    std::size_t from = at.position;
    std::size_t emptied_from = k, emptied = 0;
    while (remove > 0) {
      if (k >= index.chunks.size()) panic("line index: deleted lines run past the chunks");
      auto& offs = index.chunks[k].offsets;
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remove, offs.size() - from));
      offs.erase(offs.begin() + static_cast<std::ptrdiff_t>(from),
                 offs.begin() + static_cast<std::ptrdiff_t>(from + take));
      tree_add(index.size_tree, k, 0 - std::uint64_t{take});
      index.line_count -= take;
      remove -= take;
      if (offs.empty()) {
        if (emptied == 0) emptied_from = k;
        ++emptied;
      } else if (from == 0 && offs.front() != 0) {
        // The chunk lost its first lines: its base moves up to the first one left.
        const std::uint32_t d = offs.front();
        for (auto& o : offs) o -= d;
        shift_chunks_from(index, k, d);
        shift_chunks_from(index, k + 1, 0 - std::uint64_t{d});
      }
      from = 0;
      ++k;
    }
    // Emptied chunks are consecutive: all but possibly the first and last touched ones.
    if (emptied > 0) recut_chunks(index, emptied_from, emptied, {});
  }

  // The lines after the deleted range move back by m.
  if (first_line + 1 < index.line_count) {
    const LinePlace at = place_of_line(index, first_line + 1);
    auto& offsets = index.chunks[at.chunk].offsets;
    if (at.position != 0) {
      if (offsets[at.position] < m) panic("line index: deletion runs past a line start");
      for (std::size_t j = at.position; j < offsets.size(); ++j) offsets[j] -= static_cast<std::uint32_t>(m);
      shift_chunks_from(index, at.chunk + 1, 0 - m);
    } else {
      shift_chunks_from(index, at.chunk, 0 - m);
    }
  }
}

}  // namespace kelvra
