/*
 * Keeps a record store in one append-only file and mirrors its live records in memory tables, with
 * a vector graph per record kind. Opening locks the file, replays its records, drops or saves a
 * bad tail, and indexes what survived. A put or delete is encoded, appended to the file and only
 * then applied to the tables, so the file leads and the tables follow. Replaced and deleted
 * records stay in the file as dead bytes until compaction writes the live ones to a new file and
 * renames it over the old. Searches read the tables alone.
 */
#include "db/memory_db.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unordered_map>

#include "base/clock.h"
#include "base/file_stamp.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/os/user_dirs.h"

namespace kelvra::db {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "kelvra_db";

// ---- CRC-32, eight bytes per step ---------------------------------------

struct CrcTables {
  // t[s][i] is the CRC step for byte i followed by s zero bytes. That lets crc32 look up eight
  // bytes independently and xor the results, instead of going through them one after another.
  std::uint32_t t[8][256] = {};
  constexpr CrcTables() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      // Reflected CRC-32: the low bit leaves first, so the shift is to the right and the
      // polynomial is in its bit-reversed form.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    // Each table is built from the one before it by feeding one more zero byte, so t[0] must be
    // complete first.
    for (int s = 1; s < 8; ++s)
      for (std::uint32_t i = 0; i < 256; ++i) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
};
constexpr CrcTables kCrc;

// ---- little-endian fields ------------------------------------------------

std::uint16_t load_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Built byte by byte, so the result is the same on any host and p needs no alignment. The casts
// come before the shifts because a byte of 0x80 or more, promoted to int, would reach the sign bit
// when shifted by 24.
std::uint32_t load_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void store_u8(std::string& out, std::uint8_t v) { out.push_back(static_cast<char>(v)); }
void store_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void store_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// p points into a record at whatever offset the key and payload lengths gave, so the floats may be
// unaligned; both branches copy bytes rather than read through a float pointer.
void load_floats(const std::uint8_t* p, std::size_t n, std::vector<float>& out) {
  out.resize(n);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out.data(), p, 4 * n);
  } else {
    for (std::size_t i = 0; i < n; ++i) out[i] = std::bit_cast<float>(load_u32(p + 4 * i));
  }
}

// ---- diagnostics -----------------------------------------------------------

void warn(const std::string& text) {
  std::fprintf(stderr, "[WarmData] %s\n", text.c_str());
  KLOG_WARN(kLogTarget, text);
}

// Takes the error number by value: callers pass errno at once, before another call can change it.
Error sys_error(int err) { return Error(errno_text(err), err); }

// A new file next to the store, named after it, the reason and the time; it
// never replaces an existing file.
Result<std::pair<FileHandle, fs::path>> create_side_file(const fs::path& store, std::string_view reason) {
  const std::string base = store.string() + "." + std::string(reason) + "-" + utc_file_stamp();
  // O_EXCL makes the existence test and the creation one step. Two files in the same second get
  // the plain name and then "-2", "-3" and so on; the search gives up with EEXIST after 1001
  // names.
  for (int n = 1;; ++n) {
    fs::path p = n == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair{FileHandle(fd), p};
    if (errno != EEXIST || n > 1000) return std::unexpected(sys_error(errno));
  }
}

// Writes at an explicit offset and continues after short writes, so success means all bytes were
// accepted. On failure an unknown part may already be in the file, and the caller has to cut or
// delete it.
Result<void> write_all(int fd, const char* data, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t w = ::pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sys_error(errno));
    }
    // Without this a write that makes no progress would loop forever.
    if (w == 0) return fail("写入返回 0 字节");
    done += static_cast<std::size_t>(w);
  }
  return {};
}

// Returns a handle that holds an exclusive lock on the file the path names at that moment. The
// lock belongs to the open descriptor and lasts until the handle closes it, so the handle has to
// live as long as the store is in use.
Result<FileHandle> open_locked(const fs::path& path, int flags) {
  while (true) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(sys_error(errno));
    FileHandle handle(fd);
    // Does not wait for a holder: a busy store is reported with the code EWOULDBLOCK, which
    // callers can tell apart from other failures.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) return fail("记忆库文件正被另一个进程使用: " + path.string(), EWOULDBLOCK);
      return std::unexpected(sys_error(errno));
    }
    // A compaction elsewhere may have given the name to a new file between
    // our open and our lock, and then let go of the old one: the lock we hold
    // is then on a file nobody finds any more. Open the name again.
    struct stat held{}, named{};
    if (::fstat(fd, &held) != 0) return std::unexpected(sys_error(errno));
    if (::stat(path.c_str(), &named) != 0) {
      // The name vanished after our open. Going round again closes this handle, and with O_CREAT
      // in the flags the next open makes a new file.
      if (errno == ENOENT) continue;
      return std::unexpected(sys_error(errno));
    }
    // Device and inode together identify a file, so equality means the lock is on the file others
    // will find. Otherwise the handle goes out of scope here, which drops the stale lock before
    // the next try.
    if (held.st_dev == named.st_dev && held.st_ino == named.st_ino) return handle;
  }
}

