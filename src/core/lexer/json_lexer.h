#pragma once
// JSON (also JSON with comments and JSON lines).
#include <string_view>

#include "core/lexer/lexer.h"

namespace kelvra {

class JsonLexer final : public Lexer {
 public:
  std::vector<Token> tokenize(std::string_view text) const override;
};

}  // namespace kelvra
