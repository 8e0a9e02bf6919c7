/*
 * Runs tasks on worker threads that start on demand and end after sitting idle, and provides a
 * lock that serves its waiters by ticket number. A spawned body is queued as an Item; a worker
 * takes it from the front, runs it with the task's stop token and then marks its TaskState done,
 * which wakes joiners. The queue, the worker list and the counters change only under the core's
 * mutex, while bodies run with it released.
 */
#include "lsp/runtime.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <list>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/panic.h"

namespace kelvra::lsp {

namespace detail {

struct TaskState {
  std::stop_source stop;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;

  // Each caller holds a shared_ptr to the state across this call, so the notify is valid even if a
  // joiner has already seen done and dropped its handle.
  void finish() {
    {
      std::lock_guard l(m);
      done = true;
    }
    cv.notify_all();
  }
};

struct Item {
  std::function<void(std::stop_token)> body;
  std::shared_ptr<TaskState> state;
  bool long_lived = false;
};

struct Worker {
  std::thread thread;
  bool exited = false;
};

struct RuntimeCore {
  std::string name;
  std::chrono::milliseconds idle_timeout;
  std::size_t max_workers = 0;
  std::mutex m;
  std::condition_variable cv;
  std::deque<Item> queue;
  std::list<Worker> workers;  // list: a worker keeps its address while others come and go
  std::size_t idle = 0;
  std::size_t live = 0;        // workers not yet exited
  std::size_t long_tasks = 0;  // long tasks queued or running: each holds a worker of its own
  bool shut = false;
  std::set<std::shared_ptr<TaskState>> running;
};

}  // namespace detail

namespace {

using detail::Item;
using detail::RuntimeCore;
using detail::Worker;

// An exception leaving a thread's function would end the whole process, so whatever a body throws
// stops here.
void run_item(Item& item) {
  try {
    item.body(item.state->stop.get_token());
  } catch (const PanicUnwind&) {
    // The panic hook has reported it; only this task ends.
  } catch (const std::exception& e) {
    KLOG_ERROR("kelvra_lsp::runtime", "语言服务任务异常结束", {{"error", e.what()}});
  } catch (...) {
    KLOG_ERROR("kelvra_lsp::runtime", "语言服务任务异常结束");
  }
}

void worker_main(const std::shared_ptr<RuntimeCore>& core, Worker* self) {
  std::unique_lock l(core->m);
  while (!core->shut) {
    if (core->queue.empty()) {
      ++core->idle;
      // The predicate is checked again at the timeout, so a task queued at the last moment is
      // still taken; false means the queue is empty.
      const bool got = core->cv.wait_for(l, core->idle_timeout,
                                         [&] { return core->shut || !core->queue.empty(); });
      --core->idle;
      if (!got) break;  // idle long enough: the next spawn joins this thread
      continue;
    }
    Item item = std::move(core->queue.front());
    core->queue.pop_front();
    // Done under the same lock as the pop, so a shutdown finds the task either in the queue or
    // here.
    core->running.insert(item.state);
    l.unlock();
    run_item(item);
    item.body = nullptr;  // the task's captures go before it counts as finished
    l.lock();
    core->running.erase(item.state);
    if (item.long_lived) --core->long_tasks;
    l.unlock();
    item.state->finish();
    l.lock();
  }
  self->exited = true;
  --core->live;
}

}  // namespace

// A task still in the queue is not removed: it runs later with a token that already asks for stop.
void TaskHandle::abort() const {
  if (state_) state_->stop.request_stop();
}

bool TaskHandle::is_finished() const {
  if (!state_) return true;
  std::lock_guard l(state_->m);
  return state_->done;
}

// Must not be called from the task itself: done is set only after its body has returned, so the
// wait would not end.
void TaskHandle::join() const {
  if (!state_) return;
  std::unique_lock l(state_->m);
  state_->cv.wait(l, [&] { return state_->done; });
}

Runtime::Runtime(std::string thread_name, std::chrono::milliseconds idle_timeout, std::size_t max_workers)
    : core_(std::make_shared<RuntimeCore>()) {
  core_->name = std::move(thread_name);
  core_->idle_timeout = idle_timeout;
  // With zero, the room check in enqueue would fail while no worker is alive, and a short task
  // would stay queued.
  core_->max_workers = std::max<std::size_t>(max_workers, 1);
}

Runtime::~Runtime() { shutdown(); }

TaskHandle Runtime::spawn(std::function<void(std::stop_token)> body) { return enqueue(std::move(body), false); }

TaskHandle Runtime::spawn_long(std::function<void(std::stop_token)> body) { return enqueue(std::move(body), true); }

TaskHandle Runtime::enqueue(std::function<void(std::stop_token)> body, bool long_lived) {
  auto state = std::make_shared<detail::TaskState>();
  std::list<Worker> reaped;
  {
    std::lock_guard l(core_->m);
    if (core_->shut) {
      state->finish();
      return TaskHandle(state);  // `body` is dropped unrun on return
    }
    // A long task goes first: the worker started (or woken) for it takes it,
    // not a short task that waits for a free place.
    if (long_lived) {
      core_->queue.push_front({std::move(body), state, true});
      ++core_->long_tasks;
    } else {
      core_->queue.push_back({std::move(body), state, false});
    }
    for (auto it = core_->workers.begin(); it != core_->workers.end();) {
      auto next = std::next(it);
      if (it->exited) reaped.splice(reaped.end(), core_->workers, it);
      it = next;
    }
    // Each long task raises the limit by one: with max_workers 32 and two long tasks, a short one
    // may start a thread while fewer than 34 are live.
    const bool room = long_lived || core_->live < core_->long_tasks + core_->max_workers;
    // The new item is already counted. One idle worker covers one item; a second item arriving
    // before that worker wakes makes 2 > 1 and starts a thread.
    if (core_->queue.size() > core_->idle && room) {
      ++core_->live;
      Worker& w = core_->workers.emplace_back();
      auto core = core_;
      // worker_main first needs the mutex held here, so w.thread is set before the worker can mark
      // its record exited.
      w.thread = spawn_thread(core_->name, [core, self = &w] { worker_main(core, self); });
    }
  }
  core_->cv.notify_one();
  for (auto& w : reaped) w.thread.join();
  return TaskHandle(state);
}

void Runtime::shutdown() {
  std::deque<Item> dropped;
  std::list<Worker> workers;
  std::vector<std::shared_ptr<detail::TaskState>> running;
  {
    std::lock_guard l(core_->m);
    core_->shut = true;
    dropped.swap(core_->queue);
    workers.splice(workers.end(), core_->workers);
    running.assign(core_->running.begin(), core_->running.end());
  }
  core_->cv.notify_all();
  // request_stop runs registered stop callbacks on this thread, so the core's mutex must not be
  // held here.
  for (auto& s : running) s->stop.request_stop();
  for (auto& item : dropped) {
    item.body = nullptr;
    item.state->finish();
  }
  for (auto& w : workers) {
    if (!w.thread.joinable()) continue;
    if (w.thread.get_id() == std::this_thread::get_id()) w.thread.detach();
    else w.thread.join();
  }
}

std::size_t Runtime::worker_count() const {
  std::lock_guard l(core_->m);
  return core_->live;
}

std::size_t Runtime::queued_count() const {
  std::lock_guard l(core_->m);
  return core_->queue.size();
}

// ---- FifoMutex ------------------------------------------------------------

FifoMutex::Ticket::Ticket(Ticket&& o) noexcept
    : mutex_(std::exchange(o.mutex_, nullptr)), number_(o.number_), state_(std::exchange(o.state_, State::Empty)) {}

FifoMutex::Ticket& FifoMutex::Ticket::operator=(Ticket&& o) noexcept {
  if (this != &o) {
    release();
    mutex_ = std::exchange(o.mutex_, nullptr);
    number_ = o.number_;
    state_ = std::exchange(o.state_, State::Empty);
  }
  return *this;
}

FifoMutex::Ticket::~Ticket() { release(); }

void FifoMutex::Ticket::release() {
  if (state_ == State::Empty || !mutex_) return;
  mutex_->give_up(number_, state_ == State::Held);
  state_ = State::Empty;
}

void FifoMutex::Ticket::unlock() {
  if (state_ == State::Held) release();
}

bool FifoMutex::Ticket::wait(std::stop_token stop) {
  if (state_ != State::Waiting) return state_ == State::Held;
  {
    std::unique_lock l(mutex_->m_);
    // The turn wins over the stop: once serving_ has reached the number this returns true, even if
    // stop was requested.
    if (mutex_->cv_.wait(l, stop, [&] { return mutex_->serving_ == number_; })) {
      state_ = State::Held;
      return true;
    }
  }
  // Comes after the block above because give_up locks m_ itself.
  release();
  return false;
}

FifoMutex::Ticket FifoMutex::take_ticket() {
  std::lock_guard l(m_);
  return Ticket(this, next_++);
}

FifoMutex::Ticket FifoMutex::lock(std::stop_token stop) {
  Ticket t = take_ticket();
  if (!t.wait(std::move(stop))) return Ticket();
  return t;
}

std::size_t FifoMutex::queued() const {
  std::lock_guard l(m_);
  // The holder counts too: next_ 5, serving_ 2 and given_up_ {3} give 5 - 2 - 1 = 2, the holder 2
  // and the waiter 4.
  return static_cast<std::size_t>(next_ - serving_) - given_up_.size();
}

// Needs m_ held. Skips places given up early: from serving_ 2 with 3 and 4 given up it moves to 5.
void FifoMutex::advance_locked() {
  ++serving_;
  while (given_up_.erase(serving_) > 0) ++serving_;
}

void FifoMutex::give_up(std::uint64_t n, bool held) {
  {
    std::lock_guard l(m_);
    // A place whose turn has come is handed on at once; a later one is
    // skipped when its turn comes.
    if (held || n == serving_) advance_locked();
    else given_up_.insert(n);
  }
  // Waiters share one condition variable but wait for different numbers, so waking a single one
  // could pick the wrong one.
  cv_.notify_all();
}

}  // namespace kelvra::lsp
