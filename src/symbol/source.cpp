/*
 * Cuts the source of one definition out of a file, starting from its line number. The record's
 * path decides the language and the file is read anew; the text is then split into lines, and
 * either indentation (Python) or brace depth (the rest) finds the last line. Line numbers are
 * 1-based outside and become 0-based indexes inside, and both cutters return an inclusive range of
 * lines joined into a fresh string.
 */
#include "symbol/source.h"

#include <vector>

#include "base/text.h"
#include "symbol/confine.h"
#include "core/unicode_text.h"

namespace kelvra {

namespace {

using std::string_view;

constexpr std::size_t kBraceSearchLines = 32;  // the definition line and 31 after it
constexpr std::size_t kFallbackLines = 80;

// Lines split at "\n" without the "\r" of a CRLF end; a final line break
// does not start a further line.
std::vector<string_view> split_lines(string_view text) {
  // These views point into `text`, so its buffer must outlive them; join_lines copies the bytes
  // before the caller lets go of it.
  std::vector<string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    if (nl == string_view::npos) nl = text.size();
    string_view line = text.substr(pos, nl - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    pos = nl + 1;
  }
  return lines;
}

std::string join_lines(const std::vector<string_view>& lines, std::size_t first, std::size_t last) {
  std::string out;
  for (std::size_t i = first; i <= last; ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  return out;
}

std::size_t leading_white_space_bytes(string_view s) { return s.size() - trim_white_space_start(s).size(); }

std::string python_body(const std::vector<string_view>& lines, std::size_t def) {
  const std::size_t indent = leading_white_space_bytes(lines[def]);
  std::size_t last = def;
  for (std::size_t i = def + 1; i < lines.size(); ++i) {
    if (trim_white_space(lines[i]).empty()) continue;
    if (leading_white_space_bytes(lines[i]) <= indent) break;
    // Only a non-blank, deeper line moves the end, so blank lines inside the block are kept by the
    // join while those after it fall away.
    last = i;
  }
  return join_lines(lines, def, last);
}

// Walks the braces from the definition line, passing over string and
// character literals and comments.
std::string brace_body(const std::vector<string_view>& lines, std::size_t def) {
  long depth = 0;
  bool opened = false;
  // Declared outside the line loop because a block comment may span lines.
  bool in_block_comment = false;
  for (std::size_t i = def; i < lines.size(); ++i) {
    const string_view line = lines[i];
    for (std::size_t p = 0; p < line.size();) {
      if (in_block_comment) {
        if (line.compare(p, 2, "*/") == 0) {
          in_block_comment = false;
          p += 2;
        } else {
          ++p;
        }
        continue;
      }
      const char c = line[p];
      if (c == '"' || c == '\'' || c == '`') {
        for (++p; p < line.size();) {
          if (line[p] == '\\') {
            // Skips the escaped byte, so \" does not close the literal. This can step past the
            // line's end, which the loop conditions tolerate.
            p += 2;
          } else if (line[p++] == c) {
            break;
          }
        }
        continue;
      }
      if (line.compare(p, 2, "//") == 0) break;
      if (line.compare(p, 2, "/*") == 0) {
        in_block_comment = true;
        p += 2;
        continue;
      }
      if (c == '{') {
        ++depth;
        opened = true;
      } else if (c == '}') {
        --depth;
        if (opened && depth < 1) return join_lines(lines, def, i);
      }
      ++p;
    }
    // The limit applies only until the first brace opens; after that the walk may run to the end
    // of the text.
    if (!opened && i + 1 - def >= kBraceSearchLines) break;
  }
  // Also reached when an opened body never closes. With def = 10, 200 lines give indexes 10 to 89,
  // and 50 lines give 10 to 49.
  return join_lines(lines, def, std::min(lines.size(), def + kFallbackLines) - 1);
}

}  // namespace

std::optional<std::string> cut_definition_from_text(SymbolLanguage lang, string_view text, std::uint64_t line) {
  // Zero must be refused before the subtraction below, which would wrap around.
  if (lang == SymbolLanguage::None || line == 0) return std::nullopt;
  const auto lines = split_lines(text);
  if (line > lines.size()) return std::nullopt;
  const auto def = static_cast<std::size_t>(line - 1);
  if (lang == SymbolLanguage::Python) return python_body(lines, def);
  return brace_body(lines, def);
}

std::optional<std::string> cut_definition_body(const std::filesystem::path& root, const SymbolRecord& record) {
  const SymbolLanguage lang = language_for_path(record.path);
  if (lang == SymbolLanguage::None || record.line == 0) return std::nullopt;
  auto text = read_file_inside(root, std::filesystem::path(record.path));
  if (!text || !utf8_valid(*text)) return std::nullopt;
  return cut_definition_from_text(lang, *text, record.line);
}

}  // namespace kelvra
