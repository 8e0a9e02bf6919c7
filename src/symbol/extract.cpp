/*
 * Walks a source text line by line, guesses from each line's wording whether it defines something,
 * and collects a record for each hit. The path's extension picks one language, and with it one
 * rule function, for the whole file. extract_file_symbols trims each line and skips blank and
 * comment lines, then hands the rest to extract_line_symbols, which stores the line in the shared
 * Extraction before calling the rule. The rules strip modifiers, then try patterns in a fixed
 * order and push at most one symbol per line. Names and lines travel as views into the caller's
 * text and are copied only when a record is made.
 */
#include "symbol/extract.h"

#include <array>
#include <optional>
#include <utility>

#include "base/text.h"
#include "core/unicode_text.h"

namespace kelvra {

namespace {

using std::string_view;

// Indexed by the numeric value of SymbolKind, as is the rank table below: a new or moved kind
// needs its entry at the same position in both.
constexpr std::array<string_view, 12> kKindNames = {
    "function", "class", "struct", "enum", "trait", "interface",
    "type",     "const", "static", "var",  "module", "impl"};
constexpr std::array<int, 12> kKindRanks = {0, 1, 1, 1, 1, 2, 2, 3, 3, 4, 4, 2};

// First words that open statements, not function definitions.
constexpr std::array<string_view, 15> kStatementWords = {
    "if",     "do",    "for",    "new",    "else",   "case",   "while",  "throw",
    "catch",  "switch", "return", "sizeof", "delete", "typedef", "defined"};

template <std::size_t N>
bool one_of(string_view s, const std::array<string_view, N>& words) {
  // Exact, case-sensitive comparison.
  for (string_view w : words)
    if (s == w) return true;
  return false;
}

// The longest leading run of identifier characters and of `extra` (ASCII).
string_view leading_run(string_view s, string_view extra) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len;
    const char32_t c = decode_char_at(s, i, len);
    // The test for c < 0x80 must come before the cast, which would otherwise cut a wider character
    // down to a byte that could match `extra` by accident.
    if (!is_identifier_char(c) && !(c < 0x80 && extra.find(static_cast<char>(c)) != string_view::npos))
      break;
    i += len;
  }
  return s.substr(0, i);
}

// The longest trailing run of identifier characters (and "~" when asked).
string_view trailing_run(string_view s, bool tilde) {
  std::size_t start = s.size();
  while (start > 0) {
    const std::size_t prev = utf8_char_start(s, start - 1);
    std::size_t len;
    const char32_t c = decode_char_at(s, prev, len);
    // The decoded character must end exactly where the run begins. In broken UTF-8 it may not, and
    // the run stops there instead of taking in stray bytes.
    if (prev + len != start) break;
    if (!is_identifier_char(c) && !(tilde && c == '~')) break;
    start = prev;
  }
  return s.substr(start);
}

bool starts_with_numeric(string_view s) {
  if (s.empty()) return false;
  std::size_t len;
  return is_unicode_numeric(decode_char_at(s, 0, len));
}

// Tells whether a match at `pos` is the tail of a longer word. At the start of the text nothing
// comes before it, so the answer is false.
bool identifier_char_before(string_view s, std::size_t pos) {
  if (pos == 0) return false;
  const std::size_t prev = utf8_char_start(s, pos - 1);
  std::size_t len;
  const char32_t c = decode_char_at(s, prev, len);
  return prev + len == pos && is_identifier_char(c);
}

// "$" is accepted because script names may contain it; the other languages that come through here
// get the same rule. A leading digit is not refused here.
std::optional<std::string> leading_identifier(string_view x) {
  const string_view run = leading_run(trim_white_space_start(x), "$");
  if (run.empty()) return std::nullopt;
  return std::string(run);
}

// The name after the first whole-word occurrence of `w` that is followed by
// a blank or tab and then by an identifier.
std::optional<std::string> find_keyword_name(string_view x, string_view w) {
  // The word may stand anywhere in the line. In "subclass class Foo" the match at 3 is refused
  // because "b" precedes it, the one at 9 is followed by a blank, and the name is "Foo". Each
  // round resumes after the last match, so the loop ends.
  std::size_t from = 0;
  for (std::size_t p; (p = x.find(w, from)) != string_view::npos;) {
    from = p + w.size();
    if (identifier_char_before(x, p)) continue;
    if (from >= x.size() || (x[from] != ' ' && x[from] != '\t')) continue;
    if (auto name = leading_identifier(x.substr(from))) return name;
  }
  return std::nullopt;
}