Result<std::uint64_t> file_length(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(sys_error(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

// ---- replay ------------------------------------------------------------------

struct ReplayedRecord {
  std::uint8_t kind = 0;
  bool is_delete = false;
  // These views and the vector pointer refer to the bytes passed to decode_at and own nothing;
  // they are valid only while the file stays mapped.
  std::string_view meta, key, payload;
  const std::uint8_t* vector = nullptr;
  std::size_t vector_elements = 0;
  std::uint64_t offset = 0, length = 0;
};

// Decodes the record at `off`, or nothing when it is not a good record.
std::optional<ReplayedRecord> decode_at(const std::uint8_t* data, std::uint64_t size, std::uint64_t off) {
  // Needs off <= size, or the subtraction wraps to a huge number and the bounds checks below mean
  // nothing.
  const std::uint64_t remaining = size - off;
  if (remaining < kRecordFixedBytes) return std::nullopt;
  const std::uint8_t* p = data + off;
  if (load_u32(p) != kRecordMagic) return std::nullopt;
  // Field offsets mirror encode_record: magic at 0, kind at 4, op at 5, meta length at 6, key
  // length at 8, payload length at 10, vector element count at 14.
  const std::size_t m = load_u16(p + 6), k = load_u16(p + 8), d = load_u16(p + 14);
  const std::uint64_t pl = load_u32(p + 10);
  const std::uint64_t total = encoded_record_size(m, k, pl, d);
  // The lengths are unverified at this point, so they are held against the remaining bytes before
  // the checksum reads that far.
  if (total > remaining) return std::nullopt;
  // The last four bytes are the checksum itself; everything before them, magic included, is
  // covered.
  const std::uint64_t covered = total - 4;
  if (crc32(std::span(p, covered)) != load_u32(p + covered)) return std::nullopt;
  ReplayedRecord r;
  r.kind = p[4];
  // Only bit 0 of the op byte decides; a record without it counts as a put.
  r.is_delete = (p[5] & 1) != 0;
  const char* c = reinterpret_cast<const char*>(p) + kRecordFixedBytes;
  r.meta = std::string_view(c, m);
  r.key = std::string_view(c + m, k);
  if (!utf8_valid(r.meta) || !utf8_valid(r.key)) return std::nullopt;
  r.payload = std::string_view(c + m + k, pl);
  r.vector = p + kRecordFixedBytes + m + k + pl;
  r.vector_elements = d;
  r.offset = off;
  r.length = total;
  return r;
}

// Whether the bytes from the first bad record on are only a record that was
// being appended when the program stopped: nothing good follows, and the
// record they start reaches past the end of the file. A record that fits
// exactly and still fails its check was written whole and damaged later.
bool tail_is_torn(const std::uint8_t* data, std::uint64_t size, std::uint64_t bad) {
  // A bad record's own length cannot be relied on to find the next one, so every later byte offset
  // is tried. The one-byte test keeps most offsets away from the costlier checks, and a full
  // decode is needed because payload bytes may happen to contain the magic.
  for (std::uint64_t o = bad + 1; o + kRecordOverhead <= size; ++o)
    if (data[o] == 0x01 && load_u32(data + o) == kRecordMagic && decode_at(data, size, o)) return false;
  // Too short even for the fixed fields, so no length can be read: an append that stopped at its
  // very start.
  const std::uint64_t remaining = size - bad;
  if (remaining < kRecordFixedBytes) return true;
  const std::uint8_t* p = data + bad;
  if (load_u32(p) != kRecordMagic) return false;
  // For example, a record that claims 300 bytes with 120 left is torn, while one that claims 120
  // or fewer is damage.
  return encoded_record_size(load_u16(p + 6), load_u16(p + 8), load_u32(p + 10), load_u16(p + 14)) > remaining;
}

// Copies the damaged tail to a side file before it is cut away.
Result<fs::path> save_tail(const fs::path& store, const std::uint8_t* data, std::uint64_t from, std::uint64_t size) {
  auto side = create_side_file(store, "damaged");
  if (!side) return std::unexpected(side.error());
  auto& [fd, path] = *side;
  auto w = write_all(fd.get(), reinterpret_cast<const char*>(data) + from, size - from, 0);
  // The caller truncates the store after this, so the copy must be on disk first. A copy that
  // could not be completed is deleted and the error stops the open, leaving the store uncut.
  if (w && ::fsync(fd.get()) != 0) w = std::unexpected(sys_error(errno));
  if (!w) {
    ::unlink(path.c_str());
    return std::unexpected(w.error());
  }
  return path;
}

// ---- tables -------------------------------------------------------------------

void index_record(MemoryDb& db, std::uint8_t kind, DbRecord record) {
  // Expects no entry for this kind and key, so put_record calls unindex_record first and replay
  // passes only surviving records. The group and vector tables are filled before the record
  // itself, which is moved away in the last statement.
  auto group = db.by_meta.find(KindKeyView{kind, record.meta});
  if (group == db.by_meta.end()) group = db.by_meta.emplace(KindKey{kind, record.meta}, std::set<std::string, std::less<>>{}).first;
  group->second.insert(record.key);
  if (record.vector) {
    // Each indexed vector gets a fresh id, even when its key was used before, so an id left in a
    // flagged graph node cannot lead to the newer record.
    const std::uint64_t id = db.next_vector_id++;
    auto index = db.indexes.find(kind);
    if (index == db.indexes.end()) index = db.indexes.emplace(kind, make_hnsw_index(db.dimension)).first;
    const std::uint64_t node = insert_vector(index->second, *record.vector, id);
    db.node_of.insert_or_assign(KindKey{kind, record.key}, node);
    db.id_of.insert_or_assign(KindKey{kind, record.key}, id);
    db.key_of_id.insert_or_assign(id, KindKey{kind, record.key});
  }
  KindKey key{kind, record.key};
  db.records.insert_or_assign(std::move(key), std::move(record));
}

// Undoes index_record and does nothing for an unknown key. The key is read again after entries
// have been erased, so it must not view a string owned by the group set or the node and id tables.
void unindex_record(MemoryDb& db, std::uint8_t kind, std::string_view key) {
  auto it = db.records.find(KindKeyView{kind, key});
  if (it == db.records.end()) return;
  const DbRecord& r = it->second;
  // The record's size in the file is recomputed from its parts; this must equal the length
  // encode_record wrote, or the compaction rule works from a wrong total.
  db.dead_bytes += encoded_record_size(r.meta.size(), r.key.size(), r.payload.size(), r.vector ? r.vector->size() : 0);
  if (auto group = db.by_meta.find(KindKeyView{kind, r.meta}); group != db.by_meta.end()) {
    if (auto k = group->second.find(key); k != group->second.end()) group->second.erase(k);
    // Empty groups are removed so that by_meta does not keep one entry for every meta value once
    // used.
    if (group->second.empty()) db.by_meta.erase(group);
  }
  if (auto node = db.node_of.find(KindKeyView{kind, key}); node != db.node_of.end()) {
    // The graph keeps its nodes, so the number is needed here to flag this one; after node_of
    // forgets it, nothing else leads from the key to the node.
    if (auto index = db.indexes.find(kind); index != db.indexes.end()) mark_node_deleted(index->second, node->second);
    db.node_of.erase(node);
  }
  if (auto id = db.id_of.find(KindKeyView{kind, key}); id != db.id_of.end()) {
    db.key_of_id.erase(id->second);
    db.id_of.erase(id);
  }
  // Comes last because r, used above, refers into this entry.
  db.records.erase(it);
}

// file_size is the append position and moves only after the whole record was written, so a failed
// append is overwritten by the next one. There is no fsync here: success means the system has
// taken the bytes.
Result<void> append_record(MemoryDb& db, std::string_view bytes) {
  if (auto w = write_all(db.file.get(), bytes.data(), bytes.size(), db.file_size); !w) {
    // Leave no partial record behind: the next append starts here anyway,
    // and a shorter one would otherwise leave stray bytes after it.
    [[maybe_unused]] int ignored = ::ftruncate(db.file.get(), static_cast<off_t>(db.file_size));
    return w;
  }
  db.file_size += bytes.size();
  return {};
}

// A compaction failure is not the failure of the change that triggered it:
// that change is already in the file. Dead bytes stay as they are, so the
// next change tries again.
void apply_compaction_rule(MemoryDb& db) {
  if (!compaction_due(db)) return;
  if (auto r = compact_store(db); !r) warn("compaction 失败: " + r.error().message);
}

Result<void> check_record_limits(std::string_view key, std::string_view meta, std::size_t payload,
                                  std::size_t vector_elements) {
  // Must run before encode_record, which narrows the lengths without checking. A key of 65536
  // bytes would be stored with length 0, and the record could not be read back.
  if (key.size() > 0xFFFF || meta.size() > 0xFFFF || payload > 0xFFFFFFFFULL || vector_elements > 0xFFFF)
    return fail("记录超出存储格式的长度上限");
  // Replay stops at a record whose key or meta is not UTF-8, which would
  // drop every record written after it.
  if (!utf8_valid(key) || !utf8_valid(meta)) return fail("记录的键或分组不是有效的 UTF-8");
  return {};
}

struct MappedFile {
  // mmap reports failure with MAP_FAILED, not null, so this is the value that tells the destructor
  // there is nothing to unmap.
  void* base = MAP_FAILED;
  std::size_t size = 0;
  ~MappedFile() {
    if (base != MAP_FAILED) ::munmap(base, size);
  }
  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(base); }
};

// The store's header cannot be read as one: not even its length, not its
// magic, or fields no writer ever wrote (version 0; a dimension of 0 or one
// wider than a record's vector can be). Its records cannot be trusted to
// belong to this format either. A real dimension other than the runtime's is
// not damage: that store belongs to another model and is refused, untouched.
std::optional<std::string> damaged_header(int fd, std::uint64_t length) {
  if (length > 0 && length < kHeaderSize) return "文件损坏：长度不足以容纳文件头";
  // An empty file is a new store, not a damaged one; open_db_file writes its header.
  if (length == 0) return std::nullopt;
  std::uint8_t head[12] = {};
  if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) || std::memcmp(head, "KVDB", 4) != 0)
    return "文件头已损坏（magic 不匹配）";
  if (const std::uint32_t version = load_u32(head + 4); version == 0)
    return "文件头已损坏（版本号 " + std::to_string(version) + " 无效）";
  if (const std::uint32_t dim = load_u32(head + 8); dim == 0 || dim > 0xFFFF)
    return "文件头已损坏（向量维度 " + std::to_string(dim) + " 无效）";
  return std::nullopt;
}

