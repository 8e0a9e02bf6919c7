#include "core/lexer/language.h"


#include <string>

#include "base/text.h"
#include "core/unicode_text.h"

namespace kelvra {

namespace {

struct ExtensionEntry {
  std::string_view ext;
  LanguageId id;
};

using L = LanguageId;
constexpr ExtensionEntry kExtensions[] = {
    {"c", L::C}, {"h", L::C}, {"m", L::C}, {"cc", L::C}, {"mm", L::C}, {"cpp", L::C},
    {"hpp", L::C}, {"cxx", L::C},
    {"rs", L::Rust},
    {"py", L::Python}, {"pyw", L::Python}, {"pyi", L::Python}, {"pyx", L::Python},
    {"pxd", L::Python},
    {"js", L::JavaScript}, {"es", L::JavaScript}, {"jsx", L::JavaScript},
    {"mjs", L::JavaScript}, {"cjs", L::JavaScript}, {"es6", L::JavaScript},
    {"ts", L::TypeScript}, {"tsx", L::TypeScript}, {"mts", L::TypeScript},
    {"cts", L::TypeScript},
    {"go", L::Go},
    {"java", L::Java},
    {"json", L::Json}, {"jsonc", L::Json}, {"jsonl", L::Json},
    {"md", L::Markdown}, {"mdx", L::Markdown}, {"markdown", L::Markdown},
    {"toml", L::Toml}, {"conf", L::Toml}, {"ini", L::Toml}, {"cfg", L::Toml},
    {"config", L::Toml},
    {"j2", L::Html}, {"htm", L::Html}, {"vue", L::Html}, {"ftl", L::Html}, {"njk", L::Html},
    {"hbs", L::Html}, {"ejs", L::Html}, {"erb", L::Html}, {"pug", L::Html}, {"html", L::Html},
    {"wxml", L::Html}, {"axml", L::Html}, {"haml", L::Html}, {"jade", L::Html},
    {"xhtml", L::Html}, {"jinja", L::Html}, {"razor", L::Html}, {"svelte", L::Html},
    {"liquid", L::Html}, {"cshtml", L::Html}, {"mustache", L::Html},
    {"handlebars", L::Html},
    {"css", L::Css}, {"scss", L::Css}, {"sass", L::Css}, {"less", L::Css}, {"styl", L::Css},
    {"wxss", L::Css}, {"acss", L::Css}, {"stylus", L::Css},
    {"png", L::Image}, {"jpg", L::Image}, {"gif", L::Image}, {"bmp", L::Image},
    {"ico", L::Image}, {"svg", L::Image}, {"tif", L::Image}, {"raw", L::Image},
    {"psd", L::Image}, {"jpeg", L::Image}, {"webp", L::Image}, {"tiff", L::Image},
};

bool is_sep(char c) { return c == '/' || c == '\\'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Past the component that starts at `i` and the one separator after it.
std::size_t skip_component(std::string_view p, std::size_t i) {
  while (i < p.size() && !is_sep(p[i])) ++i;
  return i < p.size() ? i + 1 : i;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Length of a Windows prefix: \\?\UNC\server\share\, \\?\C:\, \\.\device\,
// \\server\share\ or C: (either separator accepted).
std::size_t prefix_length(std::string_view p) {
  if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) {
    if (p.size() >= 4 && (p[2] == '?' || p[2] == '.') && is_sep(p[3])) {
      std::size_t i = 4;
      if (p[2] == '?' && ascii_iequals(p.substr(i, 3), "UNC") &&
          (p.size() == i + 3 || is_sep(p[i + 3]))) {
        i = skip_component(p, i);
        i = skip_component(p, i);  // server
        return skip_component(p, i);  // share
      }
      return skip_component(p, i);  // drive, device or volume name
    }
    std::size_t i = skip_component(p, 2);  // server
    return skip_component(p, i);           // share
  }
  if (p.size() >= 2 && is_ascii_letter(p[0]) && p[1] == ':') return 2;
  return 0;
}

// The last normal component; empty when the path has none or ends in "..".
std::string_view file_name(std::string_view path) {
  std::size_t i = prefix_length(path);
  std::string_view last;
  while (i < path.size()) {
    std::size_t j = i;
    while (j < path.size() && !is_sep(path[j])) ++j;
    std::string_view comp = path.substr(i, j - i);
    if (!comp.empty() && comp != ".") last = comp;
    i = j + 1;
  }
  return last == ".." ? std::string_view{} : last;
}

}  // namespace

LanguageId language_from_path(std::string_view path) {
  const std::string_view name = file_name(path);
  const std::size_t dot = name.rfind('.');
  // No dot, or only the leading dot of a hidden name.
  if (dot == std::string_view::npos || dot == 0) return LanguageId::PlainText;
  const std::string_view ext = name.substr(dot + 1);
  if (ext.empty() || !utf8_valid(ext)) return LanguageId::PlainText;
  // Lower-casing shrinks a character at most from three bytes to one (the
  // Kelvin sign), so nothing longer can become a listed extension (ten or less).
  if (ext.size() > 30) return LanguageId::PlainText;
  const std::string lower = unicode_to_lower(ext);
  for (const ExtensionEntry& e : kExtensions) {
    if (e.ext == lower) return e.id;
  }
  return LanguageId::PlainText;
}

}  // namespace kelvra
