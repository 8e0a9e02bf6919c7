/*
 * Turns theme JSON into a list of rules and computes the style for a stack of scopes. Parsing
 * splits each scope list into selectors, and style_for scores every rule with fit, then keeps the
 * best colour and the best font separately. The score is compared left to right: depth of the
 * match, specificity, selector length, rule position. Rules therefore have to stay in file order.
 */
#include "ai_panel/textmate/tm_theme.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <tuple>

namespace kelvra::textmate {

namespace {

using Json = nlohmann::json;

// Splits on spaces and tabs. Runs of them, and blanks at either end, produce no empty words.
std::vector<std::string> split_words(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// One comma alternative; an exclusion (" - scope") is left out, which only
// ever widens where the rule applies.
std::vector<std::string> parse_selector(std::string_view text) {
  if (auto minus = text.find(" -"); minus != std::string_view::npos) text = text.substr(0, minus);
  return split_words(text);
}

// Adds one selector per comma piece and drops empty ones, since fit reads sel.back(). The <= lets
// the last piece through: for "source.c, string" (16 characters) the pieces start at 0 and 9, then
// start becomes 17 and the loop ends.
void add_selectors(std::vector<std::vector<std::string>>& out, std::string_view list) {
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    auto sel = parse_selector(list.substr(start, comma - start));
    if (!sel.empty()) out.push_back(std::move(sel));
    start = comma + 1;
  }
}

// Matches whole dotted components: "string" fits "string" and "string.quoted" but not "strings".
// starts_with comes first, so the index into scope is in range when it is read.
bool scope_matches(std::string_view scope, std::string_view selector) {
  return scope.starts_with(selector) && (scope.size() == selector.size() || scope[selector.size()] == '.');
}

// Counts components, not dots: "string.quoted" gives 2.
std::size_t dots(std::string_view s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '.')) + 1; }

// How well a selector fits the scopes: the depth of the scope its last
// component matched, then that component's specificity, then its length.
// None when it does not fit.
std::optional<std::tuple<std::size_t, std::size_t, std::size_t>> fit(const std::vector<std::string>& sel,
                                                                     const std::vector<std::string>& scopes) {
  // Tries the innermost scope first, so the first success is the deepest. For {"source",
  // "string.quoted"} on {"source.c", "string.quoted.double"}, j is 1, "source" is found at 0, and
  // the score is (2, 2, 2).
  for (std::size_t j = scopes.size(); j-- > 0;) {
    if (!scope_matches(scopes[j], sel.back())) continue;
    // The earlier components must match earlier scopes, in order.
    std::size_t k = sel.size() - 1, at = j;
    bool ok = true;
    // Each earlier component takes the nearest outer scope that matches, which leaves the most
    // scopes for those still to place, so no backtracking is needed. `at` carries on from the last
    // match and so keeps the order.
    while (k-- > 0) {
      bool found = false;
      while (at-- > 0)
        if (scope_matches(scopes[at], sel[k])) {
          found = true;
          break;
        }
      if (!found) {
        ok = false;
        break;
      }
    }
    if (ok) return std::tuple{j + 1, dots(sel.back()), sel.size()};
  }
  return std::nullopt;
}

}  // namespace

// The digits are collected first and the length is checked afterwards. Digits beyond eight shift
// out of the unsigned value harmlessly, as the switch rejects that length.
std::optional<std::uint32_t> parse_hex_colour(std::string_view t) {
  if (t.empty() || t[0] != '#') return std::nullopt;
  t.remove_prefix(1);
  std::uint32_t v = 0;
  for (char c : t) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  switch (t.size()) {
    case 3: {
      std::uint32_t r = v >> 8 & 0xF, g = v >> 4 & 0xF, b = v & 0xF;
      // Multiplying by 17 doubles a hex digit: "#f80" gives 15, 8 and 0, then FF, 88 and 00, so
      // the result is 0xFF8800FF.
      return (r * 17) << 24 | (g * 17) << 16 | (b * 17) << 8 | 0xFF;
    }
    case 6: return v << 8 | 0xFF;
    case 8: return v;
    default: return std::nullopt;
  }
}

