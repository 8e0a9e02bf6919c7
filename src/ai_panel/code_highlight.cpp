/*
 * Finds the language named on a code fence and turns a block of code into coloured spans. The word
 * is resolved against the shared TextMate registry, then the block is tokenized line by line and
 * each piece's scopes are looked up in the theme. Registry access happens under its lock. When the
 * language, grammar or theme is not found, the text comes back without spans and can still be
 * shown plain.
 */
#include "ai_panel/code_highlight.h"

#include <map>
#include <mutex>
#include <utility>

#include "base/text.h"
#include "ai_panel/textmate/tm_registry.h"
#include "core/unicode_text.h"

namespace kelvra {

namespace {

constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
    {"h", "c"},          {"rs", "rust"},         {"py", "python"},     {"js", "javascript"},
    {"ts", "typescript"}, {"cc", "cpp"},         {"sh", "bash"},       {"md", "markdown"},
    {"tsx", "typescript"}, {"jsx", "javascript"}, {"c++", "cpp"},      {"cxx", "cpp"},
    {"hpp", "cpp"},      {"zsh", "bash"},        {"yml", "yaml"},      {"makefile", "make"},
    {"dockerfile", "docker"}, {"cmakelists", "cmake"},
};

// The word as itself, then through the alias table. Caller holds the registry's lock.
std::optional<std::string> resolve(textmate::Registry& reg, std::string_view word) {
  if (auto name = reg.find_by_token(word)) return name;
  for (const auto& [from, to] : kAliases)
    if (from == word) return reg.find_by_token(to);
  return std::nullopt;
}

// The colour is packed with red in the top byte and alpha in the lowest: 0xFF8000FF becomes 1.0,
// about 0.5, 0.0 and 1.0.
CodeSpan span_of(const textmate::Style& st, std::size_t start, std::size_t len) {
  CodeSpan span;
  span.r = static_cast<float>(st.rgba >> 24 & 0xFF) / 255.0f;
  span.g = static_cast<float>(st.rgba >> 16 & 0xFF) / 255.0f;
  span.b = static_cast<float>(st.rgba >> 8 & 0xFF) / 255.0f;
  span.a = static_cast<float>(st.rgba & 0xFF) / 255.0f;
  span.start = static_cast<std::uint32_t>(start);
  span.len = static_cast<std::uint32_t>(len);
  span.bold = st.bold;
  span.italic = st.italic;
  return span;
}

}  // namespace

std::optional<std::string> fence_language(std::string_view line) {
  line = trim_white_space(line);
  if (line.size() <= 2 || !line.starts_with("```")) return std::nullopt;
  std::string_view rest = trim_white_space(line.substr(3));
  // A colon ends the word, so "```Rust:src/main.rs" gives "rust". Without one the word ends at the
  // first white space, decoded character by character because Unicode white space can take several
  // bytes.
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
  auto& reg = textmate::Registry::shared();
  std::lock_guard g(reg.lock());
  return resolve(reg, word);
}

HighlightedCode highlight_code_block(std::string_view code, std::optional<std::string_view> language) {
  HighlightedCode out;
  // Offsets below count this repaired text, not the caller's bytes, since the repair can change
  // lengths.
  out.text = utf8_lossy(code);
  if (!language) return out;
  auto& reg = textmate::Registry::shared();
  std::lock_guard g(reg.lock());
  const auto name = resolve(reg, *language);
  textmate::Grammar* grammar = name ? reg.grammar_named(*name) : nullptr;
  if (!grammar) return out;
  const textmate::Theme* theme = reg.theme();
  if (!theme) return out;

  const std::string_view text = out.text;
  // Lives across lines so that a construct opened on one line, such as a block comment, still
  // colours the next.
  textmate::LineState state(*grammar);
  // Caches the style for each list of scopes, as the same lists recur throughout a block.
  std::map<std::vector<std::string>, textmate::Style> styles;
  std::size_t unit = 0;  // UTF-16 units before the current line
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    const std::string_view line = text.substr(pos, end - pos);
    // Bytes and units differ: "é😀" and a line feed are 7 bytes but 4 units (1 + 2 + 1).
    const std::size_t line_units = utf8_to_utf16_index(line, line.size());
    if (line.size() <= kHighlightLineLimit) {
      // Units are counted forward piece by piece, in one pass over the line.
      std::size_t byte = 0, u = unit;
      for (const auto& piece : state.tokenize(line)) {
        u += utf8_to_utf16_index(line.substr(byte, piece.start - byte), piece.start - byte);
        const std::size_t len = utf8_to_utf16_index(line.substr(piece.start, piece.end - piece.start), piece.end - piece.start);
        byte = piece.end;
        if (len == 0) continue;
        auto it = styles.find(piece.scopes);
        if (it == styles.end()) it = styles.emplace(piece.scopes, theme->style_for(piece.scopes)).first;
        CodeSpan span = span_of(it->second, u, len);
        u += len;
        // Neighbours of one style make one span.
        if (!out.spans.empty()) {
          CodeSpan& last = out.spans.back();
          if (last.start + last.len == span.start && last.r == span.r && last.g == span.g && last.b == span.b &&
              last.a == span.a && last.bold == span.bold && last.italic == span.italic) {
            last.len += span.len;
            continue;
          }
        }
        out.spans.push_back(span);
      }
    }
    // Advanced for overlong lines too, or the spans after one would be shifted.
    unit += line_units;
    pos = end;
  }
  return out;
}

}  // namespace kelvra
