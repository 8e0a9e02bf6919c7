#pragma once
// A reply that broke off with an error may already hold whole files: they
// are written into the workspace rather than lost with the request.
#include <cstddef>
#include <string>
#include <string_view>

#include "ai_panel/ai_panel.h"

namespace kelvra {

struct EditorState;

// Salvages the FILE blocks of `reply`, the failed reply of conversation
// `index`, and reports in that conversation. True when it reported.
bool salvage_file_blocks(EditorState& state, std::size_t index, std::string_view reply);

// The report's line for a partial file the salvage wrote.
std::string salvaged_partial_line(std::string_view path);
// Whether the salvage of reply message `reply` wrote the partial file `path`:
// a report after it, before the next question, says so (and names no failure).
bool salvage_wrote_partial(const MessageList& messages, std::size_t reply, std::string_view path);

}  // namespace kelvra
