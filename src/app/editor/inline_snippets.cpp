/*
 * Matches the text left of the caret against a fixed keyword table and offers the rest of the
 * construct as the document's inline suggestion. The lookup depends on the prefix alone; the
 * proposing step reads the caret line from the piece table, cuts it at the caret and stores the
 * result with its position. The buffer itself is not changed here.
 */
#include "app/editor/inline_snippets.h"

#include <utility>

#include "app/editor_state.h"
#include "base/text.h"
#include "platform/win/window.h"

namespace kelvra {

namespace {

struct Snippet {
  std::string_view keyword;
  // When set, only white space may stand before the keyword: `fn` fits in "    fn" but not in "pub
  // fn".
  bool line_start;
  std::string_view text;
};

constexpr Snippet kSnippets[] = {
    {"fn", true, " name() {\n    \n}"},       {"if", true, " condition {\n    \n}"},
    {"while", true, " condition {\n    \n}"},  {"for", true, " item in iterable {\n    \n}"},
    {"match", true, " value {\n    _ => {}\n}"}, {"enum", true, " Name {\n    \n}"},
    {"trait", true, " Name {\n    \n}"},        {"struct", true, " Name {\n    \n}"},
    {"impl", true, " Type {\n    \n}"},         {"const", true, " NAME: Type = "},
    {"static", true, " NAME: Type = "},         {"mut", true, " "},
    {"pub", true, " "},                         {"use", true, " "},
    {"mod", true, " "},                         {"return", true, " "},
    {"let", false, " name = "},                 {"//", false, " "},
    {"dbg", false, "!()"},                      {"todo", false, "!()"},
    {"print", false, "!()"},                    {"println", false, "!()"},
    {"eprintln", false, "!()"},                 {"vec", false, "!["},
};

bool keyword_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '/';
}

}  // namespace

std::optional<std::string> snippet_for_prefix(std::string_view prefix) {
  if (prefix.size() >= 2 && prefix.ends_with("/*")) return std::string("  */");
  // Trailing bytes that cannot belong to a keyword are skipped, so "let " still finds `let`.
  std::size_t end = prefix.size();
  while (end > 0 && !keyword_byte(prefix[end - 1])) --end;
  if (end == 0) return std::nullopt;
  std::size_t start = end;
  while (start > 0 && keyword_byte(prefix[start - 1])) --start;
  const std::string_view keyword = prefix.substr(start, end - start);
  // The longest keyword in the table, `eprintln`, has 8 bytes.
  if (keyword.size() < 2 || keyword.size() > 8) return std::nullopt;
  const bool at_line_start = trim_white_space(prefix.substr(0, start)).empty();
  for (const Snippet& s : kSnippets)
    if (s.keyword == keyword && (!s.line_start || at_line_start)) return std::string(s.text);
  return std::nullopt;
}

void propose_inline_snippet(platform::win::Hwnd window, EditorState& s) {
  DocumentState& d = s.document;
  const std::string line = piece_table_line_text(d.buffer, d.caret.line).value_or(std::string());
  std::size_t column = std::min<std::size_t>(d.caret.column, line.size());
  // A column inside a multi-byte character moves back to its start, so the prefix is not cut
  // through a character.
  if (column < line.size()) column = utf8_char_start(line, column);
  if (auto text = snippet_for_prefix(std::string_view(line).substr(0, column))) {
    // The serial rises with each proposal, so two with equal text and place still differ.
    d.inline_suggestion = InlineSuggestion{std::move(*text), d.caret.line, column, ++s.suggestion_serial};
    push_repaint_request(s.repaint_requests, {RepaintKind::Caret});
  }
  if (window != platform::win::Hwnd::None) platform::win::invalidate_rect(window);
}

}  // namespace kelvra