// Works in a fixed order under the lock: check the header, move a damaged file aside, replay, cut
// the tail, and hand the lock over to the MemoryDb. Any early return closes the handle and
// releases the lock.
Result<MemoryDb> open_db_file(const fs::path& file, std::uint64_t dimension) {
  auto handle = open_locked(file, O_RDWR | O_CREAT);
  if (!handle) return std::unexpected(handle.error());
  auto length = file_length(handle->get());
  if (!length) return std::unexpected(length.error());

  if (const auto damage = damaged_header(handle->get(), *length)) {
    // A crash while the store was being created, or a header overwritten
    // later: keep the bytes where the user can find them and start afresh,
    // so memory keeps working.
    auto side = create_side_file(file, *length < kHeaderSize ? "short" : "header");
    if (!side) return std::unexpected(side.error());
    // Only the reserved name is wanted. The empty file stays as a placeholder, and the rename
    // below replaces it with the damaged store.
    side->first = FileHandle();
    if (::rename(file.c_str(), side->second.c_str()) != 0) {
      // Saved first, because unlink may change errno.
      const int err = errno;
      ::unlink(side->second.c_str());
      return fail(*damage + "（无法移开: " + errno_text(err) + "）", err);
    }
    warn("记忆库" + *damage + "，已移到 " + side->second.string() + " 并新建存储");
    // The old handle follows the moved file, so the name has to be opened again; this creates an
    // empty store and locks it. The old lock is released when the new handle is assigned.
    handle = open_locked(file, O_RDWR | O_CREAT);
    if (!handle) return std::unexpected(handle.error());
    length = file_length(handle->get());
    if (!length) return std::unexpected(length.error());
    // Another process may have put a file under the name in the meantime. It is checked once more
    // and refused if damaged, rather than moved aside again.
    if (const auto again = damaged_header(handle->get(), *length)) return fail(*again);
  }

  MemoryDb db;
  db.path = file;
  db.dimension = dimension;
  std::uint64_t good_end = kHeaderSize;
  if (*length == 0) {
    const std::string header = store_file_header(static_cast<std::uint32_t>(dimension));
    if (auto w = write_all(handle->get(), header.data(), header.size(), 0); !w) return std::unexpected(w.error());
  } else {
    MappedFile map;
    // Not zero here, as the empty file took the other branch; mmap rejects a zero length.
    map.size = static_cast<std::size_t>(*length);
    map.base = ::mmap(nullptr, map.size, PROT_READ, MAP_PRIVATE, handle->get(), 0);
    if (map.base == MAP_FAILED) return fail("mmap 映射失败: " + errno_text(errno), errno);
    const std::uint8_t* data = map.data();
    if (std::memcmp(data, "KVDB", 4) != 0) return fail("不是 KelvraDB 文件（magic 不匹配）: " + file.string());
    const std::uint32_t file_dim = load_u32(data + 8);
    if (file_dim != dimension)
      return fail("向量维度不匹配: 文件 " + std::to_string(file_dim) + " 维，运行时期望 " + std::to_string(dimension) + " 维");

    // Replay has two passes. All good records are decoded first, and only the final state of each
    // key is indexed, so replaced vectors do not fill the graph with flagged nodes.
    std::vector<ReplayedRecord> replayed;
    while (good_end < *length) {
      auto r = decode_at(data, *length, good_end);
      if (!r) break;
      good_end += r->length;
      replayed.push_back(*r);
    }
    // A torn tail holds no complete record and is dropped without a copy. Any other bad tail is
    // saved first, as good records may follow the damage.
    if (good_end < *length && !tail_is_torn(data, *length, good_end)) {
      auto side = save_tail(file, data, good_end, *length);
      if (!side)
        return fail("文件末尾损坏，且无法保存损坏记录之后的数据: " + side.error().message, side.error().code);
      warn("记忆库在偏移 " + std::to_string(good_end) + " 处有损坏记录；之后的 " + std::to_string(*length - good_end) +
           " 字节已保存到 " + side->string() + "，存储被截断到最后一条完好记录");
    }

    // Later records of a key replace earlier ones; deletes remove them. What
    // survives enters the tables in file order.
    std::unordered_map<std::string, std::size_t> latest;
    std::vector<bool> alive(replayed.size(), false);
    std::string lookup;
    for (std::size_t i = 0; i < replayed.size(); ++i) {
      const auto& r = replayed[i];
      // The kind is a single leading byte, so the same key under two kinds gives two different
      // entries.
      lookup.assign(1, static_cast<char>(r.kind));
      lookup.append(r.key);
      auto it = latest.find(lookup);
      if (it != latest.end()) {
        alive[it->second] = false;
        // Example for one key: a put of 100 bytes, a put of 120 and a delete of 40. The second put
        // makes 100 dead, the delete adds 120 and then its own 40, so 260 bytes are dead and no
        // record is alive.
        db.dead_bytes += replayed[it->second].length;
        if (r.is_delete) latest.erase(it);
        else it->second = i;
      } else if (!r.is_delete) {
        // A delete for a key that has no live put needs no entry; only its own bytes are counted,
        // below.
        latest.emplace(lookup, i);
      }
      if (r.is_delete) db.dead_bytes += r.length;
      else alive[i] = true;
    }
    latest.clear();
    for (std::size_t i = 0; i < replayed.size(); ++i) {
      if (!alive[i]) continue;
      const auto& r = replayed[i];
      DbRecord rec{std::string(r.key), std::string(r.meta), std::string(r.payload), std::nullopt};
      // The format has no separate flag for a vector: a count of 0 means none. The strings and
      // floats are copied here because the mapping ends with this block.
      if (r.vector_elements > 0) load_floats(r.vector, r.vector_elements, rec.vector.emplace());
      index_record(db, r.kind, std::move(rec));
    }
  }
  // Cuts the bad tail so that the file ends where the next append begins. A new store skips this,
  // its length having been read as 0 before the header was written.
  if (good_end < *length && ::ftruncate(handle->get(), static_cast<off_t>(good_end)) != 0)
    return std::unexpected(sys_error(errno));
  if (::lseek(handle->get(), static_cast<off_t>(good_end), SEEK_SET) < 0) return std::unexpected(sys_error(errno));
  db.file = std::move(*handle);
  db.file_size = good_end;
  return db;
}

}  // namespace

