#pragma once
// TOML and other configuration files (ini, conf, cfg).
#include <string_view>

#include "core/lexer/lexer.h"

namespace kelvra {

class TomlLexer final : public Lexer {
 public:
  std::vector<Token> tokenize(std::string_view text) const override;
};

}  // namespace kelvra
