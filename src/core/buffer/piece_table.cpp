#include "core/buffer/piece_table.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>

#include "base/panic.h"
#include "base/text.h"
#include "core/buffer/file_view.h"
#include "core/buffer/newline_scan.h"

namespace kelvra {

namespace {

std::uint32_t to_newline_count(std::uint64_t k) {
  if (k > std::numeric_limits<std::uint32_t>::max()) panic("piece table: a piece holds more than 2^32 line breaks");
  return static_cast<std::uint32_t>(k);
}

// The line breaks in the document's bytes [a, b), read off the line index:
// one lookup per end, where counting the bytes of a cut piece would read a
// whole opened file on the first edit in it.
std::uint64_t newlines_between(const PieceTable& t, std::uint64_t a, std::uint64_t b) {
  return line_of_offset(t.line_index, b) - line_of_offset(t.line_index, a);
}

// The first `length` bytes of piece q, which starts at `at` in the document;
// the line index must still describe the text that holds q.
Piece piece_head(const PieceTable& t, const Piece& q, std::uint64_t at, std::uint64_t length) {
  return Piece{q.start, length, to_newline_count(newlines_between(t, at, at + length)), q.source};
}

// Piece q without its first `skip` bytes; as piece_head.
Piece piece_tail(const PieceTable& t, const Piece& q, std::uint64_t at, std::uint64_t skip) {
  return Piece{q.start + skip, q.length - skip, to_newline_count(q.newlines - newlines_between(t, at, at + skip)),
               q.source};
}

struct PieceAt {
  std::size_t index;
  std::uint64_t start;  // document offset of the piece
};

// The piece holding an offset. At the boundary of two pieces the later one
// wins, zero-length pieces there are passed over for the last piece starting
// at the offset, and the text length (or anything past it) belongs to the
// last piece.
PieceAt piece_of_offset(const PieceTable& t, std::uint64_t offset) {
  if (t.pieces.empty()) panic("piece table: no piece to hold an offset");
  const std::size_t last = t.pieces.size() - 1;
  const auto& starts = t.piece_starts;
  if (!starts.empty()) {
    auto it = std::upper_bound(starts.begin(), starts.end(), offset);
    const std::size_t i = std::min(static_cast<std::size_t>(it - starts.begin()) - 1, last);
    return {i, starts[i]};
  }
  std::uint64_t c = 0;
  for (std::size_t i = 0; i < last; ++i) {
    if (c + t.pieces[i].length > offset) return {i, c};
    c += t.pieces[i].length;
  }
  return {last, c};
}

// Recomputes the piece starts from piece `from` on; the entries before it
// still hold. Equivalent to rebuild_piece_offsets, at the cost of the tail.
void rebuild_piece_offsets_from(PieceTable& t, std::size_t from) {
  auto& starts = t.piece_starts;
  if (starts.empty() || from >= starts.size()) {
    rebuild_piece_offsets(t);
    return;
  }
  starts.resize(t.pieces.size() + 1);
  for (std::size_t j = from; j < t.pieces.size(); ++j) starts[j + 1] = starts[j] + t.pieces[j].length;
}

// The merge pass every `merge_threshold` edits, else the piece starts.
void finish_edit(PieceTable& t, std::size_t first_changed_piece) {
  if (t.edits_since_merge >= t.merge_threshold) {
    merge_adjacent_pieces(t);
    t.edits_since_merge = 0;
  } else {
    rebuild_piece_offsets_from(t, first_changed_piece);
  }
}


// Appends the bytes of [s, e), cut to the text, to out.
void append_bytes(const PieceTable& t, std::uint64_t s, std::uint64_t e, std::string& out) {
  e = std::min(e, piece_table_text_length(t));
  if (s >= e) return;
  auto [i, c] = piece_of_offset(t, s);
  for (; i < t.pieces.size() && c < e; ++i) {
    const Piece& p = t.pieces[i];
    const std::uint64_t from = std::max(s, c);
    const std::uint64_t to = std::min(e, c + p.length);
    if (from < to) out.append(piece_table_piece_bytes(t, p).substr(from - c, to - from));
    c += p.length;
  }
}

// ---- ill-formed UTF-8 --------------------------------------------------------

// Position of the first ill-formed byte at or after `from`, or npos.
std::size_t first_invalid_utf8(std::string_view s, std::size_t from) {
  std::size_t i = from;
  const std::size_t n = s.size();
  while (i < n) {
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    const std::size_t len = utf8_decode(s, i, cp);
    if (len == 0) return i;
    i += len;
  }
  return std::string_view::npos;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The bytes as text, every ill-formed sequence replaced with U+FFFD. Valid
// text is taken over as it is.
std::string text_of(std::string raw) {
  std::size_t bad = first_invalid_utf8(raw, 0);
  if (bad == std::string::npos) return raw;
  const std::string_view s = raw;
  std::string out;
  out.reserve(raw.size() + 16);
  std::size_t done = 0;
  while (bad != std::string::npos) {
    out.append(s.substr(done, bad - done));
    // An ill-formed sequence never takes in a byte that is not a continuation
    // byte, so cutting before the next such byte replaces exactly as a
    // conversion of the whole text would.
    std::size_t end = bad + 1;
    while (end < s.size() && is_continuation(s[end])) ++end;
    out += utf8_lossy(s.substr(bad, end - bad));
    done = end;
    bad = first_invalid_utf8(s, end);
  }
  out.append(s.substr(done));
  return out;
}

std::string_view strip_line_break(std::string_view v) {
  if (!v.empty() && v.back() == '\n') {
    v.remove_suffix(1);
    if (!v.empty() && v.back() == '\r') v.remove_suffix(1);
  }
  return v;
}

struct Span {
  std::uint64_t start;
  std::uint64_t end;  // the next line's start (line break included) or the text length
};

std::optional<Span> line_span(const PieceTable& t, std::uint64_t line) {
  if (line >= t.line_count) return std::nullopt;
  const auto start = line_start_offset(t.line_index, line);
  if (!start) return std::nullopt;
  std::uint64_t end = piece_table_text_length(t);
  if (line + 1 < t.line_index.line_count) end = *line_start_offset(t.line_index, line + 1);
  return Span{*start, std::max(*start, end)};
}

// The raw bytes of a line without its line break. A line inside one piece
// (the common case when drawing) is read straight from that piece.
std::string line_raw(const PieceTable& t, Span span) {
  if (span.start >= span.end) return {};
  const auto [i, c] = piece_of_offset(t, span.start);
  const Piece& p = t.pieces[i];
  if (c + p.length >= span.end) {
    return std::string(strip_line_break(piece_table_piece_bytes(t, p).substr(span.start - c, span.end - span.start)));
  }
  std::string raw;
  raw.reserve(span.end - span.start);
  append_bytes(t, span.start, span.end, raw);
  raw.resize(strip_line_break(raw).size());
  return raw;
}

}  // namespace

std::string_view piece_table_piece_bytes(const PieceTable& table, const Piece& piece) {
  std::string_view source;
  if (piece.source == PieceSource::AddBuffer) {
    source = table.add_buffer.view();
  } else {
    if (!table.file_view) panic("piece table: a file piece without a file view");
    source = table.file_view->bytes();
  }
  if (piece.start > source.size() || piece.length > source.size() - piece.start) {
    panic("piece table: a piece reaches outside its source");
  }
  return source.substr(piece.start, piece.length);
}

std::uint64_t piece_table_text_length(const PieceTable& table) {
  if (!table.piece_starts.empty()) return table.piece_starts.back();
  std::uint64_t n = 0;
  for (const Piece& p : table.pieces) n += p.length;
  return n;
}

PieceTable piece_table_from_text(std::string text) {
  PieceTable t;
  const std::uint64_t n = text.size();
  const std::uint64_t k = count_newlines(text);
  t.add_buffer = AddBuffer(std::move(text));
  t.pieces.push_back(Piece{0, n, to_newline_count(k), PieceSource::AddBuffer});
  t.line_count = k + 1;
  rebuild_line_index(t);
  return t;
}

PieceTable piece_table_from_file_view(std::shared_ptr<const FileView> view) {
  if (!view) panic("piece table: built over a missing file view");
  // Counting first costs a fast pass; growing the list as lines are found
  // would copy it a dozen times for a large file.
  std::vector<std::uint64_t> starts;
  starts.reserve(count_newlines(view->bytes()) + 1);
  starts.push_back(0);
  append_line_starts(view->bytes(), 0, starts);
  PieceTable t;
  t.pieces.push_back(Piece{0, view->size(), to_newline_count(starts.size() - 1), PieceSource::FileView});
  t.file_view = std::move(view);
  t.line_count = starts.size();
  t.line_index = build_line_chunks(std::move(starts));
  rebuild_piece_offsets(t);
  return t;
}

void rebuild_line_index(PieceTable& table) {
  std::uint64_t lines = 1;
  for (const Piece& p : table.pieces) lines += p.newlines;
  std::vector<std::uint64_t> starts;
  starts.reserve(lines);
  starts.push_back(0);
  std::uint64_t running = 0;
  for (const Piece& p : table.pieces) {
    append_line_starts(piece_table_piece_bytes(table, p), running, starts);
    running += p.length;
  }
  table.line_index = build_line_chunks(std::move(starts));
  rebuild_piece_offsets(table);
}

void rebuild_piece_offsets(PieceTable& table) {
  auto& starts = table.piece_starts;
  starts.clear();
  starts.reserve(table.pieces.size() + 1);
  std::uint64_t running = 0;
  starts.push_back(0);
  for (const Piece& p : table.pieces) {
    running += p.length;
    starts.push_back(running);
  }
}

void merge_adjacent_pieces(PieceTable& table) {
  auto& pieces = table.pieces;
  if (pieces.size() >= 2) {
    std::size_t w = 0;
    for (std::size_t r = 1; r < pieces.size(); ++r) {
      Piece& prev = pieces[w];
      const Piece& cur = pieces[r];
      // Only add-buffer pieces that continue each other in the buffer fold
      // together; file pieces stay as they are.
      const bool adjacent = prev.source == PieceSource::AddBuffer && cur.source == PieceSource::AddBuffer &&
                            prev.start + prev.length == cur.start &&
                            std::uint64_t{prev.newlines} + cur.newlines <= std::numeric_limits<std::uint32_t>::max();
      if (adjacent) {
        prev.length += cur.length;
        prev.newlines += cur.newlines;
      } else if (++w != r) {
        pieces[w] = cur;
      }
    }
    pieces.resize(w + 1);
  }
  rebuild_piece_offsets(table);
}

LineChange piece_table_insert(PieceTable& table, std::uint64_t offset, std::string_view text) {
  if (text.empty()) return {};
  // A text that lies in this table's own add buffer would move when the buffer grows.
  std::string own;
  const std::less<const char*> before;
  if (!before(text.data(), table.add_buffer.data()) &&
      before(text.data(), table.add_buffer.data() + table.add_buffer.size())) {
    own.assign(text);
    text = own;
  }

  const std::uint64_t length = piece_table_text_length(table);
  const std::uint64_t at = std::min(offset, length);
  const std::uint64_t first_line = line_of_offset(table.line_index, at);

  table.add_buffer.reserve_for(text.size());
  const std::uint64_t added_at = table.add_buffer.size();
  table.add_buffer.append(text);
  const std::uint64_t k = count_newlines(text);
  const Piece added{added_at, text.size(), to_newline_count(k), PieceSource::AddBuffer};

  auto& pieces = table.pieces;
  std::size_t changed;
  if (offset >= length) {
    // Past the end appends; the text is never padded.
    pieces.push_back(added);
    changed = pieces.size() - 1;
  } else {
    const auto [qi, qstart] = piece_of_offset(table, offset);
    const Piece q = pieces[qi];
    const std::uint64_t d = offset - qstart;
    auto pos = pieces.begin() + static_cast<std::ptrdiff_t>(qi);
    if (d == 0) {
      pieces.insert(pos, added);
    } else if (d >= q.length) {
      pieces.insert(pos + 1, added);
    } else {
      const Piece head = piece_head(table, q, qstart, d);
      const Piece tail = piece_tail(table, q, qstart, d);
      *pos = head;
      const Piece rest[2] = {added, tail};
      pieces.insert(pos + 1, std::begin(rest), std::end(rest));
    }
    changed = qi;
  }

  table.line_count += k;
  table.edits_since_merge += 1;
  line_index_insert(table.line_index, at, text);
  finish_edit(table, changed);
  return {first_line, std::max(first_line, std::min(first_line + k, table.line_count - 1)),
          static_cast<std::int64_t>(k)};
}

LineChange piece_table_delete(PieceTable& table, std::uint64_t start, std::uint64_t end) {
  if (start >= end) return {};
  const std::uint64_t length = piece_table_text_length(table);
  end = std::min(end, length);
  if (start >= length) return {};

  const std::uint64_t first_line = line_of_offset(table.line_index, start);
  const std::uint64_t end_line = line_of_offset(table.line_index, end);
  const std::uint64_t old_line_count = table.line_count;

  const auto [ai, astart] = piece_of_offset(table, start);
  const auto [bi, bstart] = piece_of_offset(table, end);
  const Piece a = table.pieces[ai];
  const Piece b = table.pieces[bi];
  const std::uint64_t ds = start - astart;
  const std::uint64_t de = end - bstart;
  Piece kept[2];
  std::size_t n_kept = 0;
  if (ds > 0) kept[n_kept++] = piece_head(table, a, astart, ds);
  if (de < b.length) kept[n_kept++] = piece_tail(table, b, bstart, de);
  auto& pieces = table.pieces;
  // The line count is one more than the pieces' newlines; only those of the
  // replaced pieces change.
  std::uint64_t removed_newlines = 0;
  for (std::size_t i = ai; i <= bi; ++i) removed_newlines += pieces[i].newlines;
  for (std::size_t i = 0; i < n_kept; ++i) removed_newlines -= kept[i].newlines;
  auto first = pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(ai),
                            pieces.begin() + static_cast<std::ptrdiff_t>(bi) + 1);
  pieces.insert(first, kept, kept + n_kept);
  table.line_count -= removed_newlines;
  table.edits_since_merge += 1;
  line_index_delete(table.line_index, start, end, first_line, end_line);
  finish_edit(table, ai);
  return {first_line, std::max(first_line, std::min(end_line, table.line_count - 1)),
          static_cast<std::int64_t>(table.line_count) - static_cast<std::int64_t>(old_line_count)};
}

std::optional<std::string> piece_table_line_text(const PieceTable& table, std::uint64_t line) {
  const auto span = line_span(table, line);
  if (!span) return std::nullopt;
  return text_of(line_raw(table, *span));
}

std::optional<std::string> piece_table_line_bytes(const PieceTable& table, std::uint64_t line) {
  const auto span = line_span(table, line);
  if (!span) return std::nullopt;
  return line_raw(table, *span);
}

std::optional<std::uint64_t> piece_table_line_length(const PieceTable& table, std::uint64_t line) {
  const auto span = line_span(table, line);
  if (!span) return std::nullopt;
  std::uint64_t end = span->end;
  if (end > span->start && piece_table_byte_at(table, end - 1) == '\n') {
    --end;
    if (end > span->start && piece_table_byte_at(table, end - 1) == '\r') --end;
  }
  return end - span->start;
}

std::string piece_table_bytes_range(const PieceTable& table, std::uint64_t start, std::uint64_t end) {
  std::string out;
  const std::uint64_t stop = std::min(end, piece_table_text_length(table));
  if (start >= stop) return out;
  out.reserve(stop - start);
  append_bytes(table, start, stop, out);
  return out;
}

std::string piece_table_text_range(const PieceTable& table, std::uint64_t start, std::uint64_t end) {
  return text_of(piece_table_bytes_range(table, start, end));
}

std::string piece_table_text(const PieceTable& table) {
  return piece_table_text_range(table, 0, piece_table_text_length(table));
}

std::optional<std::uint8_t> piece_table_byte_at(const PieceTable& table, std::uint64_t offset) {
  if (offset >= piece_table_text_length(table)) return std::nullopt;
  const auto [i, c] = piece_of_offset(table, offset);
  return static_cast<std::uint8_t>(piece_table_piece_bytes(table, table.pieces[i])[offset - c]);
}

AddBuffer::AddBuffer(std::string text) {
  auto owner = std::make_shared<std::string>(std::move(text));
  size_ = owner->size();
  // Room to type into, made while the text is taken in anyway: without it the
  // first keystroke would move the whole text to a larger block.
  owner->resize(std::max<std::size_t>(1024, std::bit_ceil(size_ + 1)));
  capacity_ = owner->size();
  block_ = std::shared_ptr<char>(owner, owner->data());
}

AddBuffer::AddBuffer(const AddBuffer& o) : AddBuffer(std::string(o.view())) {}

AddBuffer& AddBuffer::operator=(const AddBuffer& o) {
  if (this != &o) *this = AddBuffer(o);
  return *this;
}

// Typing one character at a time moves the bytes rarely.
void AddBuffer::reserve_for(std::size_t n) {
  const std::size_t target = std::max<std::size_t>(1024, std::bit_ceil(size_ + n));
  if (capacity_ >= target) return;
  const std::size_t cap = std::max(target, capacity_ * 2);
  std::shared_ptr<char[]> fresh = std::make_shared_for_overwrite<char[]>(cap);
  if (size_ != 0) std::memcpy(fresh.get(), block_.get(), size_);
  block_ = std::shared_ptr<char>(fresh, fresh.get());
  capacity_ = cap;
}

void AddBuffer::append(std::string_view text) {
  reserve_for(text.size());
  if (!text.empty()) std::memcpy(block_.get() + size_, text.data(), text.size());
  size_ += text.size();
}

PieceTableSnapshot piece_table_snapshot(const PieceTable& table) {
  return {table.pieces, table.file_view, table.add_buffer.block(), table.add_buffer.size()};
}

std::string piece_table_snapshot_text(const PieceTableSnapshot& snap) {
  std::uint64_t n = 0;
  for (const Piece& p : snap.pieces) n += p.length;
  std::string out;
  out.reserve(n);
  const std::string_view added(snap.add_block.get(), snap.add_length);
  for (const Piece& p : snap.pieces) {
    std::string_view source = added;
    if (p.source == PieceSource::FileView) {
      if (!snap.file_view) panic("piece table: a file piece without a file view");
      source = snap.file_view->bytes();
    }
    if (p.start > source.size() || p.length > source.size() - p.start)
      panic("piece table: a piece reaches outside its source");
    out.append(source.substr(p.start, p.length));
  }
  return text_of(std::move(out));
}

PieceTable piece_table_clone(const PieceTable& table) {
  PieceTable copy;
  copy.add_buffer = table.add_buffer;
  copy.pieces = table.pieces;
  copy.line_index = table.line_index;
  copy.piece_starts = table.piece_starts;
  copy.file_view = table.file_view;
  copy.line_count = table.line_count;
  copy.edits_since_merge = table.edits_since_merge;
  copy.merge_threshold = table.merge_threshold;
  return copy;
}

}  // namespace kelvra
