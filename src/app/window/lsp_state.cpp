/*
 * Ties the language client to a runtime and a bridge at start; freezing runs once per frozen
 * spell, as the flag turns repeat calls away.
 */
#include "app/window/lsp_state.h"

#include "app/editor/lsp_bridge.h"

#include "base/log.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;

LspWindowState start_language_services(win::Hwnd window) {
  LspWindowState s;
  s.runtime = std::make_unique<lsp::Runtime>();
  auto [client, events] = lsp::LspClient::create();
  s.client = std::move(client);
  s.bridge = spawn_lsp_event_bridge(*s.runtime, std::move(events), window);
  return s;
}

void freeze_language_services(LspWindowState& lsp) {
  if (lsp.services_frozen) return;
  lsp.services_frozen = true;
  if (lsp.client && lsp.runtime) {
    // The task holds its own share of the client, so the client stays alive while its servers
    // stop, even if the window's pointer is reset.
    lsp.runtime->spawn([client = lsp.client](std::stop_token stop) { client->shutdown_all_servers(stop); });
  }
  KLOG_INFO("kelvra_win32::editor::lsp", "LSP 已冰冻：语言服务器子进程关停");
}

void shutdown_language_services(LspWindowState& lsp) {
  if (lsp.runtime) lsp.runtime->shutdown();
  lsp.bridge = {};
  lsp.runtime.reset();
  lsp.client.reset();
}

}  // namespace kelvra
