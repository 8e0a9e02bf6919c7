/*
 * Reads the grammar index once in the constructor, then parses grammars and picks a theme when
 * they are first asked for. A caller turns a word into a grammar name with find_by_token and
 * passes that name to grammar_named; a grammar reaches others by scope through a callback into the
 * same registry. None of these methods takes the mutex: the caller already holds it, and the
 * callback would deadlock if they did.
 */
#include "ai_panel/textmate/tm_registry.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/log.h"
#include "base/text.h"
#include "platform/os/user_dirs.h"

#ifndef KELVRA_TEXTMATE_DIR
#define KELVRA_TEXTMATE_DIR ""
#endif

namespace kelvra::textmate {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

std::optional<std::string> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Returns the first candidate that holds an index. With a program directory of /opt/k/bin the
// order is /opt/k/textmate, /opt/k/bin/textmate, then the build-time folder, so files installed
// beside the program win.
fs::path find_dir() {
  std::vector<fs::path> candidates;
  if (fs::path exe = platform::os::program_dir(); !exe.empty()) {
    candidates.push_back((exe / ".." / "textmate").lexically_normal());
    candidates.push_back(exe / "textmate");
  }
  if (*KELVRA_TEXTMATE_DIR) candidates.emplace_back(KELVRA_TEXTMATE_DIR);
  // The error_code overload keeps an unreadable candidate from throwing; it counts as not found
  // and the next one is tried.
  std::error_code ec;
  for (const auto& c : candidates)
    if (fs::is_regular_file(c / "grammars" / "index.json", ec)) return c;
  return {};
}

}  // namespace

// A missing or malformed index leaves entries_ empty, and every lookup then finds nothing.
// entries_ is not changed in size after this constructor, which keeps the Entry references passed
// to load() valid.
Registry::Registry(fs::path dir) : dir_(std::move(dir)) {
  const auto text = read_all(dir_ / "grammars" / "index.json");
  if (!text) {
    KLOG_WARN("kelvra_ai_panel", "代码着色语法库不可用", {{"path", (dir_ / "grammars" / "index.json").string()}});
    return;
  }
  // The false argument turns parse exceptions off; bad JSON comes back as a discarded value,
  // tested on the next line.
  Json j = Json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.contains("grammars") || !j["grammars"].is_array()) return;
  for (const auto& g : j["grammars"]) {
    if (!g.is_object()) continue;
    Entry e;
    e.file = g.value("file", "");
    e.name = g.value("name", "");
    e.scope = g.value("scope", "");
    // The index is our own file; a file name leading elsewhere is not ours.
    if (e.file.empty() || e.file.find('/') != std::string::npos || e.file.starts_with(".")) continue;
    for (const char* key : {"file_types", "aliases"})
      if (auto a = g.find(key); a != g.end() && a->is_array())
        for (const auto& t : *a)
          if (t.is_string()) e.tokens.push_back(t.get<std::string>());
    entries_.push_back(std::move(e));
  }
}

Registry& Registry::shared() {
  static Registry* r = new Registry(find_dir());
  return *r;
}

// Two passes, so a file type or alias in a late entry beats a name in an early one; within a pass
// the first entry wins. The name is returned in the index's own spelling, because grammar_named
// compares it exactly.
std::optional<std::string> Registry::find_by_token(std::string_view word) const {
  const std::string w = ascii_to_lower(word);
  for (const auto& e : entries_)
    for (const auto& t : e.tokens)
      if (ascii_to_lower(t) == w) return e.name;
  for (const auto& e : entries_)
    if (ascii_to_lower(e.name) == w) return e.name;
  return std::nullopt;
}

// Parses the entry's grammar at most once. The Grammar is owned by the entry, so the returned
// pointer stays good as long as the registry does.
Grammar* Registry::load(Entry& e) {
  if (e.tried) return e.grammar.get();
  // Set before any work, so a missing or unparseable file is read and logged once, and later calls
  // return the null grammar at once.
  e.tried = true;
  const auto text = read_all(dir_ / "grammars" / e.file);
  if (!text) return nullptr;
  Json j = Json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    KLOG_WARN("kelvra_ai_panel", "语法文件无法解析", {{"file", e.file}});
    return nullptr;
  }
  // The callback captures this, so the registry must outlive its grammars. Grammars that name each
  // other do not load forever: a scope already tried returns what its entry holds.
  e.grammar = std::make_unique<Grammar>(std::move(j), [this](const std::string& scope) { return grammar_for_scope(scope); });
  return e.grammar.get();
}

Grammar* Registry::grammar_named(const std::string& name) {
  for (auto& e : entries_)
    if (e.name == name) return load(e);
  return nullptr;
}

Grammar* Registry::grammar_for_scope(const std::string& scope) {
  for (auto& e : entries_)
    if (e.scope == scope) return load(e);
  return nullptr;
}

// Chooses one theme on the first call and keeps it; the others are dropped when the local vector
// goes. The returned pointer refers to theme_, which is not assigned again afterwards.
const Theme* Registry::theme() {
  if (!themes_loaded_) {
    themes_loaded_ = true;
    std::vector<Theme> themes;
    std::error_code ec;
    // A listing error ends the loop without throwing and keeps the themes read so far. A file that
    // Theme::load refuses is skipped.
    for (fs::directory_iterator it(dir_ / "themes", ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".json")
        if (auto t = Theme::load(it->path())) themes.push_back(std::move(*t));
    // Directory order is unspecified; sorting makes the fallback to the first theme the same on
    // every run.
    std::sort(themes.begin(), themes.end(), [](const Theme& a, const Theme& b) { return a.name() < b.name(); });
    for (const char* wanted : {"InspiredGitHub", "Solarized (dark)"}) {
      auto it = std::find_if(themes.begin(), themes.end(), [&](const Theme& t) { return t.name() == wanted; });
      if (it != themes.end()) {
        theme_ = std::move(*it);
        break;
      }
    }
    if (!theme_ && !themes.empty()) theme_ = std::move(themes.front());
  }
  return theme_ ? &*theme_ : nullptr;
}

}  // namespace kelvra::textmate
