#include "core/buffer/line_index.h"

#include <algorithm>
#include <limits>
#include <string>

#include "base/panic.h"
#include "core/buffer/newline_scan.h"

namespace kelvra {

namespace {

constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::uint32_t>::max();

std::uint64_t first_start(const LineChunk& c) {
  if (c.offsets.empty()) panic("line index: empty chunk");
  return c.base + c.offsets.front();
}

void recompute_first_lines(LineIndex& index) {
  index.chunk_first_lines.resize(index.chunks.size());
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < index.chunks.size(); ++i) {
    if (index.chunks[i].offsets.empty()) panic("line index: empty chunk");
    index.chunk_first_lines[i] = total;
    total += index.chunks[i].offsets.size();
  }
  index.line_count = total;
}

struct LinePlace {
  std::size_t chunk;
  std::size_t position;
};

// The chunk holding a line below the line count, and the line's position in it.
LinePlace place_of_line(const LineIndex& index, std::uint64_t line) {
  const auto& firsts = index.chunk_first_lines;
  auto it = std::upper_bound(firsts.begin(), firsts.end(), line);
  if (it == firsts.begin() || line >= index.line_count) {
    panic("line index: line " + std::to_string(line) + " is past the chunks");
  }
  const std::size_t c = static_cast<std::size_t>(it - firsts.begin()) - 1;
  const std::uint64_t pos = line - firsts[c];
  if (pos >= index.chunks[c].offsets.size()) {
    panic("line index: line " + std::to_string(line) + " is past its chunk");
  }
  return {c, static_cast<std::size_t>(pos)};
}

// Moves every entry of the chunk m bytes towards the start. A base can lie
// below m only while the chunk's first offset is above 0 (its first line
// breaks were deleted); folding that offset into the base first keeps the
// subtraction from running below 0.
void lower_base(LineChunk& c, std::uint64_t m) {
  if (c.base < m) {
    const std::uint32_t d = c.offsets.front();
    c.base += d;
    for (auto& o : c.offsets) o -= d;
  }
  c.base = c.base >= m ? c.base - m : 0;
}

}  // namespace

LineIndex build_line_chunks(std::vector<std::uint64_t> starts) {
  LineIndex index;
  index.chunks.reserve(starts.size() / kLineChunkEntries + 1);
  index.chunk_first_lines.reserve(starts.size() / kLineChunkEntries + 1);
  std::uint64_t total = 0;
  std::size_t i = 0;
  while (i < starts.size()) {
    LineChunk c;
    c.base = starts[i];
    std::size_t end = i + 1;
    while (end < starts.size() && end - i < kLineChunkEntries && starts[end] - c.base <= kMaxOffset) ++end;
    c.offsets.resize(end - i);
    for (std::size_t k = i; k < end; ++k) c.offsets[k - i] = static_cast<std::uint32_t>(starts[k] - c.base);
    index.chunk_first_lines.push_back(total);
    total += c.offsets.size();
    index.chunks.push_back(std::move(c));
    i = end;
  }
  index.line_count = starts.size();
  return index;
}

std::uint64_t line_of_offset(const LineIndex& index, std::uint64_t offset) {
  const auto& chunks = index.chunks;
  if (chunks.empty()) return 0;
  // Last chunk whose first line starts at or before the offset.
  std::size_t lo = 0, hi = chunks.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (first_start(chunks[mid]) <= offset) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  const std::size_t c = lo == 0 ? 0 : lo - 1;
  const LineChunk& chunk = chunks[c];
  if (chunk.offsets.empty()) panic("line index: empty chunk");
  const std::uint64_t rel = offset > chunk.base ? offset - chunk.base : 0;
  // Last offset at or below rel; the relative offset may exceed 32 bits past the text's end.
  auto it = std::upper_bound(chunk.offsets.begin(), chunk.offsets.end(), rel,
                             [](std::uint64_t v, std::uint32_t o) { return v < o; });
  const std::size_t pos = it == chunk.offsets.begin() ? 0 : static_cast<std::size_t>(it - chunk.offsets.begin()) - 1;
  return index.chunk_first_lines[c] + pos;
}

std::optional<std::uint64_t> line_start_offset(const LineIndex& index, std::uint64_t line) {
  if (line >= index.line_count) return std::nullopt;
  const LinePlace at = place_of_line(index, line);
  const LineChunk& c = index.chunks[at.chunk];
  return c.base + c.offsets[at.position];
}

