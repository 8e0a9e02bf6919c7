#pragma once
// C and C++ (also Objective-C), Go and Java: one vocabulary for all of them.
#include <span>
#include <string_view>

#include "core/lexer/lexer.h"

namespace kelvra {

class CLexer final : public Lexer {
 public:
  std::vector<Token> tokenize(std::string_view text) const override;
};

std::span<const std::string_view> c_keywords();

}  // namespace kelvra
