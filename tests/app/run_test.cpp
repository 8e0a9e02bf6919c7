// The end of run: the embedding loaders are joined, other workers get two
// seconds, and a worker that is still running ends the process at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/editor/workspace_open.h"
#include "app/run.h"
#include "base/panic.h"
#include "ai_panel/ai_panel.h"
#include "memory/kelvra_db_store.h"
#include "memory/memory_worker.h"
#include "memory/wrapped_store.h"
#include "support/test_support.h"

namespace kelvra::test {
namespace {

using std::chrono::milliseconds;

TEST(FinishWorkers, ReturnsOnceTheWorkersHaveEnded) {
  std::atomic<bool> done{false};
  std::thread worker = spawn_thread("short-worker", [&] {
    std::this_thread::sleep_for(milliseconds(50));
    done = true;
  });
  worker.detach();
  finish_workers(std::chrono::seconds(10));
  EXPECT_TRUE(done);
  EXPECT_EQ(running_spawned_threads(), 0u);
}

TEST(FinishWorkers, CountsTheListingPoolAndAMemoryWorkerLeftPastItsStopBound) {
  std::atomic<bool> listed{false};
  run_listing_job([&] { listed = true; });
  while (!listed) std::this_thread::sleep_for(milliseconds(5));
  EXPECT_EQ(running_spawned_threads(), 1u);  // the pool's thread waits for more work

  // A memory worker still opening its store when the window stops it.
  std::mutex m;
  std::condition_variable cv;
  bool open_may_finish = false;
  MemoryWorkerOptions options;
  options.open_store = [&](const std::filesystem::path&) -> Result<std::shared_ptr<MemoryStore>> {
    std::unique_lock l(m);
    cv.wait(l, [&] { return open_may_finish; });
    return fail("关闭中");
  };
  auto service = open_memory_store("/nonexistent", options);
  shutdown_memory_worker(*service, milliseconds(20));
  EXPECT_EQ(running_spawned_threads(), 2u);
  std::thread opener([&] {
    std::this_thread::sleep_for(milliseconds(100));
    std::lock_guard l(m);
    open_may_finish = true;
    cv.notify_all();
  });
  // What the exit does before its wait: the pool's idle thread goes.
  stop_listing_pool();
  EXPECT_TRUE(wait_for_spawned_threads(std::chrono::seconds(10)));
  opener.join();
}

// A stored conversation read for the chat panel can wait on the store's lock
// through a whole archive: the end of the program waits for it too.
TEST(FinishWorkers, WaitsForAStoredConversationsRead) {
  UserDirsSandbox dirs;
  auto inner = open_kelvra_db_store(memory_data_dir());
  ASSERT_TRUE(inner) << inner.error().message;
  auto store = std::make_shared<WrappedStore>(*inner);
  std::atomic<bool> read{false};
  store->on_load_messages = [&](std::string_view) {
    std::this_thread::sleep_for(milliseconds(200));  // the lock held by an archive
    read = true;
  };
  AiPanel panel = new_ai_panel(std::nullopt);
  panel.warm_data = std::make_shared<MemoryService>();
  panel.warm_data->store = store;
  bool woken = false;
  panel.services.request_started = [&] { woken = true; };
  const std::size_t before = running_spawned_threads();
  open_conversation_by_id(panel, "conv-1-1");
  EXPECT_TRUE(woken) << "the owner's poll is told to run";
  EXPECT_EQ(running_spawned_threads(), before + 1);
  finish_workers(std::chrono::seconds(10));
  EXPECT_TRUE(read);
}

TEST(FinishWorkersDeathTest, AWorkerThatDoesNotEndEndsTheProcessWithCodeZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::thread stuck = spawn_thread("stuck-worker", [] {
          std::mutex m;
          std::condition_variable cv;
          std::unique_lock l(m);
          cv.wait(l, [] { return false; });
        });
        stuck.detach();
        finish_workers(milliseconds(100));
        std::exit(3);  // not reached
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kelvra::test
