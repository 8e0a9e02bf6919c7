#pragma once
// The event loop shared by the chat request worker and the sandbox stream
// worker: from the stream's channel into a reply slot.
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "ai/reply_slot.h"
#include "ai/stream.h"

namespace kelvra::ai_detail {

struct PumpStyle {
  bool mark_first_data = false;
  std::function<std::string(const AiError&)> start_failure;
  std::function<std::string(std::string_view)> stream_error;
};

void pump_reply(const AiSettings& settings, std::span<const RequestMessage> messages, ReplySlot& slot,
                const std::atomic<bool>& cancel, std::uint64_t request, const ClientTestSettings& test,
                const PumpStyle& style, std::shared_ptr<const std::atomic<bool>> transfer_abort = {});

}  // namespace kelvra::ai_detail
