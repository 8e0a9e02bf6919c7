/*
 * Holds one shared instance of each lexer and maps a language to it through a table, so callers
 * get a reference that they do not own. The plain lexer also lives here.
 */
#include "core/lexer/lexer.h"

#include <array>

#include "core/lexer/c_lexer.h"
#include "core/lexer/css_lexer.h"
#include "core/lexer/html_lexer.h"
#include "core/lexer/js_lexer.h"
#include "core/lexer/json_lexer.h"
#include "core/lexer/lexer_scan.h"
#include "core/lexer/markdown_lexer.h"
#include "core/lexer/python_lexer.h"
#include "core/lexer/rust_lexer.h"
#include "core/lexer/toml_lexer.h"

namespace kelvra {

std::vector<Token> PlainLexer::tokenize(std::string_view text) const {
  text = lex::lexable_part(text);
  std::vector<Token> tokens;
  // The cut made by lexable_part keeps the size within 32 bits, so the cast loses nothing.
  if (!text.empty()) {
    tokens.push_back(Token{0, static_cast<std::uint32_t>(text.size()), 0, TokenKind::Text});
  }
  return tokens;
}

namespace {

const CLexer kC;
const RustLexer kRust;
const PythonLexer kPython;
const JsLexer kJs;
const JsonLexer kJson;
const MarkdownLexer kMarkdown;
const TomlLexer kToml;
const HtmlLexer kHtml;
const CssLexer kCss;
const PlainLexer kPlain;

// Indexed by LanguageId.
const std::array<const Lexer*, kLanguageCount> kLexerTable = {
    &kC, &kRust, &kPython, &kJs, &kJs, &kC, &kC, &kJson, &kMarkdown, &kToml, &kHtml, &kCss,
    &kPlain, &kPlain,
};

}  // namespace

// The table position is the enum value, so a new LanguageId needs its entry at the same index and
// a larger kLanguageCount.
const Lexer& lexer_for(LanguageId id) {
  const auto i = static_cast<std::size_t>(id);
  return i < kLexerTable.size() ? *kLexerTable[i] : kPlain;
}

}  // namespace kelvra
