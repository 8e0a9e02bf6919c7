#pragma once
// The lexer interface and the table that picks one lexer per language.
//
// `tokenize` is pure: it sees only the text it is given (the renderer hands in
// one line at a time), keeps nothing between calls, and returns tokens ordered
// by start that never overlap. Every lexer but HTML tiles the text exactly.
#include <string_view>
#include <vector>

#include "core/lexer/language.h"
#include "core/lexer/token.h"

namespace kelvra {

class Lexer {
 public:
  virtual ~Lexer() = default;
  virtual std::vector<Token> tokenize(std::string_view text) const = 0;
};

// Plain text and images: one Text token over the whole text, none when empty.
class PlainLexer final : public Lexer {
 public:
  std::vector<Token> tokenize(std::string_view text) const override;
};

// The lexer of a language: C serves C/C++, Go and Java; JavaScript serves
// TypeScript too; plain text and images share the plain lexer. An id outside
// the table gets the plain lexer.
const Lexer& lexer_for(LanguageId id);

}  // namespace kelvra
