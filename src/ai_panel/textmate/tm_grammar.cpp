/*
 * Cuts lines into scoped pieces by running TextMate rules over a stack of open frames. Grammar
 * wraps JSON nodes as Rule objects when they are first reached, and patterns_of flattens includes
 * into the ordered list a frame tries. LineState::tokenize takes the earliest match from its
 * position on: a plain rule emits pieces, a begin rule pushes a frame and an end match pops it.
 * The stack outlives the call, so lines must be fed in text order. Rules point into their
 * grammar's JSON and frames point to rules, so a Grammar must stay in place and outlive its
 * LineStates.
 */
#include "ai_panel/textmate/tm_grammar.h"

#include <algorithm>
#include <climits>
#include <unordered_set>

namespace kelvra::textmate {

namespace {

using Json = nlohmann::json;

std::string string_of(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::map<int, std::string> captures_of(const Json& j, const char* key) {
  std::map<int, std::string> out;
  auto it = j.find(key);
  if (it == j.end()) return out;
  auto add = [&](int index, const Json& c) {
    if (c.is_object()) out[index] = string_of(c, "name");
  };
  if (it->is_object()) {
    for (const auto& [k, v] : it->items()) {
      int index = 0;
      bool digits = !k.empty();
      for (char c : k) digits = digits && c >= '0' && c <= '9';
      // Keys over three digits are dropped, which keeps std::stoi within range. {"1": {"name":
      // "x"}} gives group 1 the name x; in the array form the position is the group number.
      if (!digits || k.size() > 3) continue;
      index = std::stoi(k);
      add(index, v);
    }
  } else if (it->is_array()) {
    for (std::size_t i = 0; i < it->size(); ++i) add(static_cast<int>(i), (*it)[i]);
  }
  return out;
}

bool has_backrefs(std::string_view p) {
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    if (p[i] != '\\') continue;
    if (p[i + 1] >= '0' && p[i + 1] <= '9') return true;
    // Steps over the escaped character, so an escaped backslash followed by 1 is not taken for a
    // reference to group 1.
    ++i;
  }
  return false;
}

std::string group_text(const RegexMatch& m, std::size_t index, std::string_view line) {
  if (index >= m.groups.size() || m.groups[index].first < 0) return {};
  const auto [a, b] = m.groups[index];
  return std::string(line.substr(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a)));
}

// An end pattern's \N replaced by the begin match's group N, escaped.
std::string substitute_backrefs(std::string_view pattern, const RegexMatch& m, std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\' && i + 1 < pattern.size()) {
      const char n = pattern[i + 1];
      if (n >= '0' && n <= '9') {
        for (char c : group_text(m, static_cast<std::size_t>(n - '0'), line)) {
          // Escaping makes the captured text match literally: with group 1 holding a.b, the end
          // pattern ^\1$ becomes ^a\.b$.
          if (std::string_view("\\|([{}]).?*+^$#-/ \t").find(c) != std::string_view::npos) out += '\\';
          out += c;
        }
      } else {
        out += pattern[i];
        out += n;
      }
      ++i;
      continue;
    }
    out += pattern[i];
  }
  return out;
}

// A scope name with "$N" or "${N:/downcase}" / "${N:/upcase}" filled in.
std::string substitute_name(std::string_view name, const RegexMatch& m, std::string_view line) {
  // With group 1 holding "a b", entity.$1 gives entity.a_b; the space has to go because
  // append_scopes would split there. A $ with no digits after it is copied as it stands.
  if (name.find('$') == std::string_view::npos) return std::string(name);
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '$' && i + 1 < name.size()) {
      std::size_t j = i + 1;
      bool braced = name[j] == '{';
      if (braced) ++j;
      std::size_t k = j;
      while (k < name.size() && name[k] >= '0' && name[k] <= '9') ++k;
      if (k > j) {
        std::string text = group_text(m, static_cast<std::size_t>(std::stoi(std::string(name.substr(j, k - j)))), line);
        if (braced) {
          std::size_t close = name.find('}', k);
          if (close == std::string_view::npos) close = name.size() - 1;
          const std::string_view op = name.substr(k, close - k);
          for (auto& c : text) {
            if (op == ":/downcase" && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (op == ":/upcase" && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
          }
          k = close + 1;
        }
        // A scope name never holds spaces or dots from the text itself.
        std::replace(text.begin(), text.end(), ' ', '_');
        out += text;
        i = k - 1;
        continue;
      }
    }
    out += name[i];
  }
  return out;
}

void append_scopes(std::vector<std::string>& scopes, std::string_view names) {
  std::size_t i = 0;
  while (i < names.size()) {
    while (i < names.size() && names[i] == ' ') ++i;
    std::size_t j = i;
    while (j < names.size() && names[j] != ' ') ++j;
    if (j > i) scopes.emplace_back(names.substr(i, j - i));
    i = j;
  }
}

