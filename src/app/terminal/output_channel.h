#pragma once
// The channel from a shell's reader thread to the window: chunks of output
// bytes, first in first out, bounded by the bytes queued. A full channel
// makes the reader wait, which slows a flooding program down instead of
// buffering its output without limit.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

namespace kelvra {

inline constexpr std::size_t kOutputChannelCapacity = 4u << 20;

namespace detail {
struct OutputChannelCore {
  std::mutex mutex;
  std::condition_variable_any room;
  std::deque<std::string> queue;
  std::size_t queued_bytes = 0;
  std::size_t capacity = kOutputChannelCapacity;
  bool sender_alive = true;
  bool receiver_alive = true;
  // Called by the reader, outside the lock, when a chunk lands in an empty
  // queue and when it ends: the window sleeps until then instead of polling.
  std::function<void()> on_ready;
};
}  // namespace detail

class OutputSender {
 public:
  OutputSender() = default;
  explicit OutputSender(std::shared_ptr<detail::OutputChannelCore> core) : core_(std::move(core)) {}
  OutputSender(OutputSender&&) noexcept = default;
  OutputSender& operator=(OutputSender&& o) noexcept {
    close();
    core_ = std::move(o.core_);
    return *this;
  }
  ~OutputSender() { close(); }

  // Queues one chunk, waiting while the channel is full (a chunk always fits
  // an empty channel). False when the receiver is gone or `stop` fired; the
  // chunk is then dropped.
  bool send(std::string chunk, std::stop_token stop = {}) {
    if (!core_) return false;
    std::unique_lock lock(core_->mutex);
    const std::size_t size = chunk.size();
    core_->room.wait(lock, stop, [&] {
      return !core_->receiver_alive || core_->queued_bytes == 0 ||
             core_->queued_bytes + size <= core_->capacity;
    });
    if (!core_->receiver_alive || stop.stop_requested()) return false;
    const bool was_empty = core_->queue.empty();
    core_->queued_bytes += size;
    core_->queue.push_back(std::move(chunk));
    lock.unlock();
    if (was_empty && core_->on_ready) core_->on_ready();
    return true;
  }

 private:
  void close() {
    if (!core_) return;
    bool tell;
    {
      std::lock_guard lock(core_->mutex);
      core_->sender_alive = false;
      tell = core_->receiver_alive;
    }
    if (tell && core_->on_ready) core_->on_ready();
    core_.reset();
  }
  std::shared_ptr<detail::OutputChannelCore> core_;
};

class OutputReceiver {
 public:
  OutputReceiver() = default;
  explicit OutputReceiver(std::shared_ptr<detail::OutputChannelCore> core) : core_(std::move(core)) {}
  OutputReceiver(OutputReceiver&&) noexcept = default;
  OutputReceiver& operator=(OutputReceiver&& o) noexcept {
    close();
    core_ = std::move(o.core_);
    return *this;
  }
  ~OutputReceiver() { close(); }

  // A chunk when one is queued; never waits.
  std::optional<std::string> try_recv() {
    if (!core_) return std::nullopt;
    std::string chunk;
    {
      std::lock_guard lock(core_->mutex);
      if (core_->queue.empty()) return std::nullopt;
      chunk = std::move(core_->queue.front());
      core_->queue.pop_front();
      core_->queued_bytes -= chunk.size();
    }
    core_->room.notify_all();
    return chunk;
  }

  // True once the sender is gone and every chunk has been taken.
  bool closed() const {
    if (!core_) return true;
    std::lock_guard lock(core_->mutex);
    return !core_->sender_alive && core_->queue.empty();
  }

  std::size_t queued_bytes() const {
    if (!core_) return 0;
    std::lock_guard lock(core_->mutex);
    return core_->queued_bytes;
  }

 private:
  void close() {
    if (!core_) return;
    {
      std::lock_guard lock(core_->mutex);
      core_->receiver_alive = false;
      core_->queue.clear();
      core_->queued_bytes = 0;
    }
    core_->room.notify_all();
    core_.reset();
  }
  std::shared_ptr<detail::OutputChannelCore> core_;
};

inline std::pair<OutputSender, OutputReceiver> make_output_channel(
    std::size_t capacity = kOutputChannelCapacity, std::function<void()> on_ready = {}) {
  auto core = std::make_shared<detail::OutputChannelCore>();
  core->capacity = capacity;
  core->on_ready = std::move(on_ready);
  return {OutputSender(core), OutputReceiver(core)};
}

}  // namespace kelvra
