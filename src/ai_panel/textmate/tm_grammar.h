#pragma once
// Grammars in the TextMate JSON form and the line tokenizer over them. A
// grammar's rules are built on first use; patterns compile when a rule is
// first tried. Not thread-safe: the registry serialises callers.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ai_panel/textmate/tm_regex.h"

namespace kelvra::textmate {

class Grammar;
// Finds another grammar by scope name for cross-grammar includes; null when unknown.
using GrammarLookup = std::function<Grammar*(const std::string& scope)>;

struct Rule {
  enum class Kind { Match, BeginEnd, BeginWhile, Container };
  Kind kind = Kind::Container;
  Grammar* grammar = nullptr;
  const nlohmann::json* source = nullptr;
  std::string name, content_name;
  std::string match_source, end_source;  // match or begin; end or while
  std::map<int, std::string> captures, begin_captures, end_captures;
  bool apply_end_last = false;
  bool end_has_backrefs = false;

  std::shared_ptr<const Regex> match_regex() const;
  std::shared_ptr<const Regex> end_regex() const;  // only without back-references

 private:
  mutable bool match_done_ = false, end_done_ = false;
  mutable std::shared_ptr<const Regex> match_, end_;
};

class Grammar {
 public:
  Grammar(nlohmann::json root, GrammarLookup lookup);
  const std::string& scope_name() const { return scope_; }
  const Rule* root() const { return root_; }
  // The rules a frame of `rule` tries, includes resolved; `base` is the
  // grammar being highlighted ($base).
  const std::vector<const Rule*>& patterns_of(const Rule* rule, Grammar* base);

 private:
  const Rule* rule_for(const nlohmann::json& j);
  void collect(const nlohmann::json& patterns, Grammar* base, std::vector<const Rule*>& out,
               std::vector<const nlohmann::json*>& visiting);
  void collect_one(const nlohmann::json& item, Grammar* base, std::vector<const Rule*>& out,
                   std::vector<const nlohmann::json*>& visiting);

  nlohmann::json json_;
  GrammarLookup lookup_;
  std::string scope_;
  std::deque<Rule> rules_;
  std::unordered_map<const nlohmann::json*, const Rule*> by_source_;
  std::map<std::pair<const Rule*, Grammar*>, std::vector<const Rule*>> resolved_;
  const Rule* root_ = nullptr;
};

// One piece of a line: bytes [start, end) inside these scopes, outermost first.
struct Piece {
  std::size_t start = 0, end = 0;
  std::vector<std::string> scopes;
};

// The state carried from one line to the next.
class LineState {
 public:
  explicit LineState(Grammar& grammar);
  // Pieces of one line (its line feed included), in order, covering it.
  std::vector<Piece> tokenize(std::string_view line);

 private:
  struct Frame {
    const Rule* rule;
    std::vector<std::string> outer;   // scopes of the begin and end pieces
    std::vector<std::string> inner;   // scopes of the content
    std::shared_ptr<const Regex> end;
  };
  Grammar& grammar_;
  std::vector<Frame> stack_;
};

}  // namespace kelvra::textmate