// ---- public -------------------------------------------------------------------

std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
  // The inversions here and at the return cancel out between calls, so the result for one block
  // can be passed as crc to continue with the next.
  std::uint32_t c = ~crc;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  while (n >= 8) {
    // The running value only affects the first four of the eight bytes. Byte 0 has seven bytes
    // after it and uses t[7], and the last byte uses t[0]. The zero to seven bytes left over go
    // through t[0] one at a time.
    const std::uint32_t lo = c ^ load_u32(p);
    const std::uint32_t hi = load_u32(p + 4);
    c = kCrc.t[7][lo & 0xFF] ^ kCrc.t[6][(lo >> 8) & 0xFF] ^ kCrc.t[5][(lo >> 16) & 0xFF] ^ kCrc.t[4][lo >> 24] ^
        kCrc.t[3][hi & 0xFF] ^ kCrc.t[2][(hi >> 8) & 0xFF] ^ kCrc.t[1][(hi >> 16) & 0xFF] ^ kCrc.t[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n--) c = kCrc.t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return ~c;
}

// Closes the descriptor held so far, which also gives up its lock; compact_store relies on this to
// let go of the old file. The source is left at -1, so its destructor closes nothing.
FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

// Magic, file version at offset 4 and dimension at offset 8, then zeros up to kHeaderSize, where
// the first record starts.
std::string store_file_header(std::uint32_t dimension) {
  std::string h = "KVDB";
  store_u32(h, kFileVersion);
  store_u32(h, dimension);
  h.resize(kHeaderSize, '\0');
  return h;
}

