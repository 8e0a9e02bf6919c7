#pragma once
// A reply that broke off with an error may already hold whole files: they
// are written into the workspace rather than lost with the request.
#include <cstddef>
#include <string_view>

namespace kelvra {

struct EditorState;

// Salvages the FILE blocks of `reply`, the failed reply of conversation
// `index`, and reports in that conversation. True when it reported.
bool salvage_file_blocks(EditorState& state, std::size_t index, std::string_view reply);

}  // namespace kelvra
