#pragma once
// Cutting a found definition's source out of its file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "symbol/extract.h"

namespace kelvra {

// The definition's lines joined with "\n": for Python the indented block
// without trailing blank lines, for the brace languages through the brace
// that closes the body, else the definition line and up to 79 lines after
// it. The file is re-read and must still lie inside `root` with every link
// followed. None when it cannot be read as UTF-8, is no source file or the
// line is 0 or past its end.
std::optional<std::string> cut_definition_body(const std::filesystem::path& root, const SymbolRecord& record);

// The same cut over text already in hand.
std::optional<std::string> cut_definition_from_text(SymbolLanguage lang, std::string_view text,
                                                    std::uint64_t line);

}  // namespace kelvra