// The fixed fields take 16 bytes, followed by meta, key, payload, four bytes per float and the
// checksum. A meta of 3, a key of 5, a payload of 10 and two floats give 16 + 3 + 5 + 10 + 8 + 4 =
// 46 bytes. Lengths are cut to their field widths, so callers check the limits first.
std::string encode_record(std::uint8_t kind, std::uint8_t op, std::string_view meta, std::string_view key,
                          std::string_view payload, std::optional<std::span<const float>> vector) {
  const std::size_t d = vector ? vector->size() : 0;
  std::string out;
  out.reserve(encoded_record_size(meta.size(), key.size(), payload.size(), d));
  store_u32(out, kRecordMagic);
  store_u8(out, kind);
  store_u8(out, op);
  store_u16(out, static_cast<std::uint16_t>(meta.size()));
  store_u16(out, static_cast<std::uint16_t>(key.size()));
  store_u32(out, static_cast<std::uint32_t>(payload.size()));
  store_u16(out, static_cast<std::uint16_t>(d));
  out.append(meta);
  out.append(key);
  out.append(payload);
  if (vector) {
    // The bit pattern is stored, so every value, NaN and negative zero included, is read back
    // unchanged.
    for (float f : *vector) store_u32(out, std::bit_cast<std::uint32_t>(f));
  }
  // Computed over all bytes so far and appended after them, so it has to stay the last field.
  store_u32(out, crc32(out));
  return out;
}

