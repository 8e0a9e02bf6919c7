/*
 * Runs the store for conversations, messages and playbook entries against a real database file in
 * a sandboxed config folder. Small builders make the records, mostly with vectors in the plane of
 * the first two axes, where distances follow from the angle. Results are read back through the
 * store, and writes also show in the file: deletes too are appended as records, so an equal size
 * means nothing was written. Tests that depend on the time put a local clock in place and must
 * take it out again before it goes out of scope.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include "memory/kelvra_db_store.h"
#include "base/clock.h"
#include "db/memory_db.h"
#include "support/test_support.h"

using namespace kelvra;
namespace fs = std::filesystem;

namespace {

std::vector<float> axis(std::size_t i, float scale = 1.0f) {
  std::vector<float> v(kMemoryDimension, 0.0f);
  v[i % kMemoryDimension] = scale;
  return v;
}

// A unit vector at angle t (radians) from axis 0 towards axis 1, scaled.
std::vector<float> angled(float t, float scale = 1.0f) {
  // Two such vectors at angles s and t have cosine distance 1 - cos(s - t) whatever their scales,
  // while the plain dot product grows with the scale; the entry searches below rely on that
  // difference.
  std::vector<float> v(kMemoryDimension, 0.0f);
  v[0] = scale * std::cos(t);
  v[1] = scale * std::sin(t);
  return v;
}

Conversation conv(std::string id, std::uint64_t updated, std::string hash = "", std::string title = "t") {
  return Conversation{std::move(id), std::move(title), std::move(hash), "Agent", 1, updated, 0};
}

StoredMessage message(const std::string& conv_id, std::uint32_t index, std::string content,
                      std::optional<std::vector<float>> embedding = std::nullopt) {
  return StoredMessage{stored_message_id(conv_id, index), conv_id, index, "user", std::move(content),
                       std::move(embedding), 1, 5};
}

PlaybookBullet bullet(std::string id, std::optional<std::vector<float>> embedding = std::nullopt,
                      EntryScope scope = EntryScope::Global, std::string hash = "", std::uint64_t updated = 1) {
  return PlaybookBullet{std::move(id), "pitfalls", "c", 0, 0, scope, std::move(hash), "", std::move(embedding), 1, updated};
}

template <class T>
std::vector<std::string> ids(const std::vector<T>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) {
    // Search hits are pairs of record and score, listings are plain records. The branch that does
    // not fit T is dropped at compile time; an ordinary if would have to compile both.
    if constexpr (requires { i.first.id; }) out.push_back(i.first.id);
    else out.push_back(i.id);
  }
  return out;
}

class MemoryStoreTest : public ::testing::Test {
 protected:
  // Must stay ahead of file, whose initialiser already asks for memory_data_dir(), which has to
  // point into the sandbox by then. Destruction runs the other way, so the store is let go before
  // the sandbox.
  test::UserDirsSandbox dirs;
  std::shared_ptr<MemoryStore> store;
  fs::path file = memory_data_dir() / "kelvra_memory.kvdb";

  void SetUp() override {
    auto opened = open_kelvra_db_store(memory_data_dir());
    ASSERT_TRUE(opened) << opened.error().message;
    store = *opened;
  }
  std::uintmax_t file_size() const { return fs::file_size(file); }
};

}  // namespace

TEST_F(MemoryStoreTest, OneStorePerFileAndProcessInThePrivateConfigFolder) {
  EXPECT_EQ(memory_data_dir(), dirs.config() / "Kelvra" / "conversations");
  struct stat st{};
  ASSERT_EQ(::stat(memory_data_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto again = open_kelvra_db_store(memory_data_dir());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), store.get());
  ASSERT_TRUE(store->put_conversation(conv("c1", 1)));
  EXPECT_EQ(ids(*(*again)->list_conversations(10)), std::vector<std::string>{"c1"});

  // Another process is refused while this one holds the store.
  pid_t child = fork();
  if (child == 0) {
    // Opens the file through the database layer, because the child inherits the parent's memory,
    // and open_kelvra_db_store could hand back the store already open there. _exit then ends the
    // child without running the test framework's own shutdown a second time.
    auto other = db::open_memory_db(file);
    _exit(!other && other.error().message.starts_with("打开 KelvraDB 失败: 记忆库文件正被另一个进程使用") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // Once the last holder lets go, the file is free again.
  store.reset();
  again->reset();
  auto reopened = open_kelvra_db_store(memory_data_dir());
  ASSERT_TRUE(reopened);
  EXPECT_EQ((*reopened)->list_conversations(10)->size(), 1u);
}

TEST_F(MemoryStoreTest, ConversationListingAndSearch) {
  // Update times run from 101 to 112, and odd numbers belong to ws1: its newest three are c11, c9
  // and c7. t1 and t2 are older than all of them, so they stay out of the short listings below and
  // come up by a title match.
  for (int i = 1; i <= 12; ++i) ASSERT_TRUE(store->put_conversation(conv("c" + std::to_string(i), 100 + i, i % 2 ? "ws1" : "")));
  ASSERT_TRUE(store->put_conversation(conv("t1", 50, "ws2", "Fix the xAbCx parser")));
  ASSERT_TRUE(store->put_conversation(conv("t2", 49, "ws2", "Ärger mit ÄBC")));
  EXPECT_TRUE(store->list_conversations(0)->empty());
  EXPECT_TRUE(store->search_conversations("", std::nullopt, 0)->empty());
  EXPECT_EQ(ids(*store->list_conversations(3)), (std::vector<std::string>{"c12", "c11", "c10"}));
  auto recent = store->search_conversations("", std::nullopt, 10);
  ASSERT_EQ(recent->size(), 10u);
  EXPECT_EQ(recent->front().id, "c12");
  EXPECT_EQ(ids(*store->search_conversations("", "ws1", 3)), (std::vector<std::string>{"c11", "c9", "c7"}));
  EXPECT_EQ(ids(*store->search_conversations("ABC", std::nullopt, 5)), (std::vector<std::string>{"t1"}));
  EXPECT_EQ(ids(*store->search_conversations("äbc", "ws2", 5)), (std::vector<std::string>{"t2"}));
}

TEST_F(MemoryStoreTest, TitleSearchOnlyLooksAtTheNewest500) {
  ASSERT_TRUE(store->put_conversation(conv("old", 1, "", "abc")));
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(store->put_conversation(conv("n" + std::to_string(i), 10 + i)));
  EXPECT_TRUE(store->search_conversations("ABC", std::nullopt, 5)->empty());
  // old is the 501st counted from the newest, just outside a window of 500. A limit above 500
  // widens the window, so it is found here.
  EXPECT_EQ(store->search_conversations("ABC", std::nullopt, 501)->size(), 1u);
}

TEST_F(MemoryStoreTest, RenameAndRemoveConversations) {
  ASSERT_TRUE(store->put_conversation(conv("c", 77, "ws")));
  for (std::uint32_t i : {2u, 0u, 1u}) ASSERT_TRUE(store->put_message(message("c", i, "m" + std::to_string(i), axis(i))));
  auto missing = store->rename_conversation("nope", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "会话不存在: nope");
  ASSERT_TRUE(store->rename_conversation("c", "  新标题 "));
  auto listed = store->list_conversations(5);
  EXPECT_EQ(listed->at(0).title, "  新标题 ");
  EXPECT_EQ(listed->at(0).updated_at, 77u);
  EXPECT_EQ(listed->at(0).workspace_hash, "ws");
  auto messages = store->load_messages("c");
  EXPECT_EQ(ids(*messages), (std::vector<std::string>{"c:0", "c:1", "c:2"}));

  auto size = file_size();
  ASSERT_TRUE(store->remove_conversation("nope"));
  EXPECT_EQ(file_size(), size);
  ASSERT_TRUE(store->remove_conversation("c"));
  // Three message deletes, then the conversation's: 20 bytes plus the key each.
  EXPECT_EQ(file_size(), size + 3 * (20 + 3) + (20 + 1));
  // A key like "c:0" makes a record of 20 + 3 = 23 bytes, so the fourth record starts at 69. Byte
  // 4 is 2 in the first record and 1 in the fourth, which shows the order: messages first, then
  // the conversation. A removal cut short would leave a conversation that can still be listed and
  // removed, not messages without one.
  const std::string tail = test::read_file(file).substr(size);
  EXPECT_EQ(tail[4], 2);
  EXPECT_EQ(tail[5], 1);
  EXPECT_EQ(tail[3 * 23 + 4], 1);
  EXPECT_EQ(tail[3 * 23 + 5], 1);
  EXPECT_TRUE(store->load_messages("c")->empty());
  EXPECT_TRUE(store->list_conversations(5)->empty());
}

TEST_F(MemoryStoreTest, BulkConversationDeletes) {
  ASSERT_TRUE(store->put_conversation(conv("a", 1, "ws")));
  ASSERT_TRUE(store->put_conversation(conv("b", 2, "ws")));
  ASSERT_TRUE(store->put_conversation(conv("g", 3, "")));
  ASSERT_TRUE(store->put_message(message("g", 0, "x")));
  EXPECT_EQ(*store->delete_global_conversations(), 1u);
  EXPECT_EQ(ids(*store->list_conversations(10)), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(store->load_messages("g")->empty());
  EXPECT_EQ(*store->delete_all_conversations(), 2u);
  EXPECT_TRUE(store->list_conversations(10)->empty());
}

TEST_F(MemoryStoreTest, DimensionIsCheckedFirst) {
  const std::vector<float> short_vec(384, 1.0f);
  // The length check comes before the shortcut for a limit of 0: 384 values fail even here, while
  // 512 values with the same limit give an empty result.
  auto r = store->search_entries(short_vec, EntryScopeFilter::all(), 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "向量维度不匹配: 期望 512, 实际 384");
  EXPECT_TRUE(store->search_entries(axis(0), EntryScopeFilter::all(), 0)->empty());
  EXPECT_FALSE(store->put_message(message("c", 0, "x", short_vec)));
  EXPECT_FALSE(store->put_entry(bullet("b", short_vec)));
  EXPECT_FALSE(store->search_messages(short_vec, std::nullopt, 3));
  EXPECT_FALSE(store->search_messages_hybrid("abc", short_vec, std::nullopt, 3));
  EXPECT_EQ(file_size(), 4096u);
}

TEST_F(MemoryStoreTest, EntriesKeepCountsAndTakeFeedback) {
  ManualClock clock(WallTime{} + std::chrono::seconds(1'700'000'000));
  set_clock_for_tests(&clock);
  PlaybookBullet b = bullet("b1", axis(1));
  b.helpful_count = 4;
  b.created_at = 10;
  ASSERT_TRUE(store->put_entry(b));
  // Brings a count of 0 and a creation time of 99; the update must keep the stored 4 and 10 while
  // it takes over section, content, vector and update time.
  PlaybookBullet again = bullet("b1", axis(2));
  again.section = "workflow";
  again.content = "新内容";
  again.updated_at = 20;
  again.created_at = 99;
  ASSERT_TRUE(store->update_entry(again));
  auto listed = store->list_entries(std::nullopt);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->at(0).helpful_count, 4u);
  EXPECT_EQ(listed->at(0).created_at, 10u);
  EXPECT_EQ(listed->at(0).section, "workflow");
  EXPECT_EQ(listed->at(0).content, "新内容");
  EXPECT_EQ(listed->at(0).updated_at, 20u);
  EXPECT_TRUE(store->list_entries("pitfalls")->empty());
  EXPECT_EQ(store->list_entries("workflow")->size(), 1u);

  auto size = file_size();
  ASSERT_TRUE(store->entry_feedback("missing", true));
  EXPECT_EQ(file_size(), size);
  ASSERT_TRUE(store->entry_feedback("b1", false));
  ASSERT_TRUE(store->entry_feedback("b1", false));
  listed = store->list_entries(std::nullopt);
  EXPECT_EQ(listed->at(0).harmful_count, 2u);
  EXPECT_EQ(listed->at(0).helpful_count, 4u);
  EXPECT_EQ(listed->at(0).updated_at, 1'700'000'000u);
  // The stored vector stays with the entry.
  auto hits = store->search_entries(axis(2), EntryScopeFilter::all(), 1);
  ASSERT_EQ(hits->size(), 1u);
  // Distance 0 to axis 2 shows two things: the update replaced the vector on axis 1, which would
  // be at distance 1, and the feedback writes kept the new one.
  EXPECT_NEAR(hits->at(0).second, 0.0f, 1e-6);

  auto missing = store->delete_entry("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "条目不存在: nope");
  ASSERT_TRUE(store->delete_entry("b1"));
  EXPECT_TRUE(store->list_entries(std::nullopt)->empty());
  set_clock_for_tests(nullptr);
}

TEST(EntryScopeFilterRule, Table) {
  const PlaybookBullet global = bullet("g");
  const PlaybookBullet project = bullet("p", std::nullopt, EntryScope::Project, "h1");
  const PlaybookBullet project_without_hash = bullet("e", std::nullopt, EntryScope::Project, "");
  struct Case {
    EntryScopeFilter filter;
    bool global, project, project_without_hash;
  };
  // A project entry without a hash is treated like a global one. For example visible(true, "h2")
  // passes the global entry and the one without a hash but not the one of h1, and visible(false,
  // "h1") passes only that last one. With neither globals nor a hash, nothing is visible.
  const std::vector<Case> cases{
      {EntryScopeFilter::all(), true, true, true},
      {EntryScopeFilter::visible(true, "h1"), true, true, true},
      {EntryScopeFilter::visible(false, "h1"), false, true, false},
      {EntryScopeFilter::visible(true, "h2"), true, false, true},
      {EntryScopeFilter::visible(true, ""), true, false, true},
      {EntryScopeFilter::visible(false, std::nullopt), false, false, false},
      {EntryScopeFilter::exact(EntryScope::Global, ""), true, false, true},
      {EntryScopeFilter::exact(EntryScope::Project, "h1"), false, true, false},
      {EntryScopeFilter::exact(EntryScope::Project, "h2"), false, false, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(entry_passes(cases[i].filter, global), cases[i].global) << i;
    EXPECT_EQ(entry_passes(cases[i].filter, project), cases[i].project) << i;
    EXPECT_EQ(entry_passes(cases[i].filter, project_without_hash), cases[i].project_without_hash) << i;
  }
}

TEST_F(MemoryStoreTest, DeleteEntriesByScope) {
  ASSERT_TRUE(store->put_entry(bullet("g1")));
  ASSERT_TRUE(store->put_entry(bullet("p1", std::nullopt, EntryScope::Project, "h1")));
  ASSERT_TRUE(store->put_entry(bullet("p2", std::nullopt, EntryScope::Project, "h2")));
  EXPECT_EQ(*store->delete_entries(EntryScopeFilter::exact(EntryScope::Project, "h1")), 1u);
  auto left = store->list_entries_filtered(std::nullopt, EntryScopeFilter::visible(true, "h2"));
  EXPECT_EQ(left->size(), 2u);
  EXPECT_EQ(*store->delete_entries(EntryScopeFilter::all()), 2u);
}

TEST_F(MemoryStoreTest, SearchEntriesUsesTheCandidatePoolThenFillsUp) {
  // 30 entries: all are candidates (min(40, 30)), scored by cosine distance
  // of the normalised vectors, never by the fill-up's plain dot product.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(store->put_entry(bullet("e" + std::to_string(i), angled(0.05f * i, 3.0f))));
  auto hits = store->search_entries(angled(0.0f), EntryScopeFilter::all(), 5);
  ASSERT_EQ(hits->size(), 5u);
  EXPECT_EQ(ids(*hits), (std::vector<std::string>{"e0", "e1", "e2", "e3", "e4"}));
  // The stored vectors have length 3, which tells the two scores apart: e1 scores 1 - cos(0.05),
  // about 0.00125, by cosine, but would get about -2 by the plain dot product.
  EXPECT_NEAR(hits->at(1).second, 1.0f - std::cos(0.05f), 1e-5);
}

TEST_F(MemoryStoreTest, SearchEntriesFillUpScansEveryEntryByDotProduct) {
  // The 40 nearest: 38 of another workspace and 2 global ones; farther out,
  // more global entries (one without a vector, which the fill-up skips).
  for (int i = 0; i < 40; ++i) {
    // Only global entries pass the filter used below, so the pool yields two hits for a limit of
    // five, and the fill-up has to run.
    const bool global = i == 10 || i == 20;
    ASSERT_TRUE(store->put_entry(bullet("n" + std::to_string(i), angled(0.001f * i),
                                        global ? EntryScope::Global : EntryScope::Project, global ? "" : "other")));
  }
  for (int i = 0; i < 60; ++i) {
    const bool global = i % 10 == 0;
    ASSERT_TRUE(store->put_entry(bullet("f" + std::to_string(i), angled(1.0f + 0.01f * i, 1.0f + 0.2f * i),
                                        global ? EntryScope::Global : EntryScope::Project, global ? "" : "other")));
  }
  ASSERT_TRUE(store->put_entry(bullet("novec", std::nullopt)));
  const auto q = angled(0.0f);
  auto hits = store->search_entries(q, EntryScopeFilter::visible(true, "mine"), 5);
  // The dot product is length times cosine: f30 has 7 * cos(1.3) = 1.87, f20 5 * cos(1.2) = 1.81,
  // f40 9 * cos(1.4) = 1.53, f10 3 * cos(1.1) = 1.36, then n10 with 0.99995. n20 has 0.9998 and
  // drops out although it was among the nearest 40.
  ASSERT_EQ(hits->size(), 5u);
  // Larger stored vectors win on the plain dot product even at wider angles.
  EXPECT_EQ(ids(*hits), (std::vector<std::string>{"f30", "f20", "f40", "f10", "n10"}));
  for (const auto& [entry, score] : *hits) {
    float dot = 0;
    for (std::size_t i = 0; i < q.size(); ++i) dot += q[i] * (*entry.embedding)[i];
    EXPECT_FLOAT_EQ(score, 1.0f - dot) << entry.id;
  }
}

TEST_F(MemoryStoreTest, MessageSearches) {
  ASSERT_TRUE(store->put_message(message("c1", 0, "Hello World", angled(0.0f))));
  ASSERT_TRUE(store->put_message(message("c1", 1, "nothing here", angled(0.1f))));
  ASSERT_TRUE(store->put_message(message("c1", 2, "say hello", angled(0.5f))));
  ASSERT_TRUE(store->put_message(message("c2", 0, "HELLO again", angled(0.2f))));
  const auto q = angled(0.0f);

  auto near = store->search_messages(q, "c1", 2);
  EXPECT_EQ(ids(*near), (std::vector<std::string>{"c1:0", "c1:1"}));

  // Fewer than 3 characters: only the vector list counts.
  auto vector_only = store->search_messages_hybrid("he", q, std::nullopt, 4);
  ASSERT_EQ(vector_only->size(), 4u);
  EXPECT_EQ(ids(*vector_only), (std::vector<std::string>{"c1:0", "c1:1", "c2:0", "c1:2"}));
  // Rank r in a list adds 1 / (60 + r), so a single list gives 1/61, 1/62 and so on.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(vector_only->at(i).second, 1.0f / (61.0f + i));

  // Keyword order is by content bytes: "HELLO again" < "Hello World" < "say hello".
  auto fused = store->search_messages_hybrid("hello", q, std::nullopt, 4);
  // c1:0 gets 0.03252 and c2:0 0.03227, so the sum over both lists settles the order, not the
  // keyword rank. c1:1 does not contain the word and is returned on its vector rank alone.
  ASSERT_EQ(fused->size(), 4u);
  EXPECT_EQ(fused->at(0).first.id, "c1:0");  // keyword rank 2, vector rank 1
  EXPECT_FLOAT_EQ(fused->at(0).second, 1.0f / 62 + 1.0f / 61);
  EXPECT_EQ(fused->at(1).first.id, "c2:0");  // keyword rank 1, vector rank 3
  EXPECT_FLOAT_EQ(fused->at(1).second, 1.0f / 61 + 1.0f / 63);

  auto in_c2 = store->search_messages_hybrid("hello", angled(0.2f), "c2", 3);
  ASSERT_EQ(in_c2->size(), 1u);
  EXPECT_NEAR(in_c2->at(0).second, 2.0f / 61, 1e-7);  // first in both lists
  EXPECT_TRUE(store->search_messages_hybrid("hello", q, std::nullopt, 0)->empty());
}

TEST_F(MemoryStoreTest, PruneMovesHarmfulEntriesToTheLog) {
  struct Counts {
    std::uint32_t helpful, harmful;
  };
  // p0, p1 and p2 have more harmful than helpful marks and at least 5 marks in all; p1, with 3
  // harmful of 5, shows that reaching the limits is enough. p3 is tied at 2 to 2, and p4 has only
  // 3 marks.
  const std::vector<Counts> counts{{1, 4}, {2, 3}, {3, 4}, {2, 2}, {0, 3}};
  for (std::size_t i = 0; i < counts.size(); ++i) {
    PlaybookBullet b = bullet("p" + std::to_string(i));
    b.helpful_count = counts[i].helpful;
    b.harmful_count = counts[i].harmful;
    b.content = "内容" + std::to_string(i);
    ASSERT_TRUE(store->put_entry(b));
  }
  const auto size = file_size();
  auto dry = store->prune_entries({3, 5, true});
  EXPECT_EQ(*dry, (std::vector<std::string>{"p0", "p1", "p2"}));
  EXPECT_EQ(file_size(), size);

  ManualClock clock(WallTime{} + std::chrono::seconds(1000));
  set_clock_for_tests(&clock);
  auto pruned = store->prune_entries({3, 5, false});
  // Reset before the assertions, since a failed ASSERT would leave the test with the clock still
  // in place.
  set_clock_for_tests(nullptr);
  EXPECT_EQ(*pruned, (std::vector<std::string>{"p0", "p1", "p2"}));
  EXPECT_EQ(ids(*store->list_entries(std::nullopt)), (std::vector<std::string>{"p3", "p4"}));
  auto log = store->list_prune_log(10);
  ASSERT_EQ(log->size(), 3u);
  const PruneLogEntry* first = nullptr;
  for (const auto& e : *log)
    if (e.bullet_id == "p0") first = &e;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->reason, "harmful(4) > helpful(1) 且超过阈值");
  EXPECT_EQ(first->content, "内容0");
  EXPECT_EQ(first->pruned_at, 1000u);
  EXPECT_TRUE(first->id.starts_with("prune-1000000-"));
  EXPECT_TRUE(store->list_prune_log(0)->empty());
}

TEST_F(MemoryStoreTest, PruneLogIsNewestFirst) {
  // Pruned in the order 300, 100, 200, so the sorted log must come from the time and not from the
  // order of writing. Each round finds only its own entry, the earlier ones being gone already.
  for (std::uint64_t t : {300u, 100u, 200u}) {
    ManualClock clock(WallTime{} + std::chrono::seconds(t));
    set_clock_for_tests(&clock);
    PlaybookBullet b = bullet("x" + std::to_string(t));
    b.harmful_count = 9;
    ASSERT_TRUE(store->put_entry(b));
    ASSERT_TRUE(store->prune_entries({3, 5, false}));
    set_clock_for_tests(nullptr);
  }
  auto log = store->list_prune_log(2);
  ASSERT_EQ(log->size(), 2u);
  EXPECT_EQ(log->at(0).bullet_id, "x300");
  EXPECT_EQ(log->at(1).bullet_id, "x200");
}

TEST_F(MemoryStoreTest, FlushAndCompact) {
  ASSERT_TRUE(store->put_conversation(conv("c", 1)));
  // Storing the same id again leaves the first record in the file as dead weight, which is what
  // compact() can drop.
  ASSERT_TRUE(store->put_conversation(conv("c", 2)));
  ASSERT_TRUE(store->flush());
  // A folder under this name blocks the temporary file of the compaction and makes it fail. It has
  // to be gone before the second try.
  fs::create_directory(memory_data_dir() / "kelvra_memory.kvdb.tmp");
  auto failed = store->compact();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("compaction 失败: ")) << failed.error().message;
  fs::remove(memory_data_dir() / "kelvra_memory.kvdb.tmp");
  const auto before = file_size();
  ASSERT_TRUE(store->compact());
  EXPECT_LT(file_size(), before);
  EXPECT_EQ(store->list_conversations(5)->at(0).updated_at, 2u);
}

TEST(LowercaseText, FullUnicodeLowerCasing) {
  EXPECT_EQ(lowercase_text("ABC xyz"), "abc xyz");
  EXPECT_EQ(lowercase_text("ÄÖÜ ΑΒΓ АБВ"), "äöü αβγ абв");
  // Lower-casing can change the length: this letter becomes an i and a combining dot, 2 bytes
  // turned into 3.
  EXPECT_EQ(lowercase_text("İ"), "i\xCC\x87");
  // Sigma depends on its place: at the end of a word it becomes U+03C2, elsewhere U+03C3.
  EXPECT_EQ(lowercase_text("ΟΔΟΣ ΣΑ"), "οδο\u03C2 \u03C3α");
  EXPECT_EQ(lowercase_text("中文"), "中文");
}
