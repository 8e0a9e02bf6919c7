// The end of run: the embedding loaders are joined, other workers get two
// seconds, and a worker that is still running ends the process at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/run.h"
#include "base/panic.h"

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
