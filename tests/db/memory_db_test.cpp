/*
 * Tests the on-disk memory store from the outside: files are built byte by byte, opened, and
 * compared with what the store leaves on disk and in its tables. A hand-written encoder and a
 * separate CRC supply the expected bytes, so an error shared by the store's writer and reader
 * would still show. Most cases write or open a file in a temporary folder, let the store object go
 * so that its lock is released, and then read the file or open it again. Later cases cover appends
 * that fail, compaction with its trigger, and the lock, ending with several processes competing
 * for one file.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <random>

#include "db/memory_db.h"
#include "support/test_support.h"

using namespace kelvra;
using namespace kelvra::db;
namespace fs = std::filesystem;

namespace {

// Bit-at-a-time CRC-32, independent of the table-driven one under test.
std::uint32_t reference_crc(std::string_view bytes) {
  // Starting from all ones and inverting at the end gives 0 for empty input, the value the length
  // 0 case compares against.
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // mixed in without a branch.
    for (int i = 0; i < 8; ++i) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// Appends the low bytes of v, least significant first, whatever the machine's byte order:
// 0x4B560101 in 4 bytes becomes 01 01 56 4B.
void le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A record laid out by hand, field by field.
std::string hand_record(std::uint8_t kind, std::uint8_t op, std::string_view meta, std::string_view key,
                        std::string_view payload, const std::vector<float>& vec = {}) {
  // The fixed part is 16 bytes: magic at 0, kind at 4, op at 5, then the lengths of meta at 6, key
  // at 8 and payload at 10, and the float count at 14. With the closing check a record costs 20
  // bytes besides its contents, a figure the size sums below rely on.
  std::string r;
  le(r, 0x4B560101, 4);
  r.push_back(static_cast<char>(kind));
  r.push_back(static_cast<char>(op));
  le(r, meta.size(), 2);
  le(r, key.size(), 2);
  le(r, payload.size(), 4);
  le(r, vec.size(), 2);
  r += meta;
  r += key;
  r += payload;
  for (float f : vec) le(r, std::bit_cast<std::uint32_t>(f), 4);
  // The check covers all bytes before it, fixed part included. The argument is computed before le
  // appends anything, so the check does not cover itself.
  le(r, reference_crc(r), 4);
  return r;
}

// The defaults describe a valid store for 512-dimensional vectors. Twelve bytes carry data and
// zeros fill the rest up to 4096, where the first record starts.
std::string hand_header(std::uint32_t version = 1, std::uint32_t dim = 512) {
  std::string h = "KVDB";
  le(h, version, 4);
  le(h, dim, 4);
  h.resize(4096, '\0');
  return h;
}

// Vectors on different axes are orthogonal, so a search or a comparison tells clearly which one
// was stored. The axis wraps at dim: 513 in 512 dimensions is axis 1.
std::vector<float> unit(std::size_t dim, std::size_t axis, float scale = 1.0f) {
  std::vector<float> v(dim, 0.0f);
  v[axis % dim] = scale;
  return v;
}

// Returns whatever lies beside the store, a leftover temporary file included, so a count of one
// also shows that nothing else was left. Directory order is unspecified, so callers look at an
// element only after checking that there is exactly one.
std::vector<fs::path> side_files(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const auto name = e.path().filename().string();
    if (name != "kelvra_memory.kvdb") out.push_back(e.path());
  }
  return out;
}

// The member order matters: dir is built from tmp and file from dir. A test declares its StoreDir
// before the MemoryDb, so the store is destroyed first.
struct StoreDir {
  test::TempDir tmp;
  fs::path dir = tmp.path() / "conversations";
  fs::path file = dir / "kelvra_memory.kvdb";

  // Plants a file before the first open. The folder has to be made here because normally opening
  // the store creates it.
  void write(std::string_view bytes) {
    fs::create_directories(dir);
    test::write_file(file, bytes);
  }
  MemoryDb open(std::uint64_t dim = 512) {
    auto db = open_memory_db(file, dim);
    EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().message);
    return std::move(*db);
  }
};

}  // namespace

TEST(StoreFormat, CrcAndRecordLayoutMatchTheReference) {
  // 0xCBF43926 is the published check value of CRC-32 for these nine digits, so the two
  // implementations cannot merely agree on a wrong variant.
  EXPECT_EQ(crc32(std::string_view("123456789")), 0xCBF43926u);
  std::mt19937 rng(7);
  // The lengths include empty input and both sides of 8 bytes, where code that works in blocks
  // would switch to its tail.
  for (int len : {0, 1, 7, 8, 9, 63, 1000}) {
    std::string s(len, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    EXPECT_EQ(crc32(s), reference_crc(s)) << len;
  }
  // Negative zero equals zero as a float but differs in its bits, so the byte comparison shows
  // that the sign survives.
  const std::vector<float> vec{1.5f, -0.0f, 3e-9f};
  EXPECT_EQ(encode_record(3, kOpPut, "pitfalls", "b-1-0", "{\"x\":1}", std::span<const float>(vec)),
            hand_record(3, 0, "pitfalls", "b-1-0", "{\"x\":1}", vec));
  // A missing vector is written as a float count of 0, and a delete carries just its key.
  EXPECT_EQ(encode_record(2, kOpDelete, "", "c:0", "", std::nullopt), hand_record(2, 1, "", "c:0", ""));
}

TEST(StoreOpen, NewStoreIsExactlyTheHeader) {
  StoreDir s;
  {
    MemoryDb db = s.open();
    EXPECT_EQ(db.file_size, 4096u);
    EXPECT_TRUE(db.records.empty());
  }
  // Read after the inner scope has closed the store, so this is the file as a later session would
  // find it.
  EXPECT_EQ(test::read_file(s.file), hand_header());
  struct stat st{};
  ASSERT_EQ(::stat(s.dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(s.file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(StoreOpen, HeaderOnlyFileOpensEmptyWhateverTheVersion) {
  // With no records to misread, an unfamiliar version is no obstacle to opening. Version 0 is
  // different and counts as damage in a later test.
  for (std::uint32_t version : {1u, 7u}) {
    StoreDir s;
    s.write(hand_header(version));
    MemoryDb db = s.open();
    EXPECT_EQ(db.file_size, 4096u);
    EXPECT_TRUE(db.records.empty());
    EXPECT_EQ(db.dead_bytes, 0u);
  }
}

TEST(StoreOpen, MismatchedDimensionIsRefusedAndLeftAlone) {
  StoreDir s;
  const std::string bytes = hand_header(1, 384) + hand_record(1, 0, "", "k", "{}");
  s.write(bytes);
  // Calls the opener directly because StoreDir::open expects success. The dimension left out here
  // defaults to the 512 the message names.
  auto db = open_memory_db(s.file);
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().message, "打开 KelvraDB 失败: 向量维度不匹配: 文件 384 维，运行时期望 512 维");
  EXPECT_EQ(test::read_file(s.file), bytes);
}

// A header overwritten with zeros or noise: the bytes are kept beside the
// store, a warning names where, and a new store takes the name.
TEST(StoreOpen, DamagedHeaderIsSetAsideForAFreshStore) {
  std::mt19937 rng(11);
  std::string noise(4096, '\0');
  for (auto& c : noise) c = static_cast<char>(rng());
  // The third header is intact but for the last byte of its magic, so one wrong byte there is
  // enough to have the whole file set aside.
  for (const std::string& header : {std::string(4096, '\0'), noise, "KVDX" + hand_header().substr(4)}) {
    StoreDir s;
    const std::string bytes = header + hand_record(1, 0, "", "k", "{}");
    s.write(bytes);
    testing::internal::CaptureStderr();
    {
      MemoryDb db = s.open();
      EXPECT_TRUE(db.records.empty());
      ASSERT_TRUE(put_record(db, 1, "c1", "", "{}", std::nullopt));
    }
    const std::string said = testing::internal::GetCapturedStderr();
    // The new store holds just the record put after opening. The old record "k" is not carried
    // over, though its own bytes were intact.
    EXPECT_EQ(test::read_file(s.file), hand_header() + hand_record(1, 0, "", "c1", "{}"));
    auto sides = side_files(s.dir);
    ASSERT_EQ(sides.size(), 1u);
    EXPECT_TRUE(sides[0].filename().string().starts_with("kelvra_memory.kvdb.header-"));
    EXPECT_EQ(test::read_file(sides[0]), bytes);
    EXPECT_EQ(said, "[WarmData] 记忆库文件头已损坏（magic 不匹配），已移到 " + sides[0].string() + " 并新建存储\n");
  }
}

// The magic survives but the fields behind it hold what no writer writes:
// damage too, set aside the same way, not a store of another model.
TEST(StoreOpen, HeaderWithImpossibleFieldsIsSetAsideForAFreshStore) {
  std::string zeroed = hand_header();
  // Version and dimension are both zero here and the expected reason names the version, so the
  // version has to be checked first. A record keeps its float count in two bytes, which makes
  // 65536 the first dimension that cannot be written.
  std::fill(zeroed.begin() + 4, zeroed.end(), '\0');
  const struct {
    std::string header;
    std::string reason;
  } cases[] = {
      {zeroed, "版本号 0 无效"},
      {hand_header(0, 512), "版本号 0 无效"},
      {hand_header(1, 0), "向量维度 0 无效"},
      {hand_header(1, 0x10000), "向量维度 65536 无效"},
      {hand_header(1, 0xFFFFFFFF), "向量维度 4294967295 无效"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    StoreDir s;
    const std::string bytes = c.header + hand_record(1, 0, "", "k", "{}");
    s.write(bytes);
    testing::internal::CaptureStderr();
    {
      MemoryDb db = s.open();
      EXPECT_TRUE(db.records.empty());
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(test::read_file(s.file), hand_header());
    auto sides = side_files(s.dir);
    ASSERT_EQ(sides.size(), 1u);
    EXPECT_TRUE(sides[0].filename().string().starts_with("kelvra_memory.kvdb.header-"));
    EXPECT_EQ(test::read_file(sides[0]), bytes);
    EXPECT_EQ(said, "[WarmData] 记忆库文件头已损坏（" + c.reason + "），已移到 " + sides[0].string() + " 并新建存储\n");
  }
}

TEST(StoreOpen, FileShorterThanItsHeaderIsSetAsideForAFreshStore) {
  StoreDir s;
  // The magic is intact in these 100 bytes, so it is the length that decides: the copy is named
  // "short-" and not "header-".
  const std::string stub = hand_header().substr(0, 100);
  s.write(stub);
  {
    MemoryDb db = s.open();
    EXPECT_TRUE(db.records.empty());
    ASSERT_TRUE(put_record(db, 1, "c1", "", "{}", std::nullopt));
  }
  EXPECT_EQ(test::read_file(s.file), hand_header() + hand_record(1, 0, "", "c1", "{}"));
  auto sides = side_files(s.dir);
  ASSERT_EQ(sides.size(), 1u);
  EXPECT_TRUE(sides[0].filename().string().starts_with("kelvra_memory.kvdb.short-"));
  EXPECT_EQ(test::read_file(sides[0]), stub);
}

TEST(StoreRecovery, TornLastRecordIsCutToTheLastGoodRecord) {
  // r3 is 2081 bytes long. The cuts below fall inside the 16-byte fixed part, one byte before the
  // end of the check, and among the vector's floats, which begin at byte 29.
  const std::string r1 = hand_record(1, 0, "ws", "c1", R"({"a":1})");
  const std::string r2 = hand_record(2, 0, "c1", "c1:0", R"({"b":2})", unit(512, 3));
  const std::string r3 = hand_record(2, 0, "c1", "c1:1", R"({"c":3})", unit(512, 4));
  // Ways an append can be cut short by a crash.
  const std::vector<std::string> tails{r3.substr(0, 10), r3.substr(0, r3.size() - 1), r3.substr(0, 200)};
  for (const auto& tail : tails) {
    StoreDir s;
    s.write(hand_header() + r1 + r2 + tail);
    {
      MemoryDb db = s.open();
      EXPECT_EQ(db.records.size(), 2u);
      ASSERT_NE(get_record(db, 2, "c1:0"), nullptr);
      EXPECT_EQ(*get_record(db, 2, "c1:0")->vector, unit(512, 3));
      EXPECT_EQ(get_record(db, 2, "c1:1"), nullptr);
      EXPECT_EQ(db.file_size, 4096 + r1.size() + r2.size());
    }
    // Opening alone must shorten the file on disk, or the next append would land behind the torn
    // bytes. No side file is kept, since an unfinished append holds nothing that was acknowledged.
    EXPECT_EQ(fs::file_size(s.file), 4096 + r1.size() + r2.size()) << tail.size();
    EXPECT_TRUE(side_files(s.dir).empty()) << tail.size();
  }
}

TEST(StoreRecovery, DamagedRecordKeepsEarlierRecordsAndSavesTheRest) {
  std::vector<std::string> recs;
  for (int i = 0; i < 5; ++i)
    recs.push_back(hand_record(2, 0, "c", "c:" + std::to_string(i), R"({"n":)" + std::to_string(i) + "}", unit(512, i)));
  const std::size_t k = 2;
  // Damage inside the payload, inside the length field (it then reaches
  // past the end like a torn record), and a key that is not UTF-8; then a
  // full-length last record whose check fails, which no torn append leaves.
  std::string flipped_payload = recs[k];
  // The offset skips the 16-byte fixed part, the 1-byte meta "c" and the 3-byte key "c:2", and so
  // hits the first payload byte.
  flipped_payload[16 + 1 + 3] ^= 0x01;
  std::string flipped_length = recs[k];
  // Byte 12 is the third byte of the payload length, so 7 becomes 0x7F0007, over 8 million bytes
  // in a file of about 14 thousand. Because records follow, the bytes must be saved rather than
  // cut as a torn tail.
  flipped_length[12] ^= 0x7F;
  // The check of this record is correct, so only the test of the key's encoding can reject it.
  std::string bad_key = hand_record(2, 0, "c", "c:\xFF", "{}");
  const struct {
    std::string damaged;
    bool records_follow;
  } cases[] = {{flipped_payload, true}, {flipped_length, true}, {bad_key, true}, {flipped_payload, false}};
  for (const auto& [damaged, records_follow] : cases) {
    SCOPED_TRACE(records_follow ? "records follow" : "last record");
    StoreDir s;
    std::string rest = damaged;
    for (std::size_t i = k + 1; records_follow && i < recs.size(); ++i) rest += recs[i];
    const std::string good = hand_header() + recs[0] + recs[1];
    s.write(good + rest);
    {
      MemoryDb db = s.open();
      EXPECT_EQ(db.records.size(), 2u);
      EXPECT_NE(get_record(db, 2, "c:1"), nullptr);
      // "c:3" was whole in the first three cases, yet replay stops at the first bad record. What
      // follows survives in the side file, byte for byte.
      EXPECT_EQ(get_record(db, 2, "c:3"), nullptr);
    }
    EXPECT_EQ(test::read_file(s.file), good);
    auto sides = side_files(s.dir);
    ASSERT_EQ(sides.size(), 1u);
    EXPECT_TRUE(sides[0].filename().string().starts_with("kelvra_memory.kvdb.damaged-"));
    EXPECT_EQ(test::read_file(sides[0]), rest);
  }
}

TEST(StoreRecords, LaterRecordWinsAndEarlierCountsAsDead) {
  StoreDir s;
  const std::string first = hand_record(3, 0, "tool_use", "b1", R"({"v":1})", unit(512, 1));
  {
    MemoryDb db = s.open();
    ASSERT_TRUE(put_record(db, 3, "b1", "tool_use", R"({"v":1})", unit(512, 1)));
    ASSERT_TRUE(put_record(db, 3, "b1", "pitfalls", R"({"v":2})", unit(512, 2)));
    // The replaced record is 2085 bytes: 20 fixed, 8 of meta, 2 of key, 7 of payload and 2048 of
    // floats. Replay has to reach the same number after reopening.
    EXPECT_EQ(db.dead_bytes, first.size());
  }
  MemoryDb db = s.open();
  const DbRecord* r = get_record(db, 3, "b1");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->payload, R"({"v":2})");
  EXPECT_EQ(r->meta, "pitfalls");
  EXPECT_EQ(*r->vector, unit(512, 2));
  EXPECT_EQ(db.dead_bytes, first.size());
  // The replacement changed the meta, so the key must leave its old group as well as join the new
  // one.
  EXPECT_TRUE(records_by_meta(db, 3, "tool_use").empty());
  EXPECT_EQ(records_by_meta(db, 3, "pitfalls").size(), 1u);
  // Two vectors were written, but the replacement takes no second id for the same key, so the
  // counter moves only once.
  EXPECT_EQ(db.next_vector_id, 1u);
}

TEST(StoreRecords, DeleteWritesOneRecordAndMissingKeyWritesNothing) {
  StoreDir s;
  MemoryDb db = s.open();
  ASSERT_TRUE(put_record(db, 1, "conv", "", "{}", std::nullopt));
  const auto put_size = fs::file_size(s.file) - 4096;
  auto missing = delete_record(db, 1, "nope");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  EXPECT_EQ(fs::file_size(s.file), 4096 + put_size);
  auto deleted = delete_record(db, 1, "conv");
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(*deleted);
  // The delete record is 20 bytes plus the 4 of "conv".
  EXPECT_EQ(fs::file_size(s.file), 4096 + put_size + 20 + 4);
  EXPECT_EQ(get_record(db, 1, "conv"), nullptr);
  EXPECT_TRUE(records_by_meta(db, 1, "").empty());
  db = MemoryDb{};  // closes the file
  MemoryDb again = s.open();
  EXPECT_TRUE(again.records.empty());
  // After a delete both records are dead weight, the put and the delete itself, because compaction
  // needs neither of them.
  EXPECT_EQ(again.dead_bytes, put_size + 24);
}

TEST(StoreRecords, PutRefusesWhatTheFormatCannotReplay) {
  StoreDir s;
  MemoryDb db = s.open();
  auto wrong_dim = put_record(db, 2, "m", "c", "{}", std::vector<float>(384, 1.0f));
  ASSERT_FALSE(wrong_dim);
  EXPECT_EQ(wrong_dim.error().message, "向量维度不匹配: 传入 384 维，数据库 512 维");
  // The key ends inside a two-byte UTF-8 sequence. If it were written, the next open would treat
  // the record as damage and drop everything after it.
  EXPECT_FALSE(put_record(db, 1, "bad\xC3", "", "{}", std::nullopt));
  // The key length has two bytes on disk, so 70000 would be stored as 4464 and replay would lose
  // its place.
  EXPECT_FALSE(put_record(db, 1, std::string(70000, 'k'), "", "{}", std::nullopt));
  // Refusal has to come before the first byte is written: the file is still just its header.
  EXPECT_EQ(fs::file_size(s.file), 4096u);
  EXPECT_TRUE(db.records.empty());
}

TEST(StoreRecords, RecordWithoutVectorTakesNoVectorId) {
  StoreDir s;
  {
    MemoryDb db = s.open();
    ASSERT_TRUE(put_record(db, 1, "c", "", "{}", std::nullopt));
    ASSERT_TRUE(put_record(db, 2, "m", "c", "{}", unit(512, 0)));
    EXPECT_EQ(db.next_vector_id, 1u);
  }
  MemoryDb db = s.open();
  EXPECT_FALSE(get_record(db, 1, "c")->vector.has_value());
  // Ids start at 0 and count vectors, not records, so the earlier record without one leaves no
  // gap. One index exists because just one kind has vectors.
  EXPECT_EQ(db.id_of.at(KindKey{2, "m"}), 0u);
  EXPECT_FALSE(db.id_of.contains(KindKeyView{1, "c"}));
  EXPECT_EQ(db.indexes.size(), 1u);
}

TEST(StoreRecords, FailedAppendChangesNeitherFileNorTables) {
  StoreDir s;
  MemoryDb db = s.open();
  ASSERT_TRUE(put_record(db, 2, "m", "c", R"({"old":1})", unit(512, 1)));
  const auto size = fs::file_size(s.file);
  // Writing past the size limit raises SIGXFSZ, which by default ends the process. Ignored, the
  // write fails with an error that the store can handle.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit tight = old_limit;
  // The next record needs over 2000 bytes, so at most its first 100 can reach the file, and the
  // store has to cut them off again. Limit and handler are restored before the first assertion, so
  // that a failure here does not affect later tests.
  tight.rlim_cur = size + 100;  // room for part of the next record only
  ::setrlimit(RLIMIT_FSIZE, &tight);
  auto r = put_record(db, 2, "m", "c", R"({"new":1})", unit(512, 2));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r);
  EXPECT_EQ(get_record(db, 2, "m")->payload, R"({"old":1})");
  EXPECT_EQ(db.file_size, size);
  EXPECT_EQ(fs::file_size(s.file), size);
  EXPECT_EQ(db.dead_bytes, 0u);
  // The search uses the old vector's axis. A distance near 0 shows that the index still holds it,
  // since the refused vector lies at a right angle to it.
  auto hits = search_vectors(db, 2, unit(512, 1), 5);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_NEAR(hits[0].distance, 0.0f, 1e-6);
}

TEST(StoreCompaction, RuleFollowsDeadBytesAndRecordArea) {
  struct Case {
    std::uint64_t dead, file_size;
    bool due;
  };
  // Compaction is due when the dead bytes exceed both 1 MiB and a third of the record area, which
  // is the file without its 4096-byte header. In the last pair the area is 6,000,000 and then
  // 5,999,999 bytes: 2,000,000 dead bytes are exactly a third of the first, not enough, and just
  // over a third of the second.
  for (const Case& c : {Case{1'100'000, 3'000'000, true}, Case{1'100'000, 4'000'000, false},
                        Case{1'048'576, 1'100'000, false}, Case{1'048'577, 1'100'000, true},
                        Case{2'000'000, 6'004'096, false}, Case{2'000'000, 6'004'095, true}}) {
    MemoryDb db;
    db.dead_bytes = c.dead;
    db.file_size = c.file_size;
    EXPECT_EQ(compaction_due(db), c.due) << c.dead << " " << c.file_size;
  }
}

namespace {
// Every replacement of "k" adds exactly 4096 dead bytes.
constexpr std::size_t kPayload = 4096 - 20 - 1 - 1 - 2048;  // meta "g", key "k", 512 floats
// Letter and axis both change with n, so the bytes on disk show which put survived. Below 512 puts
// no axis repeats.
Result<void> put_4k(MemoryDb& db, int n) {
  return put_record(db, 2, "k", "g", std::string(kPayload, static_cast<char>('a' + n % 26)), unit(512, n));
}
}  // namespace

TEST(StoreCompaction, TriggersJustPastTheBoundaryAndKeepsTheLiveRecords) {
  StoreDir s;
  MemoryDb db = s.open();
  ASSERT_TRUE(put_record(db, 1, "zeta", "", R"({"z":1})", std::nullopt));
  ASSERT_TRUE(put_record(db, 3, "alpha", "sec", R"({"a":1})", unit(512, 7)));
  // 257 puts of one key leave exactly 1 MiB dead: not more than 1 MiB, so no compaction.
  for (int i = 0; i < 257; ++i) ASSERT_TRUE(put_4k(db, i));
  ASSERT_EQ(db.dead_bytes, 1048576u);
  EXPECT_EQ(fs::file_size(s.file), db.file_size);
  // The header, then 31 bytes for "zeta" (20 + 4 + 7), 2083 for "alpha" (20 + 3 + 5 + 7 + 2048),
  // and the 257 puts. The first put replaced nothing, so 256 of them are dead.
  EXPECT_EQ(db.file_size, 4096 + 31 + 2083 + 257 * 4096u);
  ASSERT_TRUE(put_4k(db, 257));
  EXPECT_EQ(db.dead_bytes, 0u);
  // Exactly the live records, ordered by key bytes: "alpha", "k", "zeta".
  const std::string expected = hand_header() + hand_record(3, 0, "sec", "alpha", R"({"a":1})", unit(512, 7)) +
                               hand_record(2, 0, "g", "k", std::string(kPayload, 'a' + 257 % 26), unit(512, 257)) +
                               hand_record(1, 0, "", "zeta", R"({"z":1})");
  EXPECT_EQ(test::read_file(s.file), expected);
  EXPECT_EQ(db.file_size, expected.size());
  // Appends go on at the new end, and the tables match a fresh replay.
  ASSERT_TRUE(put_record(db, 1, "after", "", "{}", std::nullopt));
  // A copy, because the next line empties db to release the file before it is opened again.
  const auto live = db.records;
  db = MemoryDb{};
  MemoryDb reopened = s.open();
  EXPECT_EQ(reopened.records, live);
  EXPECT_EQ(reopened.dead_bytes, 0u);
  EXPECT_FALSE(fs::exists(s.dir / "kelvra_memory.kvdb.tmp"));
}

TEST(StoreCompaction, FailureDoesNotFailThePutAndIsRetried) {
  StoreDir s;
  MemoryDb db = s.open();
  // A folder in the temporary file's place makes the rewrite fail.
  fs::create_directory(s.dir / "kelvra_memory.kvdb.tmp");
  // The dead bytes pass the limit at the 258th put, so the last three puts each meet a failing
  // compaction and must still succeed.
  for (int i = 0; i < 260; ++i) ASSERT_TRUE(put_4k(db, i)) << i;
  EXPECT_GT(db.dead_bytes, 1048576u);
  EXPECT_EQ(get_record(db, 2, "k")->payload, std::string(kPayload, 'a' + 259 % 26));
  EXPECT_EQ(fs::file_size(s.file), 4096 + 260 * 4096u);
  fs::remove(s.dir / "kelvra_memory.kvdb.tmp");
  ASSERT_TRUE(put_4k(db, 260));
  EXPECT_EQ(db.dead_bytes, 0u);
  // Once the obstacle is gone, the next put compacts down to the header and a single 4096-byte
  // record.
  EXPECT_EQ(fs::file_size(s.file), 4096 + 4096u);
}

TEST(StoreLock, SecondOpenOfTheSameFileIsRefusedEvenAfterCompaction) {
  StoreDir s;
  MemoryDb db = s.open();
  // This second open comes from the same process, so the lock must also tell apart two opens
  // within one process.
  auto second = open_memory_db(s.file);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "打开 KelvraDB 失败: 记忆库文件正被另一个进程使用: " + s.file.string());
  ASSERT_TRUE(put_record(db, 1, "c", "", "{}", std::nullopt));
  ASSERT_TRUE(compact_store(db));
  // The name now belongs to the file that compaction wrote, so the lock has to hold on that one
  // too.
  EXPECT_FALSE(open_memory_db(s.file));
  db = MemoryDb{};
  auto third = open_memory_db(s.file);
  ASSERT_TRUE(third);
  EXPECT_NE(get_record(*third, 1, "c"), nullptr);
}

// Compaction gives the store's name to a new file and then lets go of the
// old one; an opener that opened the name just before must not end up
// holding the old, nameless file as a second writer.
TEST(StoreLock, NoSecondWriterWhileTheHolderCompacts) {
  StoreDir s;
  { MemoryDb created = s.open(); }
  // ready tells the parent that the store is held, running ends the openers' loops when it closes,
  // release keeps the holder alive until its write ends are closed, and count carries back the
  // number of rounds.
  int ready[2], running[2], release[2], count[2];
  for (int* p : {ready, running, release, count}) ASSERT_EQ(::pipe(p), 0);
  constexpr int kRounds = 200;
  constexpr int kOpeners = 4;

  // The holder: one acknowledged entry and one compaction per round. It
  // closes `running` while it still holds the store, and lets go of the
  // store only once the openers are done.
  const pid_t holder = ::fork();
  if (holder == 0) {
    // Each process closes the pipe ends it does not use, since a reader sees the end of a pipe
    // only when the last copy of the write end is gone. The child leaves through _exit, which
    // skips destructors and the test framework's teardown.
    for (int fd : {ready[0], running[0], release[1], count[0]}) ::close(fd);
    auto db = open_memory_db(s.file);
    if (!db) ::_exit(2);
    if (::write(ready[1], "r", 1) != 1) ::_exit(2);
    int done = 0;
    for (; done < kRounds; ++done) {
      if (!put_record(*db, 1, "k" + std::to_string(done), "", "{}", std::nullopt)) break;
      if (!compact_store(*db)) break;
    }
    ::close(running[1]);
    const std::string text = std::to_string(done);
    if (::write(count[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(3);
    char byte;
    // Nothing is ever written to this pipe. The read blocks until the parent and all openers have
    // closed their copies of the write end, and the store stays locked until then.
    while (::read(release[0], &byte, 1) > 0) {}
    ::_exit(done == kRounds ? 0 : 4);
  }
  // Closing running[1] before the openers are forked keeps them from inheriting it. Otherwise
  // their own copies would hold the pipe open and their loops would not see the holder finish.
  for (int fd : {ready[1], running[1], release[0], count[1]}) ::close(fd);
  char byte = 0;
  // Waits until the holder has the store. If it fails to open it, its exit closes the pipe and the
  // read returns 0, so the test fails instead of hanging.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);

  // Other processes open again and again while the holder compacts. A store
  // one of them gets is used the way a writer would: one entry and a compaction.
  std::vector<pid_t> openers;
  for (int n = 0; n < kOpeners; ++n) {
    const pid_t opener = ::fork();
    if (opener != 0) {
      openers.push_back(opener);
      continue;
    }
    ::close(release[1]);
    // The count becomes the exit status, capped at 99 so that it neither collides with 100, which
    // stands for an unexpected error, nor wraps to 0 at 256.
    int opened = 0;
    pollfd p{running[0], POLLIN, 0};
    // With a timeout of 0, poll returns 0 as long as the holder keeps its end open and 1 once it
    // is closed. The attempt limit bounds the loop if that never happens.
    for (long attempt = 0; attempt < 10'000'000 && ::poll(&p, 1, 0) == 0; ++attempt) {
      auto db = open_memory_db(s.file);
      if (db) {
        ++opened;
        (void)put_record(*db, 1, "intruder", "", "{}", std::nullopt);
        (void)compact_store(*db);
      } else if (db.error().message != "打开 KelvraDB 失败: 记忆库文件正被另一个进程使用: " + s.file.string()) {
        ::_exit(100);
      }
    }
    ::_exit(std::min(opened, 99));
  }
  ::close(running[0]);

  int status = 0;
  for (const pid_t opener : openers) {
    ASSERT_EQ(::waitpid(opener, &status, 0), opener);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "times the store was opened beside its holder (100: another error)";
  }
  ::close(release[1]);
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Zeroed and read one byte short of its size, so the text is terminated for atoi.
  char text[16] = {};
  ASSERT_GT(::read(count[0], text, sizeof text - 1), 0);
  ::close(ready[0]);
  ::close(count[0]);
  const int acknowledged = std::atoi(text);
  EXPECT_EQ(acknowledged, kRounds);

  auto db = open_memory_db(s.file);
  ASSERT_TRUE(db) << db.error().message;
  int missing = 0;
  // Each acknowledged put must be found again. An entry written to a file that had lost its name
  // would be missing here, and a successful intruder would show in the next check.
  for (int i = 0; i < acknowledged; ++i) missing += get_record(*db, 1, "k" + std::to_string(i)) == nullptr;
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(get_record(*db, 1, "intruder"), nullptr);
}