// Peels modifiers in whatever order they come: "export default async function f" becomes "async
// function f", then "function f". The shortest prefixes, "export" and "async ", have six bytes, so
// a shorter text cannot match.
string_view strip_declaration_modifiers(string_view s) {
  while (s.size() > 5) {
    if (s.starts_with("export")) {
      s = trim_white_space_start(s.substr(6));
      if (s.starts_with("default")) s = trim_white_space_start(s.substr(7));
      continue;
    }
    bool stripped = false;
    for (string_view m : {string_view("declare "), string_view("async "), string_view("public "),
                          string_view("static ")}) {
      if (s.starts_with(m)) {
        s = trim_white_space_start(s.substr(m.size()));
        stripped = true;
        break;
      }
    }
    if (!stripped) break;
  }
  return s;
}

std::string make_signature(string_view text) {
  const string_view t = trim_white_space(text);
  if (utf8_char_count(t) <= kMaxSignatureChars) return std::string(t);
  std::size_t end = 0;
  // Counts characters but adds up bytes, so the cut never splits a UTF-8 sequence. A text of 161
  // characters keeps its first 157 and gets "...", which makes 160.
  for (std::size_t n = 0; n < kMaxSignatureChars - 3; ++n) end += utf8_char_len(t, end);
  return std::string(t.substr(0, end)) + "...";
}

// State carried through one file: `line` grows with each line read, while `text` is replaced
// before each rule runs.
struct Extraction {
  std::vector<SymbolRecord> records;
  std::uint64_t line = 0;
  string_view text;  // the examined text, source of the signature

  void push_symbol(SymbolKind kind, std::string name) {
    // Past the limit the symbol is dropped silently; push_if still answers true, so the rule stops
    // as for a recorded one.
    if (records.size() >= kMaxSymbolsPerFile) return;
    records.push_back(SymbolRecord{std::move(name), {}, make_signature(text), line, kind});
  }
  // Pushes when a name was found; tells whether it was.
  bool push_if(SymbolKind kind, std::optional<std::string> name) {
    if (!name) return false;
    push_symbol(kind, std::move(*name));
    return true;
  }
};

void rust_line(Extraction& ex, std::size_t indent, string_view s) {
  // Only definitions at the left margin count, so functions indented inside an impl or mod block
  // are not recorded.
  if (indent != 0) return;
  // Removes one prefix per round until none matches. "pub(crate) unsafe fn f()" loses
  // "pub(crate)", then "unsafe ", and leaves "fn f()". An attribute or visibility bracket that
  // does not close on this line ends the search.
  for (bool again = true; again;) {
    again = true;
    if (s.starts_with("#[")) {
      const auto close = s.find(']');
      if (close == string_view::npos) return;
      s = s.substr(close + 1);
    } else if (s.starts_with("pub")) {
      s = s.substr(3);
      if (s.starts_with("(")) {
        const auto close = s.find(')');
        if (close == string_view::npos) return;
        s = s.substr(close + 1);
      }
    } else if (s.starts_with("unsafe ")) {
      s = s.substr(7);
    } else if (s.starts_with("async ")) {
      s = s.substr(6);
    } else if (s.starts_with("extern ")) {
      s = s.substr(7);
      // Skips the ABI string after "extern": from "\"C\" fn f()" the text after the first blank,
      // "fn f()", remains.
      const auto blank = s.find(' ');
      if (blank == string_view::npos) return;
      s = s.substr(blank + 1);
    } else {
      again = false;
    }
    s = trim_white_space_start(s);
  }
  static constexpr std::pair<string_view, SymbolKind> kKeywords[] = {
      {"fn", SymbolKind::Function}, {"struct", SymbolKind::Struct}, {"enum", SymbolKind::Enum},
      {"trait", SymbolKind::Trait}, {"type", SymbolKind::Type},     {"mod", SymbolKind::Module}};
  // These words are tried before "const " and "static " below, so "const fn size()" is recorded as
  // the function "size" and not as a constant.
  for (const auto& [word, kind] : kKeywords)
    if (ex.push_if(kind, find_keyword_name(s, word))) return;
  if (s.starts_with("impl")) {
    string_view head = s.substr(4);
    head = trim_white_space(head.substr(0, head.find('{')));
    // The implemented type is the last word: "impl<T> Trait for Type<T>".
    string_view last = head;
    // Each white space moves `last` to the text after it. For "<T> Trait for Type<T>" it ends as
    // "Type<T>", and the record is named "impl Type<T>".
    std::size_t i = 0;
    while (i < head.size()) {
      std::size_t len;
      const char32_t c = decode_char_at(head, i, len);
      if (is_unicode_white_space(c)) last = trim_white_space_start(head.substr(i));
      i += len;
    }
    ex.push_symbol(SymbolKind::Impl, "impl " + std::string(trim_white_space_end(last)));
    return;
  }
  if (s.starts_with("const ")) {
    ex.push_if(SymbolKind::Const, leading_identifier(s.substr(6)));
  } else if (s.starts_with("static ")) {
    ex.push_if(SymbolKind::Static, leading_identifier(s.substr(7)));
  }
}