void split_line_chunk(LineIndex& index, std::size_t chunk, std::size_t position) {
  if (chunk >= index.chunks.size()) panic("line index: split of a missing chunk");
  LineChunk& src = index.chunks[chunk];
  if (position == 0 || position >= src.offsets.size()) panic("line index: split would leave an empty chunk");
  LineChunk tail;
  const std::uint32_t d = src.offsets[position];
  tail.base = src.base + d;
  tail.offsets.assign(src.offsets.begin() + static_cast<std::ptrdiff_t>(position), src.offsets.end());
  for (auto& o : tail.offsets) o -= d;
  src.offsets.resize(position);
  index.chunks.insert(index.chunks.begin() + static_cast<std::ptrdiff_t>(chunk) + 1, std::move(tail));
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
    LinePlace at = place_of_line(index, h);
    std::size_t adjusted = at.chunk;
    LineChunk& c = index.chunks[at.chunk];
    if (at.position == 0) {
      c.base += n;
    } else if (c.offsets.back() + n <= kMaxOffset) {
      for (std::size_t j = at.position; j < c.offsets.size(); ++j) c.offsets[j] += static_cast<std::uint32_t>(n);
    } else {
      split_line_chunk(index, at.chunk, at.position);
      recompute_first_lines(index);
      adjusted = at.chunk + 1;
      index.chunks[adjusted].base += n;
    }
    for (std::size_t k = adjusted + 1; k < index.chunks.size(); ++k) index.chunks[k].base += n;
  }

  if (new_starts.empty()) return;
  if (index.chunks.empty()) {
    index = build_line_chunks(std::move(new_starts));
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
  LineChunk& target = index.chunks[j];
  std::size_t fit = 0;
  while (fit < new_starts.size() && new_starts[fit] >= target.base && new_starts[fit] - target.base <= kMaxOffset) {
    ++fit;
  }
  std::vector<std::uint32_t> rel(fit);
  for (std::size_t k = 0; k < fit; ++k) rel[k] = static_cast<std::uint32_t>(new_starts[k] - target.base);
  target.offsets.insert(target.offsets.begin() + static_cast<std::ptrdiff_t>(q), rel.begin(), rel.end());
  if (fit < new_starts.size()) {
    // Line breaks 4 GiB or more past the chunk's base start chunks of their own.
    LineIndex rest = build_line_chunks(
        std::vector<std::uint64_t>(new_starts.begin() + static_cast<std::ptrdiff_t>(fit), new_starts.end()));
    index.chunks.insert(index.chunks.begin() + static_cast<std::ptrdiff_t>(j) + 1,
                        std::make_move_iterator(rest.chunks.begin()), std::make_move_iterator(rest.chunks.end()));
  }

  // Halve the receiving chunk while it is too large; the lower half is left as it is.
  std::size_t k = j;
  while (index.chunks[k].offsets.size() > kLineChunkSplitAbove) {
    split_line_chunk(index, k, index.chunks[k].offsets.size() / 2);
    ++k;
  }
  recompute_first_lines(index);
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
      remove -= take;
      if (offs.empty()) {
        if (emptied == 0) emptied_from = k;
        ++emptied;
      }
      from = 0;
      ++k;
    }
    // Emptied chunks are consecutive: all but possibly the first and last touched ones.
    if (emptied > 0) {
      index.chunks.erase(index.chunks.begin() + static_cast<std::ptrdiff_t>(emptied_from),
                         index.chunks.begin() + static_cast<std::ptrdiff_t>(emptied_from + emptied));
    }
    recompute_first_lines(index);
  }

  // The lines after the deleted range move back by m.
  if (first_line + 1 < index.line_count) {
    const LinePlace at = place_of_line(index, first_line + 1);
    LineChunk& c = index.chunks[at.chunk];
    if (at.position != 0) {
      if (c.offsets[at.position] < m) panic("line index: deletion runs past a line start");
      for (std::size_t j = at.position; j < c.offsets.size(); ++j) c.offsets[j] -= static_cast<std::uint32_t>(m);
    } else {
      lower_base(c, m);
    }
    for (std::size_t k = at.chunk + 1; k < index.chunks.size(); ++k) lower_base(index.chunks[k], m);
  }
}

}  // namespace kelvra
