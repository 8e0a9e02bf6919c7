#pragma once
// The runtime under the language-server work: detached tasks on a pool of
// worker threads that grows when every worker is busy (a task waiting for a
// server never starves another server) and shrinks when workers sit idle.
// The pool stops growing at `max_workers` short tasks at once; more wait in
// line. Tasks that live as long as a server or a window (pipe readers, the
// event bridge) are spawned with `spawn_long`: they always get a thread of
// their own at once and do not count against the cap, so short tasks
// waiting for a server's reply can never fill the pool ahead of its reader.
// Tasks are cancelled through their stop token: every wait in this library
// (locks, replies, pipe reads and writes, child processes) watches it, so an
// aborted task ends at its next wait. A task that waits on anything else
// (a channel, say) must poll its token, or shutdown waits for it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <functional>

namespace kelvra::lsp {

namespace detail {
struct TaskState;
struct RuntimeCore;
}  // namespace detail

// Handle of one spawned task. Dropping it leaves the task running.
class TaskHandle {
 public:
  TaskHandle() = default;
  // Asks the task to stop; it ends at its next wait.
  void abort() const;
  bool is_finished() const;
  // Blocks until the task has ended (or was dropped unrun by a shutdown).
  void join() const;
  bool valid() const { return state_ != nullptr; }

 private:
  friend class Runtime;
  explicit TaskHandle(std::shared_ptr<detail::TaskState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::TaskState> state_;
};

// Short tasks running at once, beyond which they queue.
inline constexpr std::size_t kMaxRuntimeWorkers = 32;

class Runtime {
 public:
  explicit Runtime(std::string thread_name = "lsp-worker",
                   std::chrono::milliseconds idle_timeout = std::chrono::seconds(10),
                   std::size_t max_workers = kMaxRuntimeWorkers);
  ~Runtime();  // shuts down
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `body` on a worker. After shutdown the body is dropped unrun.
  TaskHandle spawn(std::function<void(std::stop_token)> body);
  // Runs `body`, which is expected to run for a long time, on a worker at
  // once, ahead of any queued short task and regardless of the cap.
  TaskHandle spawn_long(std::function<void(std::stop_token)> body);

  // Cancels every running task, drops the queued ones and waits for the
  // workers to end. Tasks must not outlive this call; it is safe to call it
  // more than once, and from one of the runtime's own tasks (that worker is
  // then left to finish by itself).
  void shutdown();

  // Worker threads alive, and short tasks waiting for one (tests).
  std::size_t worker_count() const;
  std::size_t queued_count() const;

 private:
  TaskHandle enqueue(std::function<void(std::stop_token)> body, bool long_lived);
  std::shared_ptr<detail::RuntimeCore> core_;
};

// A mutex that grants the lock strictly in the order the places in line
// were taken. A place is taken without waiting (`take_ticket`), so a task can
// fix its order while it holds another lock and wait for its turn later.
class FifoMutex {
 public:
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& o) noexcept;
    Ticket& operator=(Ticket&& o) noexcept;
    Ticket(const Ticket&) = delete;
    ~Ticket();  // gives up the place, or unlocks when held

    // Waits for this ticket's turn; false (place given up) when `stop` fires first.
    bool wait(std::stop_token stop = {});
    bool held() const { return state_ == State::Held; }
    void unlock();

   private:
    friend class FifoMutex;
    enum class State : std::uint8_t { Empty, Waiting, Held };
    Ticket(FifoMutex* m, std::uint64_t n) : mutex_(m), number_(n), state_(State::Waiting) {}
    void release();
    FifoMutex* mutex_ = nullptr;
    std::uint64_t number_ = 0;
    State state_ = State::Empty;
  };

  FifoMutex() = default;
  FifoMutex(const FifoMutex&) = delete;

  Ticket take_ticket();
  // take_ticket + wait: a held ticket, or an empty one when stopped first.
  Ticket lock(std::stop_token stop = {});
  // Places taken and not yet served or given up (tests).
  std::size_t queued() const;

 private:
  void advance_locked();
  void give_up(std::uint64_t n, bool held);
  mutable std::mutex m_;
  std::condition_variable_any cv_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
  std::set<std::uint64_t> given_up_;
};

}  // namespace kelvra::lsp