// The outer messages are added here while the error code is passed on, so a caller can still
// recognise EWOULDBLOCK from a store in use.
Result<MemoryDb> open_memory_db(const fs::path& file, std::uint64_t dimension) {
  if (auto r = platform::os::ensure_private_dir(file.parent_path()); !r)
    return fail("创建数据目录失败: " + r.error().message, r.error().code);
  auto db = open_db_file(file, dimension);
  if (!db) return fail("打开 KelvraDB 失败: " + db.error().message, db.error().code);
  return db;
}

// All checks come before the first byte is written, so a rejected record changes neither the file
// nor the tables. A record without a vector is accepted and simply stays out of the graph.
Result<void> put_record(MemoryDb& db, std::uint8_t kind, std::string_view key, std::string_view meta,
                        std::string payload, std::optional<std::vector<float>> vector) {
  if (vector && vector->size() != db.dimension)
    return fail("向量维度不匹配: 传入 " + std::to_string(vector->size()) + " 维，数据库 " +
                std::to_string(db.dimension) + " 维");
  if (auto r = check_record_limits(key, meta, payload.size(), vector ? vector->size() : 0); !r) return r;
  const std::string bytes = encode_record(kind, kOpPut, meta, key, payload,
                                          vector ? std::optional<std::span<const float>>(*vector) : std::nullopt);
  // Written first, so a failed write leaves the tables matching the file.
  if (auto r = append_record(db, bytes); !r) return r;
  // Owns copies of key and meta from here on. The caller's views may point into the record being
  // replaced, which the next call destroys.
  DbRecord record{std::string(key), std::string(meta), std::move(payload), std::move(vector)};
  unindex_record(db, kind, record.key);
  index_record(db, kind, std::move(record));
  apply_compaction_rule(db);
  return {};
}

