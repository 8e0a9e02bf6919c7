// The task runtime and the first-come-first-served lock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "lsp/runtime.h"
#include "lsp_test_util.h"

namespace kelvra::lsp {
namespace {

using namespace std::chrono_literals;

TEST(FifoMutex, GrantsInTicketOrderAndSkipsGivenUpPlaces) {
  FifoMutex m;
  auto first = m.lock();
  ASSERT_TRUE(first.held());
  std::vector<FifoMutex::Ticket> tickets;
  for (int i = 0; i < 5; ++i) tickets.push_back(m.take_ticket());
  std::mutex order_mutex;
  std::vector<int> order;
  std::stop_source cancel_two;
  std::vector<std::thread> threads;
  // Start the waiters in reverse order: the grant order is still the ticket order.
  for (int i = 4; i >= 0; --i) {
    threads.emplace_back([&, i] {
      std::stop_token st = i == 2 ? cancel_two.get_token() : std::stop_token{};
      if (!tickets[i].wait(st)) return;
      {
        std::lock_guard l(order_mutex);
        order.push_back(i);
      }
      tickets[i].unlock();
    });
  }
  std::this_thread::sleep_for(50ms);
  cancel_two.request_stop();  // place 2 is given up while it waits
  std::this_thread::sleep_for(50ms);
  first.unlock();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 3, 4}));
  EXPECT_EQ(m.queued(), 0u);
  EXPECT_TRUE(m.lock().held());  // a dropped waiting ticket does not block later ones
}

TEST(Runtime, RunsBlockedTasksSideBySideAndShutdownCancelsThem) {
  Runtime rt("test-worker", 100ms);
  std::atomic<int> started{0};
  FifoMutex never;
  auto holder = never.lock();
  std::vector<TaskHandle> handles;
  // More blocked tasks than any fixed pool would hold: each still starts.
  for (int i = 0; i < 12; ++i)
    handles.push_back(rt.spawn([&](std::stop_token st) {
      ++started;
      never.lock(st);
    }));
  ASSERT_TRUE(test::eventually([&] { return started == 12; }, 10s));
  rt.shutdown();
  for (auto& h : handles) EXPECT_TRUE(h.is_finished());
  bool ran = false;
  auto late = rt.spawn([&](std::stop_token) { ran = true; });
  late.join();
  EXPECT_FALSE(ran);  // dropped after the shutdown
}

TEST(Runtime, AbortStopsOneTaskAndIdleWorkersGoAway) {
  Runtime rt("test-worker", 50ms);
  std::atomic<bool> other_done{false};
  auto blocked = rt.spawn([](std::stop_token st) {
    FifoMutex m;
    auto held = m.lock();
    m.lock(st);  // waits until aborted
  });
  auto other = rt.spawn([&](std::stop_token) { other_done = true; });
  other.join();
  EXPECT_TRUE(other_done);
  EXPECT_FALSE(blocked.is_finished());
  blocked.abort();
  blocked.join();
  EXPECT_TRUE(test::eventually([&] { return rt.worker_count() == 0; }, 5s));
  // The pool comes back when there is work again.
  std::atomic<bool> again{false};
  rt.spawn([&](std::stop_token) { again = true; }).join();
  EXPECT_TRUE(again);
}

// Short tasks beyond the cap wait in line instead of starting threads; a
// long task still starts at once (a server's reader must never wait behind
// tasks that wait for its replies).
TEST(Runtime, ShortTasksBeyondTheCapQueueAndLongTasksStillStart) {
  Runtime rt("test-worker", 100ms, 3);
  FifoMutex gate;
  auto held = gate.lock();
  std::atomic<int> started{0}, finished{0};
  std::vector<TaskHandle> handles;
  for (int i = 0; i < 10; ++i)
    handles.push_back(rt.spawn([&](std::stop_token st) {
      ++started;
      if (gate.lock(st).held()) ++finished;
    }));
  ASSERT_TRUE(test::eventually([&] { return started == 3; }, 10s));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(started, 3);
  EXPECT_EQ(rt.worker_count(), 3u);
  EXPECT_EQ(rt.queued_count(), 7u);

  std::atomic<bool> long_ran{false};
  auto reader = rt.spawn_long([&](std::stop_token) { long_ran = true; });
  EXPECT_TRUE(test::eventually([&] { return long_ran.load(); }, 10s));
  reader.join();

  held.unlock();  // the queued tasks run as places come free
  for (auto& h : handles) h.join();
  EXPECT_EQ(finished, 10);
  EXPECT_LE(rt.worker_count(), 4u);
}

}  // namespace
}  // namespace kelvra::lsp
