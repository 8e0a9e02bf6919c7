/*
 * Loads Oniguruma at run time and wraps it as compiled patterns that search UTF-8 lines. The first
 * call to onig_api() fills a table of function pointers, and compile, search and the destructor
 * all go through that one table. When the library or a needed symbol is missing, the table is null
 * and compile returns null, so a Regex exists only where the table does; that is why search and
 * the destructor use it unchecked.
 */
#include "ai_panel/textmate/tm_regex.h"

#include <dlfcn.h>
#include <oniguruma.h>

#include <string>

#include "base/log.h"

namespace kelvra::textmate {

namespace {

// Oniguruma is opened privately: the library also defines the POSIX regcomp
// and regexec, and linked normally those would stand in for the C library's
// in every other library of the process (the GL driver's among them).
struct OnigApi {
  int (*initialize)(OnigEncoding encodings[], int n) = nullptr;
  int (*create)(OnigRegex*, const OnigUChar*, const OnigUChar*, OnigOptionType, OnigEncoding, OnigSyntaxType*,
                OnigErrorInfo*) = nullptr;
  void (*destroy)(OnigRegex) = nullptr;
  int (*search)(OnigRegex, const OnigUChar*, const OnigUChar*, const OnigUChar*, const OnigUChar*, OnigRegion*,
                OnigOptionType) = nullptr;
  OnigRegion* (*region_new)() = nullptr;
  OnigEncoding utf8 = nullptr;
  OnigSyntaxType* syntax = nullptr;
};

// The static initialiser runs once, even when several threads arrive together, and its result is
// kept. A failed load is therefore remembered as null and not tried again until the process
// restarts. The library handle is not closed on success, because the table points into it.
const OnigApi* onig_api() {
  static const OnigApi* api = [] () -> const OnigApi* {
    void* lib = dlopen("libonig.so.5", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      KLOG_WARN("kelvra_ai_panel", "无法加载正则库，代码块不着色", {{"error", std::string(dlerror())}});
      return nullptr;
    }
    auto* a = new OnigApi;
    a->initialize = reinterpret_cast<decltype(a->initialize)>(dlsym(lib, "onig_initialize"));
    a->create = reinterpret_cast<decltype(a->create)>(dlsym(lib, "onig_new"));
    a->destroy = reinterpret_cast<decltype(a->destroy)>(dlsym(lib, "onig_free"));
    a->search = reinterpret_cast<decltype(a->search)>(dlsym(lib, "onig_search"));
    a->region_new = reinterpret_cast<decltype(a->region_new)>(dlsym(lib, "onig_region_new"));
    a->utf8 = static_cast<OnigEncoding>(dlsym(lib, "OnigEncodingUTF8"));
    // OnigDefaultSyntax is a pointer variable, so dlsym gives the address of that pointer and one
    // more dereference is needed. OnigEncodingUTF8 is the encoding object itself, so its address
    // is used directly.
    auto** syntax = static_cast<OnigSyntaxType**>(dlsym(lib, "OnigDefaultSyntax"));
    a->syntax = syntax ? *syntax : nullptr;
    // All or nothing: one missing symbol rejects the whole table, so callers test the table
    // pointer and not its members.
    if (!a->initialize || !a->create || !a->destroy || !a->search || !a->region_new || !a->utf8 || !a->syntax) {
      KLOG_WARN("kelvra_ai_panel", "正则库缺少所需函数，代码块不着色", {});
      return nullptr;
    }
    OnigEncoding encodings[] = {a->utf8};
    a->initialize(encodings, 1);
    return a;
  }();
  return api;
}

// True when the pattern holds \G outside a character class.
bool has_g_anchor(std::string_view p) {
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    if (p[i] != '\\') continue;
    if (p[i + 1] == 'G') return true;
    // Backslashes are read in pairs. In the three characters \\G the first backslash escapes the
    // second, i moves past both, and the G is plain text, so the answer is false.
    ++i;  // skip the escaped character
  }
  return false;
}

}  // namespace

std::shared_ptr<const Regex> Regex::compile(std::string_view pattern) {
  const OnigApi* api = onig_api();
  if (!api) return nullptr;
  OnigRegex reg = nullptr;
  OnigErrorInfo info;
  const auto* p = reinterpret_cast<const OnigUChar*>(pattern.data());
  // Named groups normally stop plain parentheses from capturing in Oniguruma's default syntax;
  // ONIG_OPTION_CAPTURE_GROUP keeps both kinds captured, so group numbers count them all.
  int r = api->create(&reg, p, p + pattern.size(), ONIG_OPTION_CAPTURE_GROUP, api->utf8, api->syntax, &info);
  if (r != ONIG_NORMAL) return nullptr;
  // make_shared cannot reach the private constructor, hence the plain new.
  std::shared_ptr<Regex> out(new Regex());
  out->reg_ = reg;
  out->anchored_ = has_g_anchor(pattern);
  return out;
}

Regex::~Regex() {
  if (reg_) onig_api()->destroy(static_cast<OnigRegex>(reg_));
}

// `from` must not exceed line.size(), since it becomes a pointer into the line. The whole line is
// passed along with the start, so lookbehind and line anchors still see the text before `from`. On
// false, `out` keeps its former contents.
bool Regex::search(std::string_view line, std::size_t from, RegexMatch& out) const {
  const OnigApi* api = onig_api();
  // One region per thread is reused by every Regex, which saves an allocation per search and keeps
  // threads apart. The next search on the thread overwrites it, so the groups are copied into
  // `out` before returning.
  thread_local OnigRegion* region = api->region_new();
  const auto* s = reinterpret_cast<const OnigUChar*>(line.data());
  const auto* end = s + line.size();
  int r = api->search(static_cast<OnigRegex>(reg_), s, end, s + from, end, region, ONIG_OPTION_NONE);
  if (r < 0) return false;  // no match, or the engine gave up on it
  out.groups.resize(static_cast<std::size_t>(region->num_regs));
  for (int i = 0; i < region->num_regs; ++i) out.groups[static_cast<std::size_t>(i)] = {region->beg[i], region->end[i]};
  return true;
}

}  // namespace kelvra::textmate
