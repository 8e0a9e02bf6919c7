#pragma once
// The long-term memory's record file and its in-memory tables.
//
// One append-only file: a 4096-byte header, then records that each carry a
// CRC-32. Every put and delete appends one record; opening replays the file
// into tables (and one vector index per record kind); when enough of the file
// holds records that no longer count, it is rewritten through a temporary
// file. A store file has one writer: opening takes an exclusive advisory lock
// on it, so a second process gets an error instead of appending behind the
// first one's back.
//
// Nothing here locks: the caller serialises every call on one MemoryDb.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "db/hnsw.h"

namespace kelvra::db {

inline constexpr std::string_view kStoreFileName = "kelvra_memory.kvdb";
inline constexpr std::string_view kCompactionFileName = "kelvra_memory.kvdb.tmp";
inline constexpr std::uint64_t kStoreDimension = 512;
inline constexpr std::size_t kHeaderSize = 4096;
inline constexpr std::uint32_t kFileVersion = 1;
inline constexpr std::uint32_t kRecordMagic = 0x4B560101;
inline constexpr std::size_t kRecordFixedBytes = 16;  // magic, kind, op and the four lengths
inline constexpr std::size_t kRecordOverhead = 20;    // the fixed part plus the checksum
inline constexpr std::uint64_t kCompactionMinDeadBytes = 1048576;
inline constexpr std::uint8_t kOpPut = 0;
inline constexpr std::uint8_t kOpDelete = 1;

// CRC-32 of IEEE 802.3 (the zlib checksum).
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);
inline std::uint32_t crc32(std::string_view bytes, std::uint32_t crc = 0) {
  return crc32(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), crc);
}

// The file header: magic "KVDB", version 1, the dimension, zeros to 4096 bytes.
std::string store_file_header(std::uint32_t dimension);

// One record's bytes, checksum included.
std::string encode_record(std::uint8_t kind, std::uint8_t op, std::string_view meta, std::string_view key,
                          std::string_view payload, std::optional<std::span<const float>> vector);

inline std::uint64_t encoded_record_size(std::size_t meta, std::size_t key, std::size_t payload,
                                         std::size_t vector_elements) {
  return kRecordOverhead + meta + key + payload + 4ULL * vector_elements;
}

struct DbRecord {
  std::string key;
  std::string meta;
  std::string payload;                       // the record's JSON text
  std::optional<std::vector<float>> vector;  // as the caller supplied it, not normalised
  bool operator==(const DbRecord&) const = default;
};

// (kind, text) keys of the tables, searchable with a string_view.
struct KindKey {
  std::uint8_t kind = 0;
  std::string text;
  bool operator==(const KindKey&) const = default;
};
struct KindKeyView {
  std::uint8_t kind = 0;
  std::string_view text;
};
struct KindKeyLess {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    if (a.kind != b.kind) return a.kind < b.kind;
    return std::string_view(a.text) < std::string_view(b.text);
  }
};

// An open file descriptor that closes itself.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  FileHandle& operator=(FileHandle&& o) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct MemoryDb {
  std::filesystem::path path;
  FileHandle file;
  std::uint64_t file_size = 0;   // end of the last good record; appends go here
  std::uint64_t dead_bytes = 0;  // bytes of records that no longer count
  std::map<KindKey, DbRecord, KindKeyLess> records;
  std::map<KindKey, std::set<std::string, std::less<>>, KindKeyLess> by_meta;
  std::map<std::uint8_t, HnswIndex> indexes;
  std::map<KindKey, std::uint64_t, KindKeyLess> node_of;
  std::map<KindKey, std::uint64_t, KindKeyLess> id_of;
  std::unordered_map<std::uint64_t, KindKey> key_of_id;
  std::uint64_t dimension = kStoreDimension;
  std::uint64_t next_vector_id = 0;
};

// Opens (creating when missing) the store file, takes its advisory lock and
// replays it. A file too short for its header is set aside under a new name
// and replaced by a fresh store; a damaged tail is cut back to the last good
// record, after the bytes behind a damaged record have been copied to a side
// file. Errors: "创建数据目录失败: {}" or "打开 KelvraDB 失败: {}".
Result<MemoryDb> open_memory_db(const std::filesystem::path& file, std::uint64_t dimension = kStoreDimension);

// Appends a put record and enters it into the tables. A compaction that the
// put triggers and that fails is logged and retried at the next trigger; the
// put itself still succeeds.
Result<void> put_record(MemoryDb& db, std::uint8_t kind, std::string_view key, std::string_view meta,
                        std::string payload, std::optional<std::vector<float>> vector);

// True when a live record was deleted (one delete record appended), false
// when there was none (nothing written).
Result<bool> delete_record(MemoryDb& db, std::uint8_t kind, std::string_view key);

const DbRecord* get_record(const MemoryDb& db, std::uint8_t kind, std::string_view key);
std::vector<const DbRecord*> records_of_kind(const MemoryDb& db, std::uint8_t kind);
std::vector<const DbRecord*> records_by_meta(const MemoryDb& db, std::uint8_t kind, std::string_view meta);
// Counts by walking the records, so a caller that only needs to know whether
// there are more than some number passes that number as `limit`.
std::size_t count_of_kind(const MemoryDb& db, std::uint8_t kind, std::size_t limit = SIZE_MAX);

// Whether the dead bytes call for a compaction now.
bool compaction_due(const MemoryDb& db);

// Rewrites the file with only the live records, ordered by key bytes.
Result<void> compact_store(MemoryDb& db);

// Nearest records of one kind to the query, optionally only those of one
// meta group; at most k hits, nearest first.
std::vector<VectorHit> search_vectors(const MemoryDb& db, std::uint8_t kind, std::span<const float> query,
                                      std::size_t k, std::optional<std::string_view> meta = std::nullopt);

}  // namespace kelvra::db
