#pragma once
// Unbounded multi-producer channel. send() never blocks; the channel closes
// for the receiver when the last Sender is gone (or the receiver is dropped,
// for the senders).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <optional>
#include <utility>

namespace kelvra {

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {
template <class T>
struct ChannelCore {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
  // Called outside the lock when a value lands in an empty queue and when the
  // last sender goes: a receiver nobody polls learns there is something to take.
  std::shared_ptr<const std::function<void()>> on_ready;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& o) : core_(o.core_) { acquire(); }
  Sender(Sender&& o) noexcept : core_(std::move(o.core_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(core_, o.core_);
    return *this;
  }
  ~Sender() { release(); }

  // False when the receiver is gone (the value is dropped).
  bool send(T value) const {
    if (!core_) return false;
    std::shared_ptr<const std::function<void()>> ready;
    {
      std::lock_guard lock(core_->mutex);
      if (!core_->receiver_alive) return false;
      if (core_->queue.empty()) ready = core_->on_ready;
      core_->queue.push_back(std::move(value));
    }
    core_->cv.notify_one();
    if (ready) (*ready)();
    return true;
  }

  bool valid() const { return core_ != nullptr; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {
    acquire();
  }
  void acquire() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  void release() {
    if (!core_) return;
    bool last;
    std::shared_ptr<const std::function<void()>> ready;
    {
      std::lock_guard lock(core_->mutex);
      last = --core_->senders == 0;
      if (last && core_->receiver_alive) ready = core_->on_ready;
    }
    if (last) core_->cv.notify_all();
    core_.reset();
    if (ready) (*ready)();
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    close();
    core_ = std::move(o.core_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() { close(); }

  // A value if one is queued; never blocks.
  std::optional<T> try_recv() {
    if (!core_) return std::nullopt;
    std::lock_guard lock(core_->mutex);
    if (core_->queue.empty()) return std::nullopt;
    T v = std::move(core_->queue.front());
    core_->queue.pop_front();
    return v;
  }

  // Blocks until a value arrives; none once the channel is closed and empty.
  std::optional<T> recv() {
    if (!core_) return std::nullopt;
    std::unique_lock lock(core_->mutex);
    core_->cv.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
    if (core_->queue.empty()) return std::nullopt;
    T v = std::move(core_->queue.front());
    core_->queue.pop_front();
    return v;
  }

  // Blocks until a value arrives or `stop` is requested; none once the
  // channel is closed and empty, or stopped.
  std::optional<T> recv(std::stop_token stop) {
    if (!core_) return std::nullopt;
    detail::ChannelCore<T>* core = core_.get();
    // Made before the lock is taken: a stop already requested runs it at once.
    std::stop_callback wake(stop, [core] {
      std::lock_guard lock(core->mutex);
      core->cv.notify_all();
    });
    std::unique_lock lock(core->mutex);
    core->cv.wait(lock, [&] { return !core->queue.empty() || core->senders == 0 || stop.stop_requested(); });
    if (core->queue.empty() || stop.stop_requested()) return std::nullopt;
    T v = std::move(core->queue.front());
    core->queue.pop_front();
    return v;
  }

  template <class Rep, class Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    if (!core_) return std::nullopt;
    std::unique_lock lock(core_->mutex);
    core_->cv.wait_for(lock, timeout,
                       [&] { return !core_->queue.empty() || core_->senders == 0; });
    if (core_->queue.empty()) return std::nullopt;
    T v = std::move(core_->queue.front());
    core_->queue.pop_front();
    return v;
  }

  // True once every sender is gone and nothing is left to receive.
  bool closed() const {
    if (!core_) return true;
    std::lock_guard lock(core_->mutex);
    return core_->senders == 0 && core_->queue.empty();
  }

  bool valid() const { return core_ != nullptr; }

  // `ready` runs on the sending thread whenever a value lands in an empty
  // queue, and once the last sender is gone; at once when either already
  // happened, so nothing sent before is missed.
  void set_on_ready(std::function<void()> ready) {
    if (!core_) return;
    auto shared = ready ? std::make_shared<const std::function<void()>>(std::move(ready)) : nullptr;
    bool now;
    {
      std::lock_guard lock(core_->mutex);
      core_->on_ready = shared;
      now = shared && (!core_->queue.empty() || core_->senders == 0);
    }
    if (now) (*shared)();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  void close() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    core_->receiver_alive = false;
    core_->queue.clear();
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace kelvra
