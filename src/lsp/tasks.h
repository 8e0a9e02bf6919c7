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

// Makes sure a server for the language runs (probing and starting one under
// the language's start lock when none is registered), then opens the document
// with the text `text` makes.
void open_document_task(Runtime& runtime, TextSource text, std::string language_id, std::string uri,
                        std::shared_ptr<LspClient> client, std::stop_token stop);
TaskHandle spawn_open_document(Runtime& runtime, TextSource text, std::string language_id, std::string uri,
                               std::shared_ptr<LspClient> client);

// Only the first half of opening: a server for the language runs. Lets a
// server come up while the document's text is still being read; the open
// that follows finds it running (or waits on the start lock for it).
// False when no server could be started.
bool ensure_server_task(Runtime& runtime, const std::string& language_id, const std::shared_ptr<LspClient>& client,
                        std::stop_token stop);
TaskHandle spawn_start_server(Runtime& runtime, std::string language_id, std::shared_ptr<LspClient> client);

// The text is made only when a server holds the document.
void change_document_task(std::string uri, TextSource text, std::string language_id,
                          std::shared_ptr<LspClient> client, std::stop_token stop);
// Queues the change with the client. One task per document sends its
// changes, one after the other, so they are numbered and sent in the order
// they were made; a change queued while the task is busy only replaces the
// waiting text (the newer text carries every edit), so typing never starts
// a task per keystroke and a slow server never holds a queue of whole texts.
// After a send the task stays for the client's change linger, picking up the
// next change itself. The text is made on the worker when it is sent.
// Returns the document's change task, which ends once this change is sent
// or superseded and the linger has passed without another.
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
