#pragma once
// Markdown. Rules apply wherever the scan stands, not only at a line's start;
// the detail byte carries the heading level and the emphasis marker count.
#include <string_view>

#include "core/lexer/lexer.h"

namespace kelvra {

class MarkdownLexer final : public Lexer {
 public:
  std::vector<Token> tokenize(std::string_view text) const override;
};

}  // namespace kelvra
