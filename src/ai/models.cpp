/*
 * Fetches a provider's model list and runs a one-message connection test, each as a thread body
 * that reports through a shared slot. A worker builds its own client from the settings, makes the
 * blocking call, and turns the result into either the value or user text. The slot's mutex is
 * taken only after the network work has ended, so a polling page never waits on that work.
 */
#include "ai/models.h"

#include "ai/blocking.h"
#include "ai/json_util.h"
#include "ai/request_common.h"
#include "ai/redact.h"
#include "base/json.h"
#include "base/log.h"

namespace kelvra {

AiResult<std::vector<std::string>> parse_model_list(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return ai_fail(AiError::parse(doc.error().message));
  const json::Value* data = doc->type == json::Type::Object ? ai_detail::member(*doc, "data") : nullptr;
  if (!data || data->type != json::Type::Array) return ai_fail(AiError::parse("模型列表响应缺少 data 数组"));
  std::vector<std::string> ids;
  for (const auto& item : data->items) {
    const json::Value* id = ai_detail::member(item, "id");
    // Entries without a usable id are skipped rather than failing the list: ids "a", "" and 7 give
    // just "a".
    if (id && id->type == json::Type::String && !id->string_value.empty()) ids.push_back(id->string_value);
  }
  return ids;
}

AiResult<std::vector<std::string>> fetch_model_list(const AiClient& client) {
  auto text = ai_detail::fetch_document(client, "/models", false, {});
  if (!text) return ai_fail(text.error());
  auto ids = parse_model_list(*text);
  // fetch_document masks the key in its own errors; a parse error arises after it and needs the
  // same here.
  if (!ids) return ai_fail(ai_detail::without_key(ids.error(), client.config.api_key));
  return ids;
}

namespace {

template <class T>
void store(OutcomeSlot<T>& slot, std::expected<T, std::string> outcome) {
  std::lock_guard lock(slot.mutex);
  if (slot.poisoned) return;
  slot.outcome = std::move(outcome);
}

template <class T>
std::expected<T, std::string> to_outcome(AiResult<T> r, std::string_view what) {
  if (r) return std::move(*r);
  KLOG_WARN("kelvra_ai::models", what, {{"error", redact_secrets(display_ai_error(r.error()))}});
  return std::unexpected(error_to_user_text(r.error()));
}

}  // namespace

void fetch_model_list_worker(AiSettings settings, std::shared_ptr<ModelListSlot> slot, ClientTestSettings test) {
  AiClient client = build_ai_client(settings, std::move(test));
  store(*slot, to_outcome(fetch_model_list(client), "获取模型列表失败"));
}

void test_connection_worker(AiSettings settings, std::shared_ptr<ConnectionTestSlot> slot,
                            ClientTestSettings test) {
  AiClient client = build_ai_client(settings, std::move(test));
  store(*slot, to_outcome(chat_completion_blocking(client, "Hi", 8, true), "连接测试失败"));
}

}  // namespace kelvra
