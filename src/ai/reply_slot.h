#pragma once
// The reply slot between one conversation and its request worker, and the
// conversation's cancel flag. The worker only appends and sets; the window
// takes out. Each request carries its own number, checked under the slot's
// lock, so a stopped worker can never write into the next request's reply.
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"

namespace kelvra {

struct ReplyState {
  std::string content;
  std::string reasoning;
  std::optional<std::string> error;       // the diagnostic report of a failed reply
  std::optional<std::string> truncation;  // "length" or "max_tokens"
  std::optional<SteadyTime> sent_at;
  bool done = false;
  bool first_data = false;
};

class ReplySlot {
 public:
  // The slot's lock. A failure that unwinds through a held lock poisons the
  // slot; readers then treat it as holding nothing.
  class Lock {
   public:
    explicit Lock(ReplySlot& slot)
        : slot_(slot), lock_(slot.mutex_), unwinding_(std::uncaught_exceptions()) {}
    ~Lock() {
      if (std::uncaught_exceptions() > unwinding_) slot_.poisoned_ = true;
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    ReplyState& operator*() { return slot_.state_; }
    ReplyState* operator->() { return &slot_.state_; }
    bool poisoned() const { return slot_.poisoned_; }
    // The number of the request the slot now belongs to.
    std::uint64_t request() const { return slot_.request_; }
    // Starts a new request: later writes of earlier requests are refused.
    std::uint64_t begin_request() { return ++slot_.request_; }

   private:
    ReplySlot& slot_;
    std::unique_lock<std::mutex> lock_;
    int unwinding_;
  };

  Lock lock() { return Lock(*this); }

 private:
  std::mutex mutex_;
  ReplyState state_;
  std::uint64_t request_ = 0;
  bool poisoned_ = false;
};

using ReplySlotHandle = std::shared_ptr<ReplySlot>;
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

ReplySlotHandle new_reply_slot();
CancelFlag new_cancel_flag();

// Before every request: texts emptied, error, truncation and send time
// absent, both flags false, and a new request number. False when poisoned.
bool reset_reply_slot(ReplySlot& slot);

}  // namespace kelvra
