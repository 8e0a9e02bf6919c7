#pragma once
// The sandbox evaluation's twin of the chat request worker: the same stream
// into the same slot fields, with plain error texts and no first-data stamp.
#include <vector>

#include "ai/reply_slot.h"
#include "ai/stream.h"

namespace kelvra {

struct SandboxChatJob {
  AiSettings settings;
  std::vector<RequestMessage> messages;
  ReplySlotHandle slot;
  CancelFlag cancel;
  ClientTestSettings test;
};

// Runs one streamed request to its end on the calling thread.
void run_chat_stream(const AiSettings& settings, const std::vector<RequestMessage>& messages,
                     const ReplySlotHandle& slot, const CancelFlag& cancel, const ClientTestSettings& test = {});

// Thread body: runs the job's request, then releases the job.
void sandbox_chat_job_entry(SandboxChatJob job);

}  // namespace kelvra
