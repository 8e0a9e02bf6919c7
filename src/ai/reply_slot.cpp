/*
 * Makes slots and flags, and resets a slot's state and request number under one hold of its lock.
 */
#include "ai/reply_slot.h"

namespace kelvra {

ReplySlotHandle new_reply_slot() { return std::make_shared<ReplySlot>(); }

CancelFlag new_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

bool reset_reply_slot(ReplySlot& slot) {
  auto s = slot.lock();
  if (s.poisoned()) return false;
  *s = ReplyState{};
  s.begin_request();
  return true;
}

}  // namespace kelvra
