#pragma once
// JavaScript and TypeScript: one vocabulary for both.
#include <span>
#include <string_view>

#include "core/lexer/lexer.h"

namespace kelvra {

class JsLexer final : public Lexer {
 public:
  std::vector<Token> tokenize(std::string_view text) const override;
};

std::span<const std::string_view> js_keywords();
std::span<const std::string_view> js_type_names();

}  // namespace kelvra
