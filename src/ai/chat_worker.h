#pragma once
// The chat request worker of the AI panel: one thread per request that
// streams the reply into the conversation's slot and turns failures into
// Chinese diagnostic reports.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/reply_slot.h"
#include "ai/stream.h"

namespace kelvra {

// What one worker owns, moved into its thread whole.
struct ChatJob {
  AiSettings settings;  // read only to build the client
  std::vector<RequestMessage> messages;
  CancelFlag cancel;
  ReplySlotHandle slot;
  std::uint64_t request = 0;  // the slot's request number this job writes for
  ClientTestSettings test;
};

// Starts `body` on a detached thread; false when the system refuses a thread.
using ThreadLauncher = std::function<bool(std::string name, std::function<void()> body)>;
bool launch_detached(std::string name, std::function<void()> body);

// Stamps the slot (send time, first-data flag cleared, a new request number)
// and starts the worker. When no thread can be started the slot is finished
// with the failure at once, so the panel does not stay busy; returns false then.
bool spawn_chat_worker(AiSettings settings, std::vector<RequestMessage> messages, ReplySlotHandle slot,
                       CancelFlag cancel, ClientTestSettings test = {},
                       const ThreadLauncher& launch = launch_detached);

// The worker's body.
void run_chat_worker(ChatJob job);

// The report for a request that could not start, and for an error event of a
// running stream. The detail is masked (the key itself too) and capped.
std::string start_failure_report(const AiError& error, std::string_view api_key = {});
std::string stream_error_report(std::string_view text, std::string_view api_key = {});

}  // namespace kelvra
