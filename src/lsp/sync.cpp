#include "lsp/sync.h"

#include "lsp/client.h"
#include "lsp/incremental_sync.h"

namespace kelvra::lsp {

Result<void> sync_did_change(const std::shared_ptr<LspClient>& client, const std::string& uri, std::string text,
                             std::stop_token stop) {
  return sync_did_change(client, uri, TextSource([&text] { return std::move(text); }), stop);
}

Result<void> sync_did_change(const std::shared_ptr<LspClient>& client, const std::string& uri, TextSource source,
                             std::stop_token stop) {
  std::int32_t version = 0;
  SharedServer server;
  FifoMutex::Ticket turn;
  std::string text;
  bool made = false;
  // The text is made outside every lock, and only once a server could take
  // it; the version and the place in the server's line are then taken
  // together, as if the text had been there all along.
  while (!server) {
    {
      std::unique_lock documents(client->documents_mutex_);
      auto it = client->documents_.find(uri);
      if (it == client->documents_.end()) return {};
      std::shared_lock servers(client->servers_mutex_);
      auto s = client->servers_.find(it->second.language_id);
      if (s == client->servers_.end() || made) {
        version = ++it->second.version;
        if (s == client->servers_.end()) return {};
        server = s->second;
        turn = server->lock.take_ticket();
        break;
      }
    }
    text = source();
    source = nullptr;
    made = true;
  }
  if (!turn.wait(stop)) return lsp_fail(ErrorKind::Cancelled, "operation cancelled");

  LspServerHandle& handle = server->handle;
  auto known = handle.documents.find(uri);
  if (known == handle.documents.end()) return {};
  const std::string_view before = known->second.text ? std::string_view(*known->second.text) : std::string_view();
  auto changes = compute_content_changes(before, text);
  if (changes.empty()) return {};

  Json params = Json::object();
  params["contentChanges"] = Json::array({content_change_to_json(std::move(changes.front()))});
  params["textDocument"] = Json{{"uri", uri}, {"version", version}};
  if (auto w = send_notification(handle, "textDocument/didChange", std::move(params), stop); !w) return w;
  const auto shared = std::make_shared<const std::string>(std::move(text));
  known->second.text = shared;
  known->second.version = version;
  turn.unlock();

  // The client's record follows what was delivered, unless a newer change
  // has been numbered meanwhile (it will record its own text).
  std::unique_lock documents(client->documents_mutex_);
  auto it = client->documents_.find(uri);
  if (it != client->documents_.end() && it->second.version == version) it->second.text = shared;
  return {};
}

}  // namespace kelvra::lsp