// Fails only when the text is not a JSON object. Missing or mistyped parts are passed over, so a
// theme without tokenColors is valid and gives its default style everywhere.
Result<Theme> Theme::parse(std::string_view text) {
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fail("主题文件不是有效的 JSON");
  Theme t;
  if (auto n = j.find("displayName"); n != j.end() && n->is_string()) t.name_ = *n;
  else if (auto m = j.find("name"); m != j.end() && m->is_string()) t.name_ = *m;
  if (auto c = j.find("colors"); c != j.end() && c->is_object())
    if (auto fg = c->find("editor.foreground"); fg != c->end() && fg->is_string())
      if (auto v = parse_hex_colour(fg->get<std::string>())) t.default_.rgba = *v;
  auto tc = j.find("tokenColors");
  if (tc == j.end() || !tc->is_array()) return t;
  for (const auto& entry : *tc) {
    if (!entry.is_object()) continue;
    auto settings = entry.find("settings");
    if (settings == entry.end() || !settings->is_object()) continue;
    Rule r;
    if (auto fg = settings->find("foreground"); fg != settings->end() && fg->is_string())
      r.rgba = parse_hex_colour(fg->get<std::string>());
    if (auto fs = settings->find("fontStyle"); fs != settings->end() && fs->is_string()) {
      const auto words = split_words(fs->get<std::string>());
      bool bold = false, italic = false;
      for (const auto& w : words) {
        bold = bold || w == "bold";
        italic = italic || w == "italic";
      }
      // Set even when neither word is present. Such a {false, false} still competes in style_for,
      // which lets a closer rule switch off bold or italic from an outer one.
      r.font = std::pair{bold, italic};
    }
    auto scope = entry.find("scope");
    // This runs after editor.foreground was read and so overrides it; among several such entries
    // the last with a valid colour wins. Their font style is not taken over.
    if (scope == entry.end()) {
      // Settings without a scope are the theme's defaults.
      if (r.rgba) t.default_.rgba = *r.rgba;
      continue;
    }
    if (scope->is_string()) add_selectors(r.selectors, scope->get<std::string>());
    else if (scope->is_array())
      for (const auto& s : *scope)
        if (s.is_string()) add_selectors(r.selectors, s.get<std::string>());
    // A bad colour leaves rgba unset, yet the rule is kept if it has a font. Rules that match
    // nothing or set nothing are dropped.
    if (!r.selectors.empty() && (r.rgba || r.font)) t.rules_.push_back(std::move(r));
  }
  return t;
}

Result<Theme> Theme::load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("无法读取主题文件: " + file.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return parse(ss.str());
}

// Starts from the default and lets colour and font be won by different rules, so a rule with only
// a font does not hide another's colour. For {"source.c", "string.quoted.c"}, "string.quoted"
// scores (2, 1 + 1, 1) and beats "source string" at (2, 1, 2), because specificity is compared
// before length.
Style Theme::style_for(const std::vector<std::string>& scopes) const {
  using Score = std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>;
  std::optional<Score> best_fg, best_font;
  Style out = default_;
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    const Rule& r = rules_[i];
    std::optional<Score> score;
    // A rule counts with its best selector, since a comma list can fit the same scopes in several
    // ways.
    for (const auto& sel : r.selectors)
      if (auto f = fit(sel, scopes)) {
        Score s{std::get<0>(*f), std::get<1>(*f), std::get<2>(*f), i};
        if (!score || s > *score) score = s;
      }
    if (!score) continue;
    // Later rules win ties: the rule index is the last key.
    if (r.rgba && (!best_fg || *score > *best_fg)) {
      best_fg = score;
      out.rgba = *r.rgba;
    }
    if (r.font && (!best_font || *score > *best_font)) {
      best_font = score;
      out.bold = r.font->first;
      out.italic = r.font->second;
    }
  }
  return out;
}

}  // namespace kelvra::textmate
