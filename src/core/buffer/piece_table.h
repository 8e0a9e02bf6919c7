#pragma once
// The text of one document: a list of pieces, each a stretch of the file view
// (the file the document was opened from) or of the add buffer (every text
// ever inserted, append-only), with the line index and the start offset of
// every piece. Edits change the piece list and update the line index in
// place; only building a table scans the whole text.
//
// Offsets are byte offsets into the document; "\n" alone ends a line ("\r\n"
// ends at its "\n", a lone "\r" is text). The table never checks UTF-8
// character boundaries: callers keep edits on them. Text read out of the
// table replaces ill-formed UTF-8 with U+FFFD; the bytes stay as they are, and
// the *_bytes readers return them unchanged.
//
// A table belongs to one thread. piece_table_clone makes an independent copy
// that shares only the read-only file view, so the copy may move to another
// thread. piece_table_snapshot is the cheap way to hand the text to another
// thread: it shares the file view and the filled part of the add buffer.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/buffer/line_index.h"

namespace kelvra {

class FileView;  // core/buffer/file_view.h

enum class PieceSource : std::uint8_t { FileView = 0, AddBuffer = 1 };

struct Piece {
  std::uint64_t start = 0;   // byte offset in its source
  std::uint64_t length = 0;  // bytes; 0 is allowed
  std::uint32_t newlines = 0;
  PieceSource source = PieceSource::AddBuffer;
};

// Lines touched by an edit. The editing commands repaint from the caret and
// do not need it.
struct LineChange {
  std::uint64_t first_line = 0;
  std::uint64_t last_line = 0;
  std::int64_t line_delta = 0;

  bool operator==(const LineChange&) const = default;
};

// Pieces are folded together every this many edits.
inline constexpr std::uint64_t kPieceMergeThreshold = 32;

// The add buffer: append-only, and bytes below size() are never written
// again. When the block is full the bytes move to a larger block and the old
// one lives on while a snapshot holds it, so a snapshot may read its part on
// another thread while the table keeps appending. Copies are deep.
class AddBuffer {
 public:
  AddBuffer() = default;
  explicit AddBuffer(std::string text);  // adopts the string, grown to the next power of two
  AddBuffer(const AddBuffer& o);
  AddBuffer& operator=(const AddBuffer& o);
  AddBuffer(AddBuffer&&) noexcept = default;
  AddBuffer& operator=(AddBuffer&&) noexcept = default;

  const char* data() const { return block_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  std::string_view view() const { return {block_.get(), size_}; }
  operator std::string_view() const { return view(); }
  // Room for n more bytes: powers of two of at least 1024, at least doubling.
  void reserve_for(std::size_t n);
  void append(std::string_view text);
  // The current block; its first size() bytes stay as they are.
  std::shared_ptr<const char> block() const { return block_; }

 private:
  std::shared_ptr<char> block_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

struct PieceTable {
  AddBuffer add_buffer;
  std::vector<Piece> pieces;
  LineIndex line_index;
  // Start of each piece and, last, the text length (pieces + 1 entries).
  std::vector<std::uint64_t> piece_starts;
  std::shared_ptr<const FileView> file_view;  // none for a text built from a string
  std::uint64_t line_count = 1;
  std::uint64_t edits_since_merge = 0;
  std::uint64_t merge_threshold = kPieceMergeThreshold;

  PieceTable() = default;
  PieceTable(PieceTable&&) noexcept = default;
  PieceTable& operator=(PieceTable&&) noexcept = default;
  // Copies are explicit: piece_table_clone.
  PieceTable(const PieceTable&) = delete;
  PieceTable& operator=(const PieceTable&) = delete;
};

// A table holding the text; the string becomes the add buffer, grown to leave room for typing.
PieceTable piece_table_from_text(std::string text);

// A table over a file view: one piece covering it, lines indexed in one scan.
PieceTable piece_table_from_file_view(std::shared_ptr<const FileView> view);

// Inserts the text at the offset; an offset past the end appends.
LineChange piece_table_insert(PieceTable& table, std::uint64_t offset, std::string_view text);

// Deletes [start, end); end is cut to the text length.
LineChange piece_table_delete(PieceTable& table, std::uint64_t start, std::uint64_t end);

// The line's text without its line break; none past the last line.
std::optional<std::string> piece_table_line_text(const PieceTable& table, std::uint64_t line);

std::string piece_table_text(const PieceTable& table);

// The text of [start, end); parts past the text's end add nothing.
std::string piece_table_text_range(const PieceTable& table, std::uint64_t start, std::uint64_t end);

// None at or past the text length.
std::optional<std::uint8_t> piece_table_byte_at(const PieceTable& table, std::uint64_t offset);

// An independent copy sharing the file view.
PieceTable piece_table_clone(const PieceTable& table);

// The text of a table at one moment, to be read on another thread: the piece
// list, the file view and the filled part of the add buffer's block. Taking
// one copies the pieces only; piece_table_snapshot_text assembles the text
// (ill-formed UTF-8 replaced, as piece_table_text does).
struct PieceTableSnapshot {
  std::vector<Piece> pieces;
  std::shared_ptr<const FileView> file_view;
  std::shared_ptr<const char> add_block;
  std::uint64_t add_length = 0;
};

PieceTableSnapshot piece_table_snapshot(const PieceTable& table);
std::string piece_table_snapshot_text(const PieceTableSnapshot& snapshot);

void rebuild_line_index(PieceTable& table);
void rebuild_piece_offsets(PieceTable& table);
void merge_adjacent_pieces(PieceTable& table);

// The document length: the last piece start, or the pieces' summed lengths
// while the starts are not built.
std::uint64_t piece_table_text_length(const PieceTable& table);

// Raw bytes, for callers that keep to character boundaries of the stored text.
// The bytes of [start, end), cut to the text's end.
std::string piece_table_bytes_range(const PieceTable& table, std::uint64_t start, std::uint64_t end);
// The line's bytes without its line break; none past the last line.
std::optional<std::string> piece_table_line_bytes(const PieceTable& table, std::uint64_t line);
// Byte length of the line without its line break; none past the last line.
std::optional<std::uint64_t> piece_table_line_length(const PieceTable& table, std::uint64_t line);

// The bytes a piece refers to in its source (add buffer or file view).
std::string_view piece_table_piece_bytes(const PieceTable& table, const Piece& piece);

}  // namespace kelvra
