#pragma once
// The window's language-server side as the shell builds and ends it: the
// runtime the server tasks run on, the shared client, and the bridge task
// that posts every client event to the window as WM_APP+3.
#include <memory>

#include "app/window/app_messages.h"
#include "lsp/client.h"
#include "lsp/runtime.h"
#include "platform/win/messages.h"

namespace kelvra {

struct LspWindowState {
  std::unique_ptr<lsp::Runtime> runtime;
  std::shared_ptr<lsp::LspClient> client;
  lsp::TaskHandle bridge;
  // Set by the idle state; cleared when a file is opened or the document is
  // edited (the editor side of the language servers thaws them).
  bool services_frozen = false;
};

// The runtime, the client and its bridge to `window`.
LspWindowState start_language_services(platform::win::Hwnd window);

// The idle state's part: marks the services frozen and stops the running
// servers on the runtime (the window does not wait for them).
void freeze_language_services(LspWindowState& lsp);

// Teardown: the runtime is shut down (its tasks, the bridge among them, end),
// then the client goes.
void shutdown_language_services(LspWindowState& lsp);

}  // namespace kelvra