void python_line(Extraction& ex, std::size_t indent, string_view t) {
  if (t.starts_with("@")) return;
  if (t.starts_with("def ")) {
    ex.push_if(SymbolKind::Function, leading_identifier(t.substr(4)));
    return;
  }
  if (t.starts_with("class ")) {
    ex.push_if(SymbolKind::Class, leading_identifier(t.substr(6)));
    return;
  }
  // Functions and classes are taken at any depth, which includes methods; assignments only at the
  // left margin.
  if (indent != 0) return;
  const auto eq = t.find('=');
  if (eq == string_view::npos) return;
  const string_view name = trim_white_space(t.substr(0, eq));
  // The whole left side must be one identifier. "a.b = 1" and "x += 1" fail because the run stops
  // before the end of the trimmed text.
  if (name.empty() || leading_run(name, "").size() != name.size() || starts_with_numeric(name)) return;
  // Digits and underscores do not matter: "MAX_2" is a Const, "Max" a Var. A letter without case
  // is not uppercase, so it also makes a Var.
  bool only_upper = true;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t len;
    const char32_t c = decode_char_at(name, i, len);
    if (is_unicode_alphabetic(c) && !is_unicode_uppercase(c)) only_upper = false;
    i += len;
  }
  ex.push_symbol(only_upper ? SymbolKind::Const : SymbolKind::Var, std::string(name));
}

// Takes no indent, so declarations nested in functions or blocks are recorded too.
void script_line(Extraction& ex, string_view t) {
  const string_view s = strip_declaration_modifiers(t);
  if (s.starts_with("function ")) {
    ex.push_if(SymbolKind::Function, leading_identifier(s.substr(9)));
    return;
  }
  // Looked for anywhere in the line and before the variable rule: "const A = class B {" gives the
  // class "B".
  if (ex.push_if(SymbolKind::Class, find_keyword_name(s, "class"))) return;
  if (ex.push_if(SymbolKind::Interface, find_keyword_name(s, "interface"))) return;
  if (s.starts_with("type ")) {
    ex.push_if(SymbolKind::Type, leading_identifier(s.substr(5)));
    return;
  }
  for (string_view kw : {string_view("const "), string_view("let "), string_view("var ")}) {
    if (!s.starts_with(kw)) continue;
    const string_view rest = s.substr(kw.size());
    auto name = leading_identifier(rest);
    // A destructuring pattern such as "{ a, b }" starts with no identifier and records nothing.
    if (!name) return;
    const bool is_const = kw == "const ";
    // The value decides the kind: "const add = (a, b) => a + b" is a Function, "const n = 1" a
    // Const, "let n = 1" a Var. Without "=" it stays a Var.
    SymbolKind kind = SymbolKind::Var;
    if (const auto eq = rest.find('='); eq != string_view::npos) {
      const string_view value = rest.substr(eq + 1);
      const string_view trimmed = trim_white_space_start(value);
      if (value.find("=>") != string_view::npos || (trimmed.size() > 7 && trimmed.starts_with("function")))
        kind = SymbolKind::Function;
      else if (is_const)
        kind = SymbolKind::Const;
    }
    ex.push_symbol(kind, std::move(*name));
    return;
  }
}

