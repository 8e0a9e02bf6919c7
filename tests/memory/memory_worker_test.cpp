/*
 * Drives the memory worker from outside: jobs are posted to a service, a background worker applies
 * them to a store, and the tests read the replies and then look into the store or the data folder.
 * The fixture wraps a real database in a store that can fail or stall on demand, and replaces
 * reflection with a counter so that no model is called. Tests set faults first, then start the
 * service, post, and poll or shut down before they check results. The last two tests use the
 * default options instead and open the database through the service itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "memory/memory_worker.h"
#include "support/test_support.h"
#include "wrapped_store.h"

using namespace kelvra;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

ArchivedConversation conversation(std::string id, std::size_t messages, std::string mode = "Agent") {
  // The id is copied, not moved, because the loop below still reads it. The system line is added
  // whatever the count, so a conversation without messages has to be cleared by the caller.
  ArchivedConversation c{id, "标题 " + id, std::move(mode), 10, 20, {}};
  c.messages.push_back({"system", "欢迎", {}});
  for (std::size_t i = 1; i < messages; ++i)
    c.messages.push_back({i % 2 ? "user" : "assistant", id + " 第 " + std::to_string(i) + " 条", {}});
  return c;
}

// Flattens a reply to one line so that whole sequences can be compared. Any other kind of reply
// turns into "?" and so breaks the comparison instead of going unnoticed.
std::string reply_text(const WarmReply& r) {
  if (auto* a = std::get_if<warm_reply::Archived>(&r)) return "Archived " + a->conv_id;
  if (auto* f = std::get_if<warm_reply::Failed>(&r)) return "Failed " + f->conv_id + " " + f->message;
  return "?";
}

class MemoryWorkerTest : public ::testing::Test {
 protected:
  test::UserDirsSandbox dirs;
  // The same object goes to the worker through open_store, which lets a test inject faults and
  // inspect the contents while the service runs.
  std::shared_ptr<test::WrappedStore> store;
  // Atomic because the hook that raises it may run on another thread than the test that reads it.
  std::atomic<int> reflections{0};
  // Declared last and so destroyed first, while the store, counter and sandbox that its hooks
  // reach through this still exist.
  std::unique_ptr<MemoryService> service;

  void SetUp() override {
    auto real = open_kelvra_db_store(memory_data_dir());
    ASSERT_TRUE(real) << real.error().message;
    store = std::make_shared<test::WrappedStore>(*real);
  }

  MemoryWorkerOptions options(std::chrono::milliseconds open_delay = 0ms) {
    MemoryWorkerOptions o;
    // Ignores the folder it is given and returns the fixture's store after the delay, which gives
    // a test time to act on a service that is not ready yet.
    o.open_store = [this, open_delay](const fs::path&) -> Result<std::shared_ptr<MemoryStore>> {
      std::this_thread::sleep_for(open_delay);
      return std::shared_ptr<MemoryStore>(store);
    };
    o.reflect = [this](MemoryStore&, MemoryShared&, const ArchivedConversation&, const std::string&,
                       const std::string&) { ++reflections; };
    return o;
  }

  // Kept out of SetUp so that a test can arm the store before the worker sees it, or open the
  // service with options of its own.
  void start(std::chrono::milliseconds open_delay = 0ms) {
    service = open_memory_store(memory_data_dir(), options(open_delay));
  }

  // Drains answers until `n` archive answers came (or a generous bound passed).
  std::vector<std::string> answers(std::size_t n) {
    std::vector<std::string> out;
    // 2000 rounds of 5 ms bound the wait at roughly ten seconds. A round takes whatever is
    // waiting, so the result can exceed n; after a timeout it is shorter and the caller's
    // comparison fails.
    for (int i = 0; i < 2000 && out.size() < n; ++i) {
      for (auto& r : take_memory_replies(*service)) out.push_back(reply_text(r));
      if (out.size() < n) std::this_thread::sleep_for(5ms);
    }
    return out;
  }
};

}  // namespace

TEST_F(MemoryWorkerTest, BatchAnswersInOrderAndOneFailureDoesNotStopIt) {
  store->fail_conversations = {"c2"};
  start();
  post_memory_job(*service, warm_job::ArchiveBatch{{conversation("c1", 3), conversation("c2", 3), conversation("c3", 4)},
                                                   "hash", "ws", false});
  EXPECT_EQ(answers(3), (std::vector<std::string>{"Archived c1", "Failed c2 写入失败: 磁盘已满", "Archived c3"}));
  EXPECT_EQ(reflections, 0) << "a batch without the flag makes no model call";
  ASSERT_TRUE(service->ready);
  EXPECT_EQ(store->load_messages("c3")->size(), 4u);
  EXPECT_TRUE(store->load_messages("c2")->empty());
  auto listed = store->search_conversations("", "hash", 10);
  ASSERT_TRUE(listed);
  // c1 and c3 are listed; the failed c2 left neither messages nor a conversation record behind.
  EXPECT_EQ(listed->size(), 2u);

  post_memory_job(*service, warm_job::Archive{conversation("c4", 2), "c4", "", ""});
  EXPECT_EQ(answers(1), (std::vector<std::string>{"Archived c4"}));
  // Read as soon as the reply arrives, so this depends on the worker running the reflect hook
  // before it publishes the answer.
  EXPECT_EQ(reflections, 1) << "a single archive is reflected";

  // Posted ahead of c5 on purpose of order: had the empty batch produced a reply, it would come
  // first and the comparison with "Archived c5" would fail.
  post_memory_job(*service, warm_job::ArchiveBatch{{}, "", "", true});
  auto bare = conversation("c5", 1);
  bare.messages.clear();
  post_memory_job(*service, warm_job::Archive{bare, "c5", "", ""});
  EXPECT_EQ(answers(1), (std::vector<std::string>{"Archived c5"})) << "an empty batch answers nothing";
  auto listed_all = store->list_conversations(10);
  ASSERT_TRUE(listed_all);
  auto c5 = std::ranges::find(*listed_all, std::string("c5"), &Conversation::id);
  ASSERT_NE(c5, listed_all->end());
  // A conversation without messages still gets its record, with a count of zero.
  EXPECT_EQ(c5->message_count, 0u);
}

TEST_F(MemoryWorkerTest, DeletedIdIsSkippedAndNothingRunsAfterStop) {
  start();
  {
    // The id must be in the set before the job is posted; otherwise the worker could already have
    // stored the conversation. deleted_lock guards the set, which both sides use.
    std::lock_guard lock(service->shared->deleted_lock);
    service->shared->deleted_ids.insert("gone");
  }
  post_memory_job(*service, warm_job::Archive{conversation("gone", 3), "gone", "", ""});
  EXPECT_EQ(answers(1), (std::vector<std::string>{"Failed gone 会话已删除，跳过归档"}));
  EXPECT_TRUE(store->load_messages("gone")->empty());

  // A Stop queued ahead of a job: the job is never served.
  post_memory_job(*service, warm_job::Stop{});
  post_memory_job(*service, warm_job::Archive{conversation("late", 3), "late", "", ""});
  auto rest = shutdown_memory_worker(*service);
  EXPECT_TRUE(rest.empty());
  EXPECT_TRUE(store->load_messages("late")->empty());
  // After the shutdown a post is refused through its return value.
  EXPECT_FALSE(post_memory_job(*service, warm_job::Archive{conversation("later", 3), "later", "", ""}));

  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(shutdown_memory_worker(*service).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s) << "a second shutdown returns at once";
}

TEST_F(MemoryWorkerTest, ShutdownWaitsForTheQueuedBatchWithinItsBound) {
  start();
  post_memory_job(*service, warm_job::ArchiveBatch{{conversation("a", 2), conversation("b", 2)}, "", "", false});
  // Nothing polled for replies before, so the shutdown itself hands over both, in the order of the
  // batch.
  auto got = shutdown_memory_worker(*service);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(reply_text(got[1]), "Archived b");
  EXPECT_EQ(store->load_messages("b")->size(), 2u);
}

TEST_F(MemoryWorkerTest, SlowStoreShutdownReturnsAtTheBoundAndStopsAtABoundary) {
  // With at least one delayed put per conversation, the 20 of them need 3 seconds or more, far
  // beyond the 400 ms the shutdown is given.
  store->put_delay_ms = 150;
  start();
  std::vector<ArchivedConversation> many;
  for (int i = 0; i < 20; ++i) many.push_back(conversation("s" + std::to_string(i), 2));
  post_memory_job(*service, warm_job::ArchiveBatch{many, "", "", false});
  auto got = shutdown_memory_worker(*service, 400ms);
  EXPECT_LT(got.size(), 20u);
  // gone says that the service has let go of its worker, not that the worker has ended;
  // shared->alive tells that.
  EXPECT_TRUE(service->gone);
  // The detached worker leaves after the conversation it was storing.
  for (int i = 0; i < 400 && service->shared->alive; ++i) std::this_thread::sleep_for(5ms);
  // The loop allows two seconds. It also keeps the fixture in place while the worker still uses
  // it. Fewer than 20 puts then shows that the rest of the batch was abandoned, not finished in
  // the background.
  EXPECT_FALSE(service->shared->alive);
  EXPECT_LT(store->put_conversation_calls.load(), 20);
}

TEST_F(MemoryWorkerTest, SlowOpenLeavesJobsWaitingUntilReady) {
  start(300ms);
  EXPECT_TRUE(take_memory_replies(*service).empty());
  // The opening sleeps for 300 ms, so these checks run while it is still under way. Until the
  // service is ready its store pointer is null and must not be followed.
  EXPECT_FALSE(service->ready);
  EXPECT_EQ(service->store, nullptr);
  // Posted before the store is open: the job has to wait in the queue, and its reply shows that it
  // was kept.
  post_memory_job(*service, warm_job::Archive{conversation("w", 2), "w", "", ""});
  EXPECT_EQ(answers(1), (std::vector<std::string>{"Archived w"}));
  EXPECT_TRUE(service->ready);
  EXPECT_EQ(service->store, store);
}

TEST_F(MemoryWorkerTest, OpenFailureIsReportedOnceAndLaterPostsAreDropped) {
  MemoryWorkerOptions o;
  o.open_store = [](const fs::path&) -> Result<std::shared_ptr<MemoryStore>> {
    return std::unexpected(Error("打开 KelvraDB 失败: 文件被其他进程锁定"));
  };
  service = open_memory_store(memory_data_dir(), o);
  // Capture begins after the service was opened, so the expected failure line has to be written
  // later, by the polling or the posts below.
  testing::internal::CaptureStderr();
  for (int i = 0; i < 400 && !service->gone; ++i) {
    take_memory_replies(*service);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(post_memory_job(*service, warm_job::Archive{conversation("x", 2), "x", "", ""}));
  EXPECT_FALSE(post_memory_job(*service, warm_job::Archive{conversation("y", 2), "y", "", ""}));
  std::string err = testing::internal::GetCapturedStderr();
  // Two posts are refused but the drop notice appears once, just as repeated polling reports the
  // opening failure once.
  EXPECT_EQ(err,
            "[AiPanel] 温数据存储初始化失败: 打开 KelvraDB 失败: 文件被其他进程锁定\n"
            "[AiPanel] 记忆服务已停止，归档任务被丢弃\n");
  EXPECT_TRUE(shutdown_memory_worker(*service).empty());
}

TEST_F(MemoryWorkerTest, ArchiveReplacesALongerStoredCopyAndKeepsModeAndAnswers) {
  auto ten = conversation("r", 10, "Ask");
  // The unanswered question sits between two answers, so the gap must survive in its place and not
  // close up.
  ten.messages[3].ask_answers = {std::string("是"), std::nullopt, std::string("否")};
  ASSERT_TRUE(archive_conversation(*store, "r", ten, "h"));
  auto six = conversation("r", 6, "Ask");
  six.messages[3].ask_answers = ten.messages[3].ask_answers;
  ASSERT_TRUE(archive_conversation(*store, "r", six, "h"));
  auto msgs = store->load_messages("r");
  ASSERT_TRUE(msgs);
  // Messages 6 to 9 of the longer copy must be gone. Overwriting by index alone would leave them
  // behind and give ten.
  ASSERT_EQ(msgs->size(), 6u);
  EXPECT_EQ((*msgs)[3].ask_answers, ten.messages[3].ask_answers);
  EXPECT_TRUE((*msgs)[2].ask_answers.empty());
  auto list = store->list_conversations(5);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->front().mode, "Ask");
  EXPECT_EQ(list->front().message_count, 6u);
}

TEST_F(MemoryWorkerTest, DeleteHotLogRemovesOnlyPlainIdsInsideTheHotFolder) {
  fs::create_directories(memory_data_dir() / "hot");
  test::write_file(memory_data_dir() / "hot" / "conv-1.log", "x\n");
  // Joined to the hot folder, the id "../keep" would lead to this very file, so its survival shows
  // that the id was refused.
  test::write_file(memory_data_dir() / "keep.log", "x\n");
  start();
  post_memory_job(*service, warm_job::DeleteHotLog{"conv-1"});
  post_memory_job(*service, warm_job::DeleteHotLog{"../keep"});
  post_memory_job(*service, warm_job::DeleteHotLog{"missing"});
  // Serves as the wait: the queued deletions have to be finished before the files are checked.
  shutdown_memory_worker(*service);
  EXPECT_FALSE(fs::exists(memory_data_dir() / "hot" / "conv-1.log"));
  EXPECT_TRUE(fs::exists(memory_data_dir() / "keep.log"));
}

// Each window starts its own worker; in one process they all get the store
// the process has open, instead of the second being refused by the file lock.
TEST_F(MemoryWorkerTest, EveryWindowOfTheProcessGetsTheOneOpenStore) {
  auto first = open_memory_store(memory_data_dir());
  auto second = open_memory_store(memory_data_dir());
  // The flag is off because these services keep the default reflection step, which the fixture's
  // counter does not replace.
  post_memory_job(*first, warm_job::ArchiveBatch{{conversation("one", 2)}, "", "", false});
  post_memory_job(*second, warm_job::ArchiveBatch{{conversation("two", 2)}, "", "", false});
  std::vector<std::string> got;
  for (int i = 0; i < 2000 && got.size() < 2; ++i) {
    // Each service has replies of its own, so both are polled in a round. Which worker answers
    // first is open, hence the sort before comparing.
    for (auto* s : {first.get(), second.get()})
      for (auto& r : take_memory_replies(*s)) got.push_back(reply_text(r));
    std::this_thread::sleep_for(5ms);
  }
  std::ranges::sort(got);
  EXPECT_EQ(got, (std::vector<std::string>{"Archived one", "Archived two"}));
  ASSERT_TRUE(first->ready && second->ready);
  EXPECT_FALSE(first->gone || second->gone);
  EXPECT_EQ(first->store, second->store);
  auto listed = second->store->list_conversations(10);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 2u);
}

// A store whose header was overwritten (zeros, noise) is set aside at the
// start: memory works in that session, and what it archived is listed after a
// restart.
TEST(MemoryWorkerDamage, DamagedHeaderStillGivesAWorkingStore) {
  std::string noise(4096, '\0');
  std::uint32_t x = 12345;
  // A fixed start value gives the same noise in each run. The shift takes higher bits of the
  // generator, since its lowest bits repeat with a very short period.
  for (auto& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
  for (const std::string& header : {std::string(4096, '\0'), noise}) {
    // A new sandbox for each header, so the second pass does not find the repaired store of the
    // first.
    test::UserDirsSandbox dirs;
    fs::create_directories(memory_data_dir());
    test::write_file(memory_data_dir() / "kelvra_memory.kvdb", header + "rest of the old store");
    testing::internal::CaptureStderr();
    {
      // The inner scope ends the service before the same file is opened again below, which plays
      // the part of a restart.
      auto service = open_memory_store(memory_data_dir());
      post_memory_job(*service, warm_job::ArchiveBatch{{conversation("kept", 2)}, "", "", false});
      std::vector<std::string> got;
      // Leaving on gone as well keeps a failed opening from using up the whole timeout.
      for (int i = 0; i < 2000 && got.empty() && !service->gone; ++i) {
        for (auto& r : take_memory_replies(*service)) got.push_back(reply_text(r));
        std::this_thread::sleep_for(5ms);
      }
      EXPECT_EQ(got, std::vector<std::string>{"Archived kept"});
      EXPECT_FALSE(service->gone);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    // The damaged file is moved aside under a longer name; the check covers its fixed beginning
    // and leaves the rest open.
    EXPECT_NE(said.find("记忆库文件头已损坏（magic 不匹配），已移到 " + (memory_data_dir() / "kelvra_memory.kvdb.header-").string()),
              std::string::npos)
        << said;
    auto reopened = open_kelvra_db_store(memory_data_dir());
    ASSERT_TRUE(reopened) << reopened.error().message;
    auto listed = (*reopened)->list_conversations(10);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().id, "kept");
  }
}
