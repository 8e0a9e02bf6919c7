#pragma once
// The model list and the connection test of the AI provider pages: one worker
// thread per action that leaves its outcome in a slot the page polls.
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/client.h"

namespace kelvra {

// Shared between a page and its worker. The outcome is the result or the
// error text for the user; `poisoned` marks a slot whose holder failed while
// holding the lock, which is then never written again.
template <class T>
struct OutcomeSlot {
  std::mutex mutex;
  std::optional<std::expected<T, std::string>> outcome;
  bool poisoned = false;
};

using ModelListSlot = OutcomeSlot<std::vector<std::string>>;
using ConnectionTestSlot = OutcomeSlot<std::string>;

// The non-empty "id" strings of the "data" array, in the provider's order.
AiResult<std::vector<std::string>> parse_model_list(std::string_view body);

// GET {base}/models.
AiResult<std::vector<std::string>> fetch_model_list(const AiClient& client);

// Thread bodies; each fills its slot once, at its end.
void fetch_model_list_worker(AiSettings settings, std::shared_ptr<ModelListSlot> slot,
                             ClientTestSettings test = {});
void test_connection_worker(AiSettings settings, std::shared_ptr<ConnectionTestSlot> slot,
                            ClientTestSettings test = {});

}  // namespace kelvra