void c_line(Extraction& ex, std::size_t indent, string_view t) {
  static constexpr std::pair<string_view, SymbolKind> kKeywords[] = {
      {"struct", SymbolKind::Struct}, {"class", SymbolKind::Class},     {"enum", SymbolKind::Enum},
      {"union", SymbolKind::Struct},  {"namespace", SymbolKind::Module}};
  // Table order matters: with "class" tried before "enum", "enum class Color" yields the name
  // "Color"; the other way round the name would be "class".
  for (const auto& [word, kind] : kKeywords)
    if (ex.push_if(kind, find_keyword_name(t, word))) return;
  // From here on only function definitions are sought. A final ";" marks a prototype or statement,
  // a final "," an unfinished list.
  if (indent != 0 || t.empty() || t.back() == ',' || t.back() == ';') return;
  const auto open = t.find('(');
  if (open == string_view::npos || t.find(')', open) == string_view::npos) return;
  const string_view first = leading_run(t, "");
  // An empty first word rejects lines that open with punctuation, such as "#define F(x)" or "}".
  if (first.empty() || one_of(first, kStatementWords)) return;
  if (trim_white_space_start(t.substr(open + 1)).starts_with(";")) return;
  // The name is what touches the parenthesis: "int Foo::bar(int x) {" gives "bar" and "Foo::~Foo()
  // {" gives "~Foo".
  const string_view name = trailing_run(trim_white_space_end(t.substr(0, open)), true);
  if (name.empty() || starts_with_numeric(name)) return;
  ex.push_symbol(SymbolKind::Function, std::string(name));
}

void go_line(Extraction& ex, string_view t) {
  if (t.starts_with("func ")) {
    string_view rest = trim_white_space_start(t.substr(5));
    // Skips a method's receiver: "(s *Server) Run() {" leaves " Run() {", hence "Run".
    if (rest.starts_with("(")) {
      const auto close = rest.find(')');
      if (close == string_view::npos) return;
      rest = rest.substr(close + 1);
    }
    ex.push_if(SymbolKind::Function, leading_identifier(rest));
  } else if (t.starts_with("type ")) {
    const string_view rest = t.substr(5);
    // A type whose line lacks the word "interface" is filed as a Struct, even "type ID int".
    ex.push_if(rest.find("interface") != string_view::npos ? SymbolKind::Interface : SymbolKind::Struct,
               leading_identifier(rest));
  } else if (t.starts_with("var ")) {
    ex.push_if(SymbolKind::Var, leading_identifier(t.substr(4)));
  } else if (t.starts_with("const ")) {
    ex.push_if(SymbolKind::Const, leading_identifier(t.substr(6)));
  }
}

void java_line(Extraction& ex, std::size_t indent, string_view t) {
  static constexpr std::pair<string_view, SymbolKind> kKeywords[] = {
      {"class", SymbolKind::Class}, {"interface", SymbolKind::Interface}, {"enum", SymbolKind::Enum}};
  for (const auto& [word, kind] : kKeywords)
    if (ex.push_if(kind, find_keyword_name(t, word))) return;
  if (t.starts_with("package ")) {
    ex.push_if(SymbolKind::Module, find_keyword_name(t, "package"));
    return;
  }
  string_view s = strip_declaration_modifiers(t);
  if (s.starts_with("final ")) s = trim_white_space_start(s.substr(6));
  const auto open = s.find('(');
  if (open == string_view::npos) return;
  // A signature that opens its body on the same line is not taken.
  if (t.empty() || t.back() == ',' || t.back() == ';' || t.back() == '{') return;
  // "<" and ">" are allowed so that a generic method opening with "<T>" still has a first word.
  const string_view first = leading_run(s, "<>");
  if (first.empty() || one_of(first, kStatementWords)) return;
  static constexpr std::array<string_view, 6> kNotNames = {"new",     "public",  "static",
                                                           "return",  "private", "protected"};
  const string_view name = trailing_run(trim_white_space_end(s.substr(0, open)), false);
  // The indent limit keeps out deeply nested lines, which are more likely calls than signatures.
  // It counts bytes, so a tab is one.
  if (name.empty() || one_of(name, kNotNames) || indent > 12) return;
  ex.push_symbol(SymbolKind::Function, std::string(name));
}

