#pragma once
// LspEvent: how results and state changes of the language servers reach the
// window. Sent into the client's unbounded channel (sending never waits; a
// send into a closed channel drops the event) and received on the window's
// thread.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "lsp/types.h"

namespace kelvra::lsp {

namespace event {

struct Diagnostics {
  std::string uri;  // serialized URL, compared with the document's file URI
  std::vector<Diagnostic> diagnostics;
};

struct Completion {
  std::string uri;
  std::vector<CompletionItem> items;
};

struct ServerReady {
  std::string language_id;
};

// `server_id` names the server process whose output ended, so that removing
// it never takes out a newer server started for the same language.
struct ServerExited {
  std::string language_id;
  std::uint64_t server_id = 0;
};

struct LogMessage {
  std::string source;   // the server's language id
  std::string message;  // empty when the server sent no string
};

}  // namespace event

using LspEvent = std::variant<event::Diagnostics, event::Completion, event::ServerReady, event::ServerExited,
                              event::LogMessage>;

using EventSender = Sender<LspEvent>;
using EventReceiver = Receiver<LspEvent>;

}  // namespace kelvra::lsp
