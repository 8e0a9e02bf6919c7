#pragma once
// Colouring of fenced code blocks in replies: the fence's language word, the
// language it names (as itself first, then through the alias table) and the
// coloured, non-overlapping pieces of the block in UTF-16 units.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra {

struct CodeSpan {
  float r = 0, g = 0, b = 0, a = 1;
  std::uint32_t start = 0;  // UTF-16 units
  std::uint32_t len = 0;    // never 0
  bool bold = false;
  bool italic = false;
  bool operator==(const CodeSpan&) const = default;
};

struct HighlightedCode {
  std::string text;  // the block as given; the spans count its UTF-16 units
  std::vector<CodeSpan> spans;
};

// Lines longer than this stay plain so that no reply can stall a frame.
inline constexpr std::size_t kHighlightLineLimit = 4000;

std::optional<std::string> fence_language(std::string_view line);
// The language's canonical name for a word (itself, or through the alias
// table), none when no grammar knows it.
std::optional<std::string> find_code_language(std::string_view word);
HighlightedCode highlight_code_block(std::string_view code, std::optional<std::string_view> language);

}  // namespace kelvra
