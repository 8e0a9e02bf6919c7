#pragma once
// The grammar set and the theme set the chat panel colours code with: read
// from the folder the installer fills (grammars/index.json, grammars/*.json,
// themes/*.json). Grammars load on first use; everything stays until exit.
// Callers hold lock() while they use a grammar.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_panel/textmate/tm_grammar.h"
#include "ai_panel/textmate/tm_theme.h"

namespace kelvra::textmate {

class Registry {
 public:
  explicit Registry(std::filesystem::path dir);
  // The process-wide set, from the first folder that holds an index: beside
  // the program (../textmate or textmate), else the build tree's.
  static Registry& shared();

  std::mutex& lock() { return lock_; }
  // A grammar whose file types or aliases, else whose name, equal the word
  // (ASCII case ignored): its name.
  std::optional<std::string> find_by_token(std::string_view word) const;
  Grammar* grammar_named(const std::string& name);
  Grammar* grammar_for_scope(const std::string& scope);
  // "InspiredGitHub", else "Solarized (dark)", else the first by name; none
  // when the folder holds no readable theme.
  const Theme* theme();

 private:
  struct Entry {
    std::string file, name, scope;
    std::vector<std::string> tokens;  // file types and aliases
    std::unique_ptr<Grammar> grammar;
    bool tried = false;
  };
  Grammar* load(Entry& e);

  std::filesystem::path dir_;
  std::vector<Entry> entries_;
  std::mutex lock_;
  bool themes_loaded_ = false;
  std::optional<Theme> theme_;
};

}  // namespace kelvra::textmate