std::size_t next_char(std::string_view s, std::size_t i) {
  ++i;
  while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  return i;
}

constexpr std::size_t kMaxDepth = 200;

}  // namespace

std::shared_ptr<const Regex> Rule::match_regex() const {
  // The flag, not the pointer, records that the work was done, so a null result is remembered as
  // well.
  if (!match_done_) {
    match_done_ = true;
    if (!match_source.empty()) match_ = Regex::compile(match_source);
  }
  return match_;
}

std::shared_ptr<const Regex> Rule::end_regex() const {
  if (!end_done_) {
    end_done_ = true;
    // A pattern with back-references depends on the text its begin matched, so tokenize compiles
    // it anew for each frame instead.
    if (!end_source.empty() && !end_has_backrefs) end_ = Regex::compile(end_source);
  }
  return end_;
}

Grammar::Grammar(Json root, GrammarLookup lookup) : json_(std::move(root)), lookup_(std::move(lookup)) {
  scope_ = string_of(json_, "scopeName");
  // rules_ is a deque because it grows while by_source_, resolved_ and open frames hold pointers
  // to earlier rules; adding at the end does not move them.
  rules_.emplace_back();
  Rule& r = rules_.back();
  r.kind = Rule::Kind::Container;
  r.grammar = this;
  r.source = &json_;
  root_ = &r;
}

const Rule* Grammar::rule_for(const Json& j) {
  // The node's address is the key, which holds because json_ is not changed after construction.
  // One Rule per node also lets collect_one spot duplicates by pointer.
  if (auto it = by_source_.find(&j); it != by_source_.end()) return it->second;
  rules_.emplace_back();
  Rule& r = rules_.back();
  r.grammar = this;
  r.source = &j;
  r.name = string_of(j, "name");
  r.content_name = string_of(j, "contentName");
  if (j.contains("match")) {
    r.kind = Rule::Kind::Match;
    r.match_source = string_of(j, "match");
    r.captures = captures_of(j, "captures");
  } else if (j.contains("begin") && (j.contains("end") || j.contains("while"))) {
    // When both keys are present, end wins. A node with begin but neither of them stays a
    // Container, as does one with patterns alone.
    const bool is_while = !j.contains("end");
    r.kind = is_while ? Rule::Kind::BeginWhile : Rule::Kind::BeginEnd;
    r.match_source = string_of(j, "begin");
    r.end_source = string_of(j, is_while ? "while" : "end");
    const auto both = captures_of(j, "captures");
    r.begin_captures = j.contains("beginCaptures") ? captures_of(j, "beginCaptures") : both;
    const char* end_key = is_while ? "whileCaptures" : "endCaptures";
    r.end_captures = j.contains(end_key) ? captures_of(j, end_key) : both;
    auto last = j.find("applyEndPatternLast");
    r.apply_end_last = last != j.end() && ((last->is_boolean() && last->get<bool>()) ||
                                           (last->is_number_integer() && last->get<int>() != 0));
    r.end_has_backrefs = has_backrefs(r.end_source);
  }
  by_source_[&j] = &r;
  return &r;
}

void Grammar::collect(const Json& patterns, Grammar* base, std::vector<const Rule*>& out,
                      std::vector<const Json*>& visiting) {
  if (!patterns.is_array()) return;
  for (const auto& item : patterns) collect_one(item, base, out, visiting);
}

