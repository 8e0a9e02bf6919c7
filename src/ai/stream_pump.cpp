#include "ai/stream_pump.h"

#include "ai/redact.h"
#include "base/log.h"

namespace kelvra::ai_detail {

namespace {

// One locked update, refused when the slot now belongs to a later request
// (or is poisoned); the worker then stops.
template <class F>
bool update(ReplySlot& slot, std::uint64_t request, F&& f) {
  auto s = slot.lock();
  if (s.poisoned() || s.request() != request) return false;
  f(*s);
  return true;
}

}  // namespace

void pump_reply(const AiSettings& settings, std::span<const RequestMessage> messages, ReplySlot& slot,
                const std::atomic<bool>& cancel, std::uint64_t request, const ClientTestSettings& test,
                const PumpStyle& style, std::shared_ptr<const std::atomic<bool>> transfer_abort) {
  AiClient client = build_ai_client(settings, test);
  // A cancel also ends a transfer that waits for bytes, not only the next event.
  if (transfer_abort) client.agent->set_abort(std::move(transfer_abort));
  auto stream = stream_chat_request(client, messages);
  if (!stream) {
    KLOG_WARN("kelvra_ai::chat_worker", "AI 请求未能开始", {{"error", redact_secrets(display_ai_error(stream.error()))}});
    std::string report = style.start_failure(stream.error());
    update(slot, request, [&](ReplyState& s) {
      s.error = std::move(report);
      s.done = true;
    });
    return;
  }
  while (auto event = stream->recv()) {
    if (cancel.load()) {
      update(slot, request, [](ReplyState& s) { s.done = true; });
      return;
    }
    bool ours = update(slot, request, [&](ReplyState& s) {
      if (style.mark_first_data) s.first_data = true;
      switch (event->kind) {
        case StreamEventKind::ContentDelta: s.content += event->text; break;
        case StreamEventKind::ReasoningDelta: s.reasoning += event->text; break;
        case StreamEventKind::Truncated: s.truncation = std::move(event->text); break;
        case StreamEventKind::Done: s.done = true; break;
        case StreamEventKind::Error: break;  // reported below, outside the lock
      }
    });
    if (!ours || event->kind == StreamEventKind::Done) return;
    if (event->kind == StreamEventKind::Error) {
      KLOG_WARN("kelvra_ai::chat_worker", "AI 流式响应出错", {{"error", redact_secrets(event->text)}});
      std::string report = style.stream_error(event->text);
      update(slot, request, [&](ReplyState& s) {
        s.error = std::move(report);
        s.done = true;
      });
      return;
    }
  }
  // The stream closed without its end marker: the reply has ended all the same.
  update(slot, request, [](ReplyState& s) { s.done = true; });
}

}  // namespace kelvra::ai_detail