void extract_line_symbols(Extraction& ex, SymbolLanguage lang, std::size_t indent, string_view text) {
  // Must precede the dispatch, since push_symbol builds the signature from it.
  ex.text = text;
  switch (lang) {
    case SymbolLanguage::Rust: rust_line(ex, indent, text); break;
    case SymbolLanguage::Python: python_line(ex, indent, text); break;
    case SymbolLanguage::TypeScript:
    case SymbolLanguage::JavaScript: script_line(ex, text); break;
    case SymbolLanguage::C:
    case SymbolLanguage::Cpp: c_line(ex, indent, text); break;
    case SymbolLanguage::Go: go_line(ex, text); break;
    case SymbolLanguage::Java: java_line(ex, indent, text); break;
    case SymbolLanguage::None: break;
  }
}

}  // namespace

// The checked at() throws std::out_of_range for a value outside the enum instead of reading past
// the table.
std::string_view symbol_kind_name(SymbolKind kind) { return kKindNames.at(static_cast<std::size_t>(kind)); }

int symbol_kind_rank(SymbolKind kind) { return kKindRanks.at(static_cast<std::size_t>(kind)); }

SymbolLanguage language_for_path(std::string_view path) {
  const auto dot = path.rfind('.');
  const string_view ext = dot == string_view::npos ? path : path.substr(dot + 1);
  // Four is the length of the longest entry, "java"; a longer extension in the table would also
  // need a higher limit here.
  if (ext.empty() || ext.size() > 4) return SymbolLanguage::None;
  static constexpr std::pair<string_view, SymbolLanguage> kTable[] = {
      {"rs", SymbolLanguage::Rust},         {"py", SymbolLanguage::Python},
      {"pyw", SymbolLanguage::Python},      {"ts", SymbolLanguage::TypeScript},
      {"tsx", SymbolLanguage::TypeScript},  {"mts", SymbolLanguage::TypeScript},
      {"cts", SymbolLanguage::TypeScript},  {"js", SymbolLanguage::JavaScript},
      {"jsx", SymbolLanguage::JavaScript},  {"mjs", SymbolLanguage::JavaScript},
      {"cjs", SymbolLanguage::JavaScript},  {"c", SymbolLanguage::C},
      {"h", SymbolLanguage::C},             {"cc", SymbolLanguage::Cpp},
      {"hh", SymbolLanguage::Cpp},          {"cpp", SymbolLanguage::Cpp},
      {"cxx", SymbolLanguage::Cpp},         {"hpp", SymbolLanguage::Cpp},
      {"hxx", SymbolLanguage::Cpp},         {"go", SymbolLanguage::Go},
      {"java", SymbolLanguage::Java}};
  for (const auto& [e, lang] : kTable)
    if (ext == e) return lang;
  return SymbolLanguage::None;
}

std::vector<SymbolRecord> extract_file_symbols(std::string_view path, std::string_view text) {
  const SymbolLanguage lang = language_for_path(path);
  if (lang == SymbolLanguage::None) return {};
  Extraction ex;
  bool in_block_comment = false;
  std::size_t pos = 0;
  // "<=" lets the last line through even when it is empty; setting `pos` to size + 1 then ends the
  // loop. substr accepts a position equal to the size.
  while (pos <= text.size() && ex.records.size() < kMaxSymbolsPerFile) {
    const auto nl = text.find('\n', pos);
    const string_view line = text.substr(pos, nl == string_view::npos ? string_view::npos : nl - pos);
    pos = nl == string_view::npos ? text.size() + 1 : nl + 1;
    // Counted before any line is skipped, so numbers match the file.
    ++ex.line;
    const string_view d = trim_white_space_end(line);
    string_view t = trim_white_space_start(d);
    const std::size_t indent = d.size() - t.size();
    if (in_block_comment) {
      const auto close = t.find("*/");
      if (close == string_view::npos) continue;
      in_block_comment = false;
      t = trim_white_space_start(t.substr(close + 2));
      if (t.empty()) continue;
    } else {
      // "#" is a comment only for Python; in Rust it must get through, since an attribute may
      // precede a definition on the same line. A leading "*" is taken for the inside of a block
      // comment.
      if (t.empty() || t.starts_with("//") || (lang == SymbolLanguage::Python && t.starts_with("#")) ||
          t.starts_with("*"))
        continue;
      if (t.starts_with("/*")) {
        // The line is skipped whole either way; the flag is set only when the comment does not
        // close on it.
        in_block_comment = t.find("*/") == string_view::npos;
        continue;
      }
    }
    extract_line_symbols(ex, lang, indent, t);
  }
  // A member of a local object is not moved implicitly on return, so without std::move the records
  // would be copied.
  return std::move(ex.records);
}

}  // namespace kelvra
