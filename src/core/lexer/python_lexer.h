/*
 * Declares the Python lexer behind the common Lexer interface, and gives access to the word lists
 * it matches against.
 */
#pragma once
// Python.
#include <span>
#include <string_view>

#include "core/lexer/lexer.h"

namespace kelvra {

class PythonLexer final : public Lexer {
 public:
  std::vector<Token> tokenize(std::string_view text) const override;
};

std::span<const std::string_view> python_keywords();
std::span<const std::string_view> python_builtin_names();

}  // namespace kelvra