// An unknown key returns false and writes nothing, so repeated deletes do not grow the file.
Result<bool> delete_record(MemoryDb& db, std::uint8_t kind, std::string_view key) {
  if (!db.records.contains(KindKeyView{kind, key})) return false;
  const std::string bytes = encode_record(kind, kOpDelete, {}, key, {}, std::nullopt);
  if (auto r = append_record(db, bytes); !r) return std::unexpected(r.error());
  // The delete record's own bytes count as dead from the next open on.
  unindex_record(db, kind, key);
  apply_compaction_rule(db);
  return true;
}

// The pointer refers into the table: replacing or deleting the record ends its life, so it must
// not be kept across a change.
const DbRecord* get_record(const MemoryDb& db, std::uint8_t kind, std::string_view key) {
  auto it = db.records.find(KindKeyView{kind, key});
  return it == db.records.end() ? nullptr : &it->second;
}

std::vector<const DbRecord*> records_of_kind(const MemoryDb& db, std::uint8_t kind) {
  std::vector<const DbRecord*> out;
  // The table is ordered by kind and then by text, and the empty text sorts first, so the walk
  // starts at the kind's first record and ends at the next kind.
  for (auto it = db.records.lower_bound(KindKeyView{kind, {}}); it != db.records.end() && it->first.kind == kind; ++it)
    out.push_back(&it->second);
  return out;
}

// Stops at limit, so asking whether there are at least n records does not walk the whole kind.
std::size_t count_of_kind(const MemoryDb& db, std::uint8_t kind, std::size_t limit) {
  std::size_t n = 0;
  for (auto it = db.records.lower_bound(KindKeyView{kind, {}});
       n < limit && it != db.records.end() && it->first.kind == kind; ++it)
    ++n;
  return n;
}

// The group is an ordered set, so the records come back in key order; an unknown meta gives an
// empty list.
std::vector<const DbRecord*> records_by_meta(const MemoryDb& db, std::uint8_t kind, std::string_view meta) {
  std::vector<const DbRecord*> out;
  auto group = db.by_meta.find(KindKeyView{kind, meta});
  if (group == db.by_meta.end()) return out;
  out.reserve(group->second.size());
  for (const auto& key : group->second)
    if (const DbRecord* r = get_record(db, kind, key)) out.push_back(r);
  return out;
}

bool compaction_due(const MemoryDb& db) {
  // Due when more than a third of the record area is dead and the dead bytes exceed the minimum.
  // With 2 MB dead, above that minimum, an area of 5 MB is due (5 < 6) and one of 7 MB is not. The
  // guard keeps the subtraction from wrapping.
  const std::uint64_t area = db.file_size > kHeaderSize ? db.file_size - kHeaderSize : 0;
  return db.dead_bytes > kCompactionMinDeadBytes && area < 3 * db.dead_bytes;
}