void Grammar::collect_one(const Json& item, Grammar* base, std::vector<const Rule*>& out,
                          std::vector<const Json*>& visiting) {
  if (!item.is_object()) return;
  // An item already on the current path is not entered again, otherwise a $self among the
  // top-level patterns would expand without end.
  if (std::find(visiting.begin(), visiting.end(), &item) != visiting.end()) return;
  auto include = item.find("include");
  if (include != item.end() && include->is_string()) {
    const std::string inc = *include;
    visiting.push_back(&item);
    // $self is the grammar that holds this item and $base the one being highlighted: when A
    // includes B, a $self inside B means B and a $base means A.
    if (inc == "$self") {
      if (auto p = json_.find("patterns"); p != json_.end()) collect(*p, base, out, visiting);
    } else if (inc == "$base") {
      if (auto p = base->json_.find("patterns"); p != base->json_.end()) base->collect(*p, base, out, visiting);
    } else {
      // #x names an entry of this grammar's repository, a bare scope the whole of another grammar,
      // and scope#x one entry of it. An unknown scope adds nothing.
      const auto hash = inc.find('#');
      Grammar* target = this;
      if (hash != 0) target = lookup_ ? lookup_(inc.substr(0, hash)) : nullptr;
      if (target) {
        if (hash == std::string::npos) {
          if (auto p = target->json_.find("patterns"); p != target->json_.end()) target->collect(*p, base, out, visiting);
        } else if (auto repo = target->json_.find("repository"); repo != target->json_.end() && repo->is_object()) {
          if (auto entry = repo->find(inc.substr(hash + 1)); entry != repo->end())
            target->collect_one(*entry, base, out, visiting);
        }
      }
    }
    visiting.pop_back();
    return;
  }
  const Rule* r = rule_for(item);
  if (r->kind != Rule::Kind::Container) {
    // The first occurrence keeps its place, because tokenize gives a tie to the earlier rule. A
    // begin rule's own patterns are not opened here; patterns_of resolves them once a frame for it
    // is on top.
    if (std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
    return;
  }
  visiting.push_back(&item);
  if (auto p = item.find("patterns"); p != item.end()) collect(*p, base, out, visiting);
  visiting.pop_back();
}

const std::vector<const Rule*>& Grammar::patterns_of(const Rule* rule, Grammar* base) {
  // The base is part of the key since $base can make the same rule's list differ between
  // highlighted grammars. std::map keeps the returned reference valid as entries are added.
  auto key = std::pair{rule, base};
  if (auto it = resolved_.find(key); it != resolved_.end()) return it->second;
  std::vector<const Rule*> out;
  std::vector<const Json*> visiting{rule->source};
  if (auto p = rule->source->find("patterns"); p != rule->source->end()) collect(*p, base, out, visiting);
  return resolved_.emplace(key, std::move(out)).first->second;
}

LineState::LineState(Grammar& grammar) : grammar_(grammar) {
  std::vector<std::string> base;
  if (!grammar.scope_name().empty()) base.push_back(grammar.scope_name());
  // The root frame has no end pattern and the while check starts at index 1, so it is never popped
  // and stack_ is never empty.
  stack_.push_back(Frame{grammar.root(), base, base, nullptr});
}

std::vector<Piece> LineState::tokenize(std::string_view line) {
  std::vector<Piece> pieces;
  auto emit = [&](std::size_t a, std::size_t b, const std::vector<std::string>& scopes) {
    if (b > a) pieces.push_back(Piece{a, b, scopes});
  };
  // Groups with scope names split the match into nested pieces.
  auto emit_match = [&](const RegexMatch& m, const std::map<int, std::string>& caps,
                        const std::vector<std::string>& base) {
    const auto ms = static_cast<std::size_t>(m.start()), me = static_cast<std::size_t>(m.end());
    if (caps.empty()) return emit(ms, me, base);
    // With a match over 0 to 10 and a named group over 2 to 5, the cuts 0, 2, 5 and 10 give three
    // pieces, the middle one with the extra scope.
    std::vector<std::size_t> cuts{ms, me};
    for (const auto& [i, n] : caps) {
      if (n.empty() || static_cast<std::size_t>(i) >= m.groups.size() || m.groups[i].first < 0) continue;
      // A group inside a look-ahead can reach past the match, so its ends are clamped to it.
      cuts.push_back(std::clamp(static_cast<std::size_t>(m.groups[i].first), ms, me));
      cuts.push_back(std::clamp(static_cast<std::size_t>(m.groups[i].second), ms, me));
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
      const std::size_t a = cuts[c], b = cuts[c + 1];
      std::vector<std::string> scopes = base;
      // Ascending group numbers put an enclosing group's scope before those nested in it.
      for (const auto& [i, n] : caps) {
        if (n.empty() || static_cast<std::size_t>(i) >= m.groups.size()) continue;
        const auto [gs, ge] = m.groups[i];
        if (gs >= 0 && static_cast<std::size_t>(gs) <= a && b <= static_cast<std::size_t>(ge))
          append_scopes(scopes, substitute_name(n, m, line));
      }
      emit(a, b, scopes);
    }
  };

  std::size_t pos = 0;
  // Open "while" frames survive a new line only while their pattern matches at its start.
  for (std::size_t i = 1; i < stack_.size(); ++i) {
    Frame& f = stack_[i];
    if (f.rule->kind != Rule::Kind::BeginWhile) continue;
    RegexMatch m;
    // The pattern must match right where the previous while frame's match ended. A failure closes
    // this frame and those above it, even if theirs would match.
    if (f.end && f.end->search(line, pos, m) && static_cast<std::size_t>(m.start()) == pos) {
      emit_match(m, f.rule->end_captures, f.outer);
      pos = static_cast<std::size_t>(m.end());
    } else {
      stack_.resize(i);
      break;
    }
  }

  // Per line: a pattern that found nothing from an earlier start finds
  // nothing later either, and a match still ahead stays the first one.
  struct Cached {
    std::size_t from;
    bool found;
    RegexMatch m;
  };
  std::unordered_map<const Regex*, Cached> cache;
  auto find = [&](const Regex& re, std::size_t from, RegexMatch& m) {
    if (!re.anchored()) {
      // A match found at 20 when searched from 3 serves any start from 3 to 20; from 21 the search
      // runs again.
      if (auto it = cache.find(&re); it != cache.end() && it->second.from <= from &&
                                     (!it->second.found || static_cast<std::size_t>(it->second.m.start()) >= from)) {
        if (it->second.found) m = it->second.m;
        return it->second.found;
      }
    }
    const bool ok = re.search(line, from, m);
    if (!re.anchored()) cache[&re] = Cached{from, ok, ok ? m : RegexMatch{}};
    return ok;
  };

  std::size_t last_pos = std::string_view::npos;
  int stalls = 0;
  while (pos < line.size()) {
    // A begin or end may match without consuming anything, so pos can repeat; the 17th repeat at
    // one position forces a step, so the loop ends.
    if (pos == last_pos) {
      // Pushes and pops that never move on: give the next character to the frame and go on.
      if (++stalls > 16) {
        const std::size_t next = next_char(line, pos);
        emit(pos, next, stack_.back().inner);
        pos = next;
        stalls = 0;
        continue;
      }
    } else {
      last_pos = pos;
      stalls = 0;
    }
    Frame& top = stack_.back();
    const Rule* best = nullptr;
    bool best_is_end = false;
    RegexMatch best_m;
    int best_start = INT_MAX;
    auto try_end = [&] {
      RegexMatch m;
      if (top.end && top.end->search(line, pos, m) && m.start() < best_start) {
        best_start = m.start();
        best_m = std::move(m);
        best_is_end = true;
        best = nullptr;
      }
    };
    if (!top.rule->apply_end_last) try_end();
    if (best_start != static_cast<int>(pos)) {
      for (const Rule* r : top.rule->grammar->patterns_of(top.rule, &grammar_)) {
        auto re = r->match_regex();
        RegexMatch m;
        // A strictly earlier start is needed to win: at an equal start the end beats the rules,
        // and the first rule beats later ones. With apply_end_last the end is tried after them, so
        // the rules win ties.
        if (!re || !find(*re, pos, m) || m.start() >= best_start) continue;
        best_start = m.start();
        best_m = std::move(m);
        best_is_end = false;
        best = r;
        if (best_start == static_cast<int>(pos)) break;
      }
    }
    if (top.rule->apply_end_last) try_end();
    if (best_start == INT_MAX) {
      emit(pos, line.size(), top.inner);
      break;
    }
    emit(pos, static_cast<std::size_t>(best_start), top.inner);
    const auto match_end = static_cast<std::size_t>(best_m.end());
    if (best_is_end) {
      // Moved out before the pop because top refers to this very element; the closing text takes
      // the outer scopes, without content_name.
      Frame done = std::move(stack_.back());
      stack_.pop_back();
      emit_match(best_m, done.rule->end_captures, done.outer);
      pos = match_end;
      continue;
    }
    if (best->kind == Rule::Kind::Match) {
      std::vector<std::string> scopes = top.inner;
      append_scopes(scopes, substitute_name(best->name, best_m, line));
      emit_match(best_m, best->captures, scopes);
      if (match_end == static_cast<std::size_t>(best_start)) {
        // An empty match (a look-ahead) holds nothing to colour; move on.
        const std::size_t next = next_char(line, pos);
        emit(pos, next, top.inner);
        pos = next;
      } else {
        pos = match_end;
      }
      continue;
    }
    // At the depth cap nothing is pushed; the rest of the line stays in the current frame's
    // scopes.
    if (stack_.size() >= kMaxDepth) {
      emit(static_cast<std::size_t>(best_start), line.size(), top.inner);
      break;
    }
    Frame f;
    f.rule = best;
    f.outer = top.inner;
    append_scopes(f.outer, substitute_name(best->name, best_m, line));
    // name covers begin, content and end; content_name is added for the content alone.
    f.inner = f.outer;
    append_scopes(f.inner, substitute_name(best->content_name, best_m, line));
    // A heredoc-like rule whose begin captured EOT thus gets an end that looks for that very word.
    f.end = best->end_has_backrefs ? Regex::compile(substitute_backrefs(best->end_source, best_m, line))
                                   : best->end_regex();
    emit_match(best_m, best->begin_captures, f.outer);
    stack_.push_back(std::move(f));
    pos = match_end;
  }
  return pieces;
}

}  // namespace kelvra::textmate
