#pragma once
// CSS and its dialects (SCSS, Sass, Less, Stylus). The only lexer with state
// inside one call: it counts braces to know whether it stands in a rule block.
#include <span>
#include <string_view>

#include "core/lexer/lexer.h"

namespace kelvra {

class CssLexer final : public Lexer {
 public:
  std::vector<Token> tokenize(std::string_view text) const override;
};

std::span<const std::string_view> css_value_keywords();

}  // namespace kelvra
