#pragma once
// Definitions found line by line with a few per-language rules, without
// parsing: what the agent's symbol look-up searches.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra {

enum class SymbolLanguage : std::uint8_t {
  Rust = 0,
  Python = 1,
  TypeScript = 2,
  JavaScript = 3,
  C = 4,
  Cpp = 5,
  Go = 6,
  Java = 7,
  None = 255,
};

enum class SymbolKind : std::uint8_t {
  Function = 0,
  Class = 1,
  Struct = 2,
  Enum = 3,
  Trait = 4,
  Interface = 5,
  Type = 6,
  Const = 7,
  Static = 8,
  Var = 9,
  Module = 10,
  Impl = 11,
};

struct SymbolRecord {
  std::string name;       // for a Rust impl block "impl " and the implemented type
  std::string path;       // relative to the workspace root, "/" separators; empty from the extractor
  std::string signature;  // the examined line, trimmed, at most 160 characters
  std::uint64_t line = 0;  // 1-based
  SymbolKind kind = SymbolKind::Function;

  bool operator==(const SymbolRecord&) const = default;
};

inline constexpr std::size_t kMaxSymbolsPerFile = 2000;
inline constexpr std::size_t kMaxSignatureChars = 160;

// "function", "class", ... as the look-up answer prints them.
std::string_view symbol_kind_name(SymbolKind kind);
// Functions 0; classes, structs, enums, traits 1; interfaces, types, impls 2;
// consts, statics 3; vars, modules 4.
int symbol_kind_rank(SymbolKind kind);

// By the text after the last "." (the whole text without one), exact and
// case-sensitive.
SymbolLanguage language_for_path(std::string_view path);

// The definitions of one file in line order, at most 2000, each with an
// empty path; none when the path names no source language.
std::vector<SymbolRecord> extract_file_symbols(std::string_view path, std::string_view text);

}  // namespace kelvra
