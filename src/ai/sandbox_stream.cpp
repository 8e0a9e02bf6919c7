#include "ai/sandbox_stream.h"

#include "ai/redact.h"
#include "ai/stream_pump.h"

namespace kelvra {

void run_chat_stream(const AiSettings& settings, const std::vector<RequestMessage>& messages,
                     const ReplySlotHandle& slot, const CancelFlag& cancel, const ClientTestSettings& test) {
  // The request takes the slot over: an earlier request's worker can no longer write into it.
  std::uint64_t request = slot->lock().begin_request();
  const std::string& key = settings.api_key;
  ai_detail::PumpStyle style{
      false, [&](const AiError& e) { return mask_secret(error_to_user_text(e), key); },
      [&](std::string_view text) { return redact_secrets(mask_secret(text, key)); }};
  ai_detail::pump_reply(settings, messages, *slot, *cancel, request, test, style, cancel);
}

void sandbox_chat_job_entry(SandboxChatJob job) {
  run_chat_stream(job.settings, job.messages, job.slot, job.cancel, job.test);
}

}  // namespace kelvra
