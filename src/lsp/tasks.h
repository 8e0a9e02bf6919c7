#pragma once
// The detached tasks through which the editor uses a client: opening a
// document, sending a change, asking for completion, stopping all servers and
// removing one that exited. Each `spawn_*` returns at once; the task's
// failures go to the log or to standard error, never to the caller.
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "lsp/client.h"
#include "lsp/runtime.h"
#include "lsp/types.h"

namespace kelvra::lsp {

// Produces a document's whole text; called on a worker, at most once.
using TextSource = std::function<std::string()>;

// Makes sure a server for the language runs (probing and starting one under
// the language's start lock when none is registered), then opens the document
// with the text `text` makes.
void open_document_task(Runtime& runtime, TextSource text, std::string language_id, std::string uri,
                        std::shared_ptr<LspClient> client, std::stop_token stop);
TaskHandle spawn_open_document(Runtime& runtime, TextSource text, std::string language_id, std::string uri,
                               std::shared_ptr<LspClient> client);

void change_document_task(std::string uri, std::string text, std::string language_id,
                          std::shared_ptr<LspClient> client, std::stop_token stop,
                          FifoMutex::Ticket* order = nullptr);
// Takes the change's place in the client's change order on the calling
// thread, so edits made one after the other are numbered in that order. The
// text is made on the worker when the change's turn comes; a change of the
// same document spawned later makes this one send nothing (it carries the
// newer text), so a slow server never holds a queue of whole texts.
TaskHandle spawn_change_document(Runtime& runtime, std::string uri, TextSource text, std::string language_id,
                                 std::shared_ptr<LspClient> client);

void completion_task(std::string language_id, std::string uri, std::shared_ptr<LspClient> client, Position position,
                     std::stop_token stop);
TaskHandle spawn_completion(Runtime& runtime, std::string language_id, std::string uri,
                            std::shared_ptr<LspClient> client, Position position);

void shutdown_task(std::shared_ptr<LspClient> client, std::stop_token stop);
TaskHandle spawn_shutdown(Runtime& runtime, std::shared_ptr<LspClient> client);

void remove_server_task(std::string language_id, std::uint64_t server_id, std::shared_ptr<LspClient> client);
TaskHandle spawn_remove_server(Runtime& runtime, std::string language_id, std::uint64_t server_id,
                               std::shared_ptr<LspClient> client);

}  // namespace kelvra::lsp
