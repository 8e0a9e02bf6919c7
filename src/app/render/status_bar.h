#pragma once
// The texts the status bar shows, from the window's state.
#include <string>
#include <string_view>

#include "core/lexer/language.h"

namespace kelvra {

struct DocumentState;

// "Plain Text", "Rust", …; "Markdown 预览" for Markdown shown as its preview.
std::string_view status_language_name(LanguageId language, bool markdown_preview);

// "Ln {line + 1}, Col {characters before the caret + 1}".
std::string status_caret_text(const DocumentState& document);

}  // namespace kelvra
