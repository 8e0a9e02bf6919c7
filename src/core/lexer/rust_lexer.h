/*
 * Exposes Rust tokenizing through the Lexer interface, and the keyword and type-name lists as
 * spans.
 */
#pragma once
// Rust.
#include <span>
#include <string_view>

#include "core/lexer/lexer.h"

namespace kelvra {

class RustLexer final : public Lexer {
 public:
  std::vector<Token> tokenize(std::string_view text) const override;
};

std::span<const std::string_view> rust_keywords();
std::span<const std::string_view> rust_type_names();

}  // namespace kelvra
