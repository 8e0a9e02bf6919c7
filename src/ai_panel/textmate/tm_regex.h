#pragma once
// A compiled grammar pattern (Oniguruma, UTF-8). Positions are byte offsets
// into the line being scanned.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra::textmate {

struct RegexMatch {
  // Group 0 is the whole match; a group that took part in no match is (-1, -1).
  std::vector<std::pair<int, int>> groups;
  int start() const { return groups[0].first; }
  int end() const { return groups[0].second; }
};

class Regex {
 public:
  // None when the pattern does not compile (the rule using it never matches).
  static std::shared_ptr<const Regex> compile(std::string_view pattern);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The first match starting at or after `from`; \G anchors at `from`.
  bool search(std::string_view line, std::size_t from, RegexMatch& out) const;
  // A match that depends on where the search starts (\G) cannot be reused
  // for a later start.
  bool anchored() const { return anchored_; }

 private:
  Regex() = default;
  void* reg_ = nullptr;
  bool anchored_ = false;
};

}  // namespace kelvra::textmate
