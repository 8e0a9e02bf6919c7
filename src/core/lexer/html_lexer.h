#pragma once
// HTML and the markup and template languages coloured like it. The blanks
// between the parts of a tag get no token, so tokens do not tile the text.
#include <string_view>

#include "core/lexer/lexer.h"

namespace kelvra {

class HtmlLexer final : public Lexer {
 public:
  std::vector<Token> tokenize(std::string_view text) const override;
};

}  // namespace kelvra
