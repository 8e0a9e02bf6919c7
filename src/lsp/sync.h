#pragma once
// Document change sync: each edit hands in the document's whole text; the
// server that serves it gets one didChange computed against exactly the text
// it last received.
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "lsp/runtime.h"

namespace kelvra::lsp {

class LspClient;

// Raises the document's version, then sends the change to the document's
// server. Nothing is sent (and that is success) for a document this client
// never opened, for a language without a running server, for a server that
// was never told about the document, and for unchanged text. The text a
// server is known to have changes only when a send succeeds.
//
// The place in the server's line is taken together with the version, so
// changes of one document made one after the other (its change task sends
// them so) reach its server in version order.
Result<void> sync_did_change(const std::shared_ptr<LspClient>& client, const std::string& uri, std::string text,
                             std::stop_token stop = {});

// The same with the text made only once a server is known to hold the
// document, so a change nobody receives never assembles the whole text; the
// source is let go before the send.
Result<void> sync_did_change(const std::shared_ptr<LspClient>& client, const std::string& uri,
                             std::function<std::string()> text, std::stop_token stop = {});

}  // namespace kelvra::lsp