// Writes the live records to a temporary file and swaps it in by rename, so a failure up to that
// point leaves the old store in use. The graphs are not rebuilt: flagged nodes stay in memory
// until the next open.
Result<void> compact_store(MemoryDb& db) {
  std::vector<std::pair<std::uint8_t, const DbRecord*>> live;
  live.reserve(db.records.size());
  for (const auto& [k, r] : db.records) live.emplace_back(k.kind, &r);
  // This order becomes the replay order of the next open, and with it the order in which vectors
  // enter the graphs. Equal keys of different kinds keep the table's order by kind.
  std::stable_sort(live.begin(), live.end(), [](const auto& a, const auto& b) { return a.second->key < b.second->key; });

  fs::path tmp = db.path;
  // Stays in the store's directory, because rename cannot move a file between file systems. A
  // store named "a.kvdb" gives "a.kvdb.tmp".
  tmp.replace_extension("kvdb.tmp");
  // Locked before it takes the store's name, so no other process can open
  // the new file unlocked in between.
  auto handle = open_locked(tmp, O_RDWR | O_CREAT | O_TRUNC);
  if (!handle) return std::unexpected(handle.error());
  auto discard = [&](Error e) -> Result<void> {
    *handle = FileHandle();
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(e));
  };

  std::uint8_t head[12];
  ssize_t got;
  do got = ::pread(db.file.get(), head, sizeof head, 0);
  while (got < 0 && errno == EINTR);
  if (got < 0) return discard(sys_error(errno));
  if (got != static_cast<ssize_t>(sizeof head)) return discard(Error("读取文件头失败：文件过短"));

  // The header goes into the buffer first and leaves with the first flush, so even a store without
  // live records gets a valid file. The dimension is taken from the old header.
  std::string buffer = store_file_header(load_u32(head + 8));
  std::uint64_t written = 0;
  // The buffer is cleared only after a complete write, and written then equals the length of the
  // file.
  auto flush_buffer = [&]() -> Result<void> {
    auto w = write_all(handle->get(), buffer.data(), buffer.size(), written);
    if (w) {
      written += buffer.size();
      buffer.clear();
    }
    return w;
  };
  for (const auto& [kind, r] : live) {
    buffer += encode_record(kind, kOpPut, r->meta, r->key, r->payload,
                            r->vector ? std::optional<std::span<const float>>(*r->vector) : std::nullopt);
    // Flushing at 1 MiB limits the memory used, beyond the size of a single record, and avoids one
    // system call per record.
    if (buffer.size() >= (1u << 20))
      if (auto w = flush_buffer(); !w) return discard(w.error());
  }
  if (auto w = flush_buffer(); !w) return discard(w.error());
  // The data must be on disk before the rename. Otherwise a crash could leave the store's name on
  // a file whose contents never arrived.
  if (::fsync(handle->get()) != 0) return discard(sys_error(errno));
  if (::rename(tmp.c_str(), db.path.c_str()) != 0) {
    const int err = errno;
    return discard(Error("compaction 替换文件失败: " + errno_text(err), err));
  }
  // Make the rename itself durable; the data already is.
  if (int dir = ::open(db.path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  ::lseek(handle->get(), static_cast<off_t>(written), SEEK_SET);
  // The new file is already open and locked: keep that handle rather than
  // reopen the name, which cannot fail halfway now.
  db.file = std::move(*handle);
  // Appends continue at the end of the new file, which holds live records only, so the dead count
  // starts again at zero.
  db.file_size = written;
  db.dead_bytes = 0;
  return {};
}

// Chooses between three ways: a small meta group is compared record by record, a small index is
// scanned exactly, and anything larger goes through the graph. Each ends in finish, which sorts
// and cuts to k.
std::vector<VectorHit> search_vectors(const MemoryDb& db, std::uint8_t kind, std::span<const float> query,
                                      std::size_t k, std::optional<std::string_view> meta) {
  std::vector<VectorHit> hits;
  if (k == 0) return hits;
  auto finish = [&] {
    // Stable, so hits at equal distance keep the order in which they were found: key order for a
    // meta group, the order of the returned pairs otherwise.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const VectorHit& a, const VectorHit& b) { return distance_less(a.distance, b.distance); });
    if (hits.size() > k) hits.resize(k);
    return std::move(hits);
  };
  std::size_t m = k;
  if (meta) {
    auto group = records_by_meta(db, kind, *meta);
    if (group.size() <= kExactScanGroup) {
      for (const DbRecord* r : group)
        if (r->vector) hits.push_back({r->key, cosine_distance(query, *r->vector)});
      return finish();
    }
    // The index knows nothing of meta, so other groups are filtered out afterwards and more
    // candidates are requested: k = 10 asks for 40. Fewer than k hits can remain. The comparison
    // prevents the product from overflowing.
    m = k > SIZE_MAX / kMetaCandidateFactor ? SIZE_MAX : k * kMetaCandidateFactor;
  }
  auto index = db.indexes.find(kind);
  if (index == db.indexes.end() || index->second.size() == 0) return hits;
  // Both searches below expect a normalised query, as the stored vectors are normalised on
  // insertion.
  const std::vector<float> q = normalize_vector(query);
  const auto pairs = index->second.size() <= kExactScanNodes ? exact_scan(index->second, q, m)
                                                             : graph_search(index->second, q, m);
  for (const auto& [id, distance] : pairs) {
    // Leads from the vector id to the key and then to the record; an id without a current record
    // is skipped.
    auto key = db.key_of_id.find(id);
    if (key == db.key_of_id.end()) continue;
    auto rec = db.records.find(KindKeyView{key->second.kind, key->second.text});
    if (rec == db.records.end()) continue;
    if (meta && rec->second.meta != *meta) continue;
    hits.push_back({rec->second.key, distance});
  }
  return finish();
}

}  // namespace kelvra::db
