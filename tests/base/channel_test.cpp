#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "base/channel.h"
#include "base/panic.h"

using namespace kelvra;

TEST(Channel, ClosesWhenLastSenderGoes) {
  auto [tx, rx] = make_channel<int>();
  auto tx2 = tx;
  tx.send(1);
  std::thread t([s = std::move(tx2)] { s.send(2); });
  t.join();
  EXPECT_FALSE(rx.closed());
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_TRUE(rx.closed());
  EXPECT_EQ(rx.recv(), std::nullopt);  // returns at once instead of blocking
}

TEST(Channel, SendFailsOnceReceiverIsGone) {
  auto [tx, rx] = make_channel<std::string>();
  EXPECT_TRUE(tx.send("a"));
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send("b"));
}

TEST(Channel, BlockingReceiveWakesOnSend) {
  auto [tx, rx] = make_channel<int>();
  std::thread t([s = std::move(tx)] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int i = 0; i < 1000; ++i) s.send(i);
  });
  int sum = 0, n = 0;
  while (auto v = rx.recv()) {
    sum += *v;
    ++n;
  }
  t.join();
  EXPECT_EQ(n, 1000);
  EXPECT_EQ(sum, 999 * 1000 / 2);
}

// A receiver asleep on an open, empty channel wakes for a value, then for
// its stop (asked while it waits, or before it starts), with nothing.
TEST(Channel, StoppableReceiveWakesForAValueAndForItsStop) {
  auto [tx, rx] = make_channel<int>();
  std::stop_source stop;
  std::optional<int> got = 0;
  std::thread t([&, r = &rx] {
    got = r->recv(stop.get_token());
    if (got == 7) got = r->recv(stop.get_token());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  tx.send(7);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop.request_stop();
  t.join();
  EXPECT_EQ(got, std::nullopt);
  EXPECT_FALSE(rx.closed());  // the sender is still there: only the stop ended the wait
  EXPECT_EQ(rx.recv(stop.get_token()), std::nullopt);
}

// A receiver nobody polls is told when a value lands in an empty queue and
// when the last sender goes; one set late is told at once of what it missed.
TEST(Channel, OnReadyTellsOfAValueInAnEmptyQueueAndOfTheEnd) {
  auto [tx, rx] = make_channel<int>();
  int told = 0;
  rx.set_on_ready([&] { ++told; });
  EXPECT_EQ(told, 0);
  tx.send(1);
  tx.send(2);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.try_recv(), 2);
  Sender<int> copy = tx;
  copy.send(3);
  EXPECT_EQ(told, 2);
  { auto gone = std::move(copy); }
  EXPECT_EQ(told, 2);  // another sender is left
  { auto gone = std::move(tx); }
  EXPECT_EQ(told, 3);

  auto [tx2, rx2] = make_channel<int>();
  tx2.send(7);
  int late = 0;
  rx2.set_on_ready([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(Panic, OnWorkerEndsOnlyThatThread) {
  std::string seen;
  auto previous = set_panic_hook([&](const PanicInfo& info) { seen = std::string(info.payload); });
  bool after = false;
  auto t = spawn_thread("worker-x", [&] {
    EXPECT_EQ(current_thread_name(), "worker-x");
    panic("boom");
    after = true;
  });
  t.join();
  set_panic_hook(previous);
  EXPECT_EQ(seen, "boom");
  EXPECT_FALSE(after);
}

TEST(PanicDeathTest, OnMainThreadAborts) {
  EXPECT_DEATH(panic("fatal invariant"), "panicked at .*\n?fatal invariant");
}

// A thread that cannot be started must not be counted as running: exits
// wait for the count to reach zero.
[[noreturn]] void start_a_thread_where_none_may_start() {
  // No process may be added for this user; root is exempt, so the child
  // first becomes nobody.
  if (::geteuid() == 0 && ::setuid(65534) != 0) std::_Exit(3);
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_NPROC, &none) != 0) std::_Exit(4);
  const std::size_t before = running_spawned_threads();
  bool refused = false;
  try {
    spawn_thread("never", [] {}).join();
  } catch (const std::system_error&) {
    refused = true;
  }
  if (!refused) std::_Exit(5);
  std::_Exit(running_spawned_threads() == before ? 0 : 6);
}

TEST(Panic, FailedThreadStartTakesItsCountBack) {
  EXPECT_EXIT(start_a_thread_where_none_may_start(), testing::ExitedWithCode(0), "");
}
