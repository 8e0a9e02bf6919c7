#pragma once
// The language of a document and how a file path picks it.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelvra {

enum class LanguageId : std::uint8_t {
  C = 0,  // also C++ and Objective-C
  Rust = 1,
  Python = 2,
  JavaScript = 3,
  TypeScript = 4,
  Go = 5,
  Java = 6,
  Json = 7,
  Markdown = 8,
  Toml = 9,  // and other configuration files
  Html = 10,  // and other markup and template languages
  Css = 11,  // and its dialects
  PlainText = 12,
  Image = 13,
};

inline constexpr std::size_t kLanguageCount = 14;

// By the extension of the path's last component, compared after full Unicode
// lower-casing. Slash and backslash both separate components, and drive, UNC
// and device prefixes are understood. Anything unknown is PlainText.
LanguageId language_from_path(std::string_view path);

}  // namespace kelvra
