#include "lsp/sync.h"

#include "lsp/client.h"
#include "lsp/incremental_sync.h"

namespace kelvra::lsp {

Result<void> sync_did_change(const std::shared_ptr<LspClient>& client, const std::string& uri, std::string text,
                             std::stop_token stop) {
  std::int32_t version = 0;
  SharedServer server;
  FifoMutex::Ticket turn;
  {
    std::unique_lock documents(client->documents_mutex_);
    auto it = client->documents_.find(uri);
    if (it != client->documents_.end()) {
      version = ++it->second.version;
      std::shared_lock servers(client->servers_mutex_);
      auto s = client->servers_.find(it->second.language_id);
      if (s != client->servers_.end()) {
        server = s->second;
        turn = server->lock.take_ticket();
      }
    }
  }
  if (!server) return {};
  if (!turn.wait(stop)) return lsp_fail(ErrorKind::Cancelled, "operation cancelled");

  LspServerHandle& handle = server->handle;
  auto known = handle.documents.find(uri);
  if (known == handle.documents.end()) return {};
  auto changes = compute_content_changes(known->second.text, text);
  if (changes.empty()) return {};

  Json params = Json::object();
  params["contentChanges"] = Json::array({content_change_to_json(changes.front())});
  params["textDocument"] = Json{{"uri", uri}, {"version", version}};
  if (auto w = send_notification(handle, "textDocument/didChange", std::move(params), stop); !w) return w;
  known->second.text = text;
  known->second.version = version;
  turn.unlock();

  // The client's record follows what was delivered, unless a newer change
  // has been numbered meanwhile (it will record its own text).
  std::unique_lock documents(client->documents_mutex_);
  auto it = client->documents_.find(uri);
  if (it != client->documents_.end() && it->second.version == version) it->second.text = std::move(text);
  return {};
}

}  // namespace kelvra::lsp
