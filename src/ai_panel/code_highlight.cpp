#include "ai_panel/code_highlight.h"

#include <array>
#include <utility>

#include "base/text.h"
#include "core/lexer/language.h"
#include "core/lexer/lexer.h"
#include "core/unicode_text.h"

namespace kelvra {

namespace {

struct Grammar {
  std::string_view name;
  LanguageId id;
};

// The grammars by name; file extensions come from the editor's own table.
constexpr Grammar kGrammars[] = {
    {"c", LanguageId::C},          {"cpp", LanguageId::C},           {"objective-c", LanguageId::C},
    {"rust", LanguageId::Rust},    {"python", LanguageId::Python},   {"javascript", LanguageId::JavaScript},
    {"typescript", LanguageId::TypeScript}, {"go", LanguageId::Go},  {"java", LanguageId::Java},
    {"json", LanguageId::Json},    {"markdown", LanguageId::Markdown}, {"toml", LanguageId::Toml},
    {"ini", LanguageId::Toml},     {"html", LanguageId::Html},       {"xml", LanguageId::Html},
    {"vue", LanguageId::Html},     {"css", LanguageId::Css},         {"scss", LanguageId::Css},
    {"less", LanguageId::Css},
};

constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
    {"h", "c"},          {"rs", "rust"},         {"py", "python"},     {"js", "javascript"},
    {"ts", "typescript"}, {"cc", "cpp"},         {"sh", "bash"},       {"md", "markdown"},
    {"tsx", "typescript"}, {"jsx", "javascript"}, {"c++", "cpp"},      {"cxx", "cpp"},
    {"hpp", "cpp"},      {"zsh", "bash"},        {"yml", "yaml"},      {"makefile", "make"},
    {"dockerfile", "docker"}, {"cmakelists", "cmake"},
};

const Grammar* lookup(std::string_view word) {
  const std::string lower = ascii_to_lower(word);
  for (const auto& g : kGrammars)
    if (g.name == lower) return &g;
  if (lower.empty() || lower.find_first_of("./\\") != std::string::npos) return nullptr;
  const LanguageId by_ext = language_from_path("x." + lower);
  for (const auto& g : kGrammars)
    if (g.id == by_ext) return &g;
  return nullptr;
}

const Grammar* resolve(std::string_view word) {
  if (const Grammar* g = lookup(word)) return g;
  for (const auto& [from, to] : kAliases)
    if (from == word) return lookup(to);
  return nullptr;
}

struct Style {
  std::uint32_t rgb;
  bool bold = false, italic = false;
};

// A light theme for the pale code card; text without a colour of its own
// keeps the caller's ink.
std::optional<Style> style_of(TokenKind k) {
  switch (k) {
    case TokenKind::Keyword: return Style{0xA71D5D, true};
    case TokenKind::String:
    case TokenKind::Char:
    case TokenKind::TemplateString: return Style{0x183691};
    case TokenKind::Number: return Style{0x0086B3};
    case TokenKind::LineComment:
    case TokenKind::BlockComment:
    case TokenKind::DocComment: return Style{0x969896, false, true};
    case TokenKind::Directive:
    case TokenKind::Macro:
    case TokenKind::Attribute: return Style{0xA71D5D};
    case TokenKind::Type: return Style{0x0086B3, true};
    case TokenKind::Function: return Style{0x795DA3, true};
    case TokenKind::Lifetime: return Style{0xA71D5D, false, true};
    case TokenKind::Regex: return Style{0x183691};
    case TokenKind::Heading: return Style{0x1D3E81, true};
    case TokenKind::Link: return Style{0x4183C4};
    case TokenKind::Code: return Style{0x183691};
    case TokenKind::Emphasis: return Style{0x333333, false, true};
    case TokenKind::Key: return Style{0x0086B3};
    case TokenKind::TableHeader: return Style{0x333333, true};
    default: return std::nullopt;
  }
}

// Byte ranges of lines too long to colour.
std::vector<std::pair<std::size_t, std::size_t>> long_lines(std::string_view code) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t pos = 0;
  while (pos < code.size()) {
    std::size_t nl = code.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? code.size() : nl;
    if (end - pos > kHighlightLineLimit) out.emplace_back(pos, end);
    pos = end + 1;
  }
  return out;
}

}  // namespace

std::optional<std::string> fence_language(std::string_view line) {
  line = trim_white_space(line);
  if (line.size() <= 2 || !line.starts_with("```")) return std::nullopt;
  std::string_view rest = trim_white_space(line.substr(3));
  std::size_t cut = rest.find(':');
  if (cut == std::string_view::npos) {
    cut = rest.size();
    for (std::size_t i = 0; i < rest.size();) {
      std::size_t len = 0;
      if (is_unicode_white_space(decode_char_at(rest, i, len))) {
        cut = i;
        break;
      }
      i += len;
    }
  }
  const std::string_view word = trim_white_space(rest.substr(0, cut));
  if (word.empty()) return std::nullopt;
  return unicode_to_lower(word);
}

std::optional<std::string> find_code_language(std::string_view word) {
  const Grammar* g = resolve(word);
  if (!g) return std::nullopt;
  return std::string(g->name);
}

HighlightedCode highlight_code_block(std::string_view code, std::optional<std::string_view> language) {
  HighlightedCode out;
  out.text = utf8_lossy(code);
  if (!language) return out;
  const Grammar* grammar = resolve(*language);
  if (!grammar) return out;
  const std::string_view text = out.text;
  const auto skip = long_lines(text);
  std::size_t skip_at = 0;
  // UTF-16 positions are counted forward as the tokens come, in one pass.
  std::size_t byte = 0, unit = 0;
  auto units_to = [&](std::size_t target) {
    unit += utf8_to_utf16_index(text.substr(byte, target - byte), target - byte);
    byte = target;
    return unit;
  };
  for (const Token& t : lexer_for(grammar->id).tokenize(text)) {
    const auto style = style_of(t.kind);
    if (!style) continue;
    while (skip_at < skip.size() && skip[skip_at].second <= t.start) ++skip_at;
    if (skip_at < skip.size() && skip[skip_at].first < t.end()) continue;
    const std::size_t s16 = units_to(t.start);
    const std::size_t e16 = units_to(t.end());
    if (e16 == s16) continue;
    CodeSpan span;
    span.r = static_cast<float>((style->rgb >> 16) & 0xFF) / 255.0f;
    span.g = static_cast<float>((style->rgb >> 8) & 0xFF) / 255.0f;
    span.b = static_cast<float>(style->rgb & 0xFF) / 255.0f;
    span.start = static_cast<std::uint32_t>(s16);
    span.len = static_cast<std::uint32_t>(e16 - s16);
    span.bold = style->bold;
    span.italic = style->italic;
    out.spans.push_back(span);
  }
  return out;
}

}  // namespace kelvra
