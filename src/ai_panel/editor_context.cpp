/*
 * Renders the attached context items of a request into one text. build_ai_context walks the items
 * in order and asks piece for each; an item that yields nothing is dropped, and the rest are
 * joined. Document text passes through truncate_middle, then code_block, so a long file keeps its
 * head and tail. Nothing is kept between calls: the result depends on the arguments alone.
 */
#include "ai_panel/editor_context.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "ai_panel/text_cut.h"

namespace kelvra {

namespace {

// The three text limits count bytes, not characters, because truncate_middle compares them with
// text.size(); the last two count list entries.
constexpr std::size_t kActiveLimit = 30000;
constexpr std::size_t kSelectionLimit = 10000;
constexpr std::size_t kOpenFileLimit = 5000;
constexpr std::size_t kMaxDiagnostics = 20;
constexpr std::size_t kMaxTreeNodes = 200;


std::string code_block(std::string_view label, std::uint8_t language, std::string_view text) {
  return fmt::format("```\n// file: {} (language: {})\n{}\n```\n", label, language_name(language), text);
}

std::string active_label(const ContextDocument& doc) { return doc.path ? *doc.path : std::string("当前文件"); }

std::string_view severity_name(std::uint8_t s) {
  switch (s) {
    case 1: return "Error";
    case 2: return "Warning";
    case 3: return "Information";
    case 4: return "Hint";
    default: return "Diagnostic";
  }
}

// nullopt drops the item together with its separator. Missing diagnostics or a missing tree give a
// sentence instead, so the request states that there are none.
std::optional<std::string> piece(const EditorContextInput& ed, const ContextItem& item) {
  switch (item.kind) {
    case ContextItem::Kind::CurrentFile: {
      if (!ed.active) return std::nullopt;
      return code_block(active_label(*ed.active), ed.active->language, truncate_middle(ed.active->text, kActiveLimit));
    }
    case ContextItem::Kind::Selection: {
      if (!ed.active || !ed.selection_anchor || !ed.selection_caret) return std::nullopt;
      const std::string& text = ed.active->text;
      // Offsets past the end are clamped; reading text[size()] of a std::string gives a zero byte,
      // so the steps back to a character start stay in range.
      std::size_t a = std::min(*ed.selection_anchor, text.size());
      std::size_t b = std::min(*ed.selection_caret, text.size());
      while (a > 0 && is_utf8_continuation(text[a])) --a;
      while (b > 0 && is_utf8_continuation(text[b])) --b;
      // Checked after the alignment: offsets 0 and 1 inside one two-byte character both become 0
      // and select nothing.
      if (a == b) return std::nullopt;
      // A backward selection has its anchor after its caret; without the swap b - a would wrap
      // around.
      if (a > b) std::swap(a, b);
      std::string_view selected = std::string_view(text).substr(a, b - a);
      return code_block(fmt::format("{} (选区)", active_label(*ed.active)), ed.active->language,
                        truncate_middle(selected, kSelectionLimit));
    }
    case ContextItem::Kind::OpenFiles: {
      std::string out = "打开的文件列表：\n";
      for (const auto& tab : ed.document_tabs) {
        std::string label = tab.document.path ? *tab.document.path : fmt::format("未命名-{}", tab.position + 1);
        out += code_block(label, tab.document.language, truncate_middle(tab.document.text, kOpenFileLimit));
      }
      return out;
    }
    case ContextItem::Kind::Diagnostics: {
      if (ed.diagnostics.empty()) return std::string("当前文件暂无 LSP 诊断信息。\n");
      std::vector<const ContextDiagnostic*> sorted;
      for (const auto& d : ed.diagnostics) sorted.push_back(&d);
      // Smaller numbers are more severe, so the cap below drops the least severe first; the stable
      // sort keeps the given order within one severity.
      std::stable_sort(sorted.begin(), sorted.end(),
                       [](const auto* x, const auto* y) { return x->severity < y->severity; });
      std::string out = "当前 LSP 诊断：\n";
      for (std::size_t i = 0; i < sorted.size() && i < kMaxDiagnostics; ++i)
        out += fmt::format("[{}] {}:{} {}\n", severity_name(sorted[i]->severity), sorted[i]->line,
                           sorted[i]->character, sorted[i]->message);
      return out;
    }
    case ContextItem::Kind::WorkspaceTree: {
      if (!ed.tree) return std::string("未加载工作区文件树。\n");
      std::string entries;
      bool any = false;
      // Folders use up the cap too: 200 nodes with 150 folders list 50 paths.
      for (std::size_t i = 0; i < ed.tree->size() && i < kMaxTreeNodes; ++i) {
        const auto& node = (*ed.tree)[i];
        if (node.is_folder) continue;
        if (any) entries += '\n';
        entries += node.relative_path;
        any = true;
      }
      if (ed.tree->size() > kMaxTreeNodes) {
        if (any) entries += '\n';
        entries += "...";
        // Keeps a cut tree whose first 200 nodes are all folders from being shown as empty.
        any = true;
      }
      return fmt::format("工作区文件树：\n{}\n", any ? entries : std::string("(空)"));
    }
    case ContextItem::Kind::Text:
      return fmt::format("用户附加文本：\n{}\n", item.text);
  }
  return std::nullopt;
}

}  // namespace

std::string_view language_name(std::uint8_t id) {
  static constexpr std::array<std::string_view, 14> kNames = {
      "c", "rust", "python", "javascript", "typescript", "go", "java",
      "json", "markdown", "toml", "html", "css", "text", "image"};
  return id < kNames.size() ? kNames[id] : "text";
}

// With 12000 bytes and a limit of 5000, half is 2500: bytes 0 to 2500 and 9500 to the end stay,
// and the marker says 7000. Both cuts move backwards to a character start, so the head can shrink
// and the tail can grow by a few bytes. The marker comes on top of the limit.
std::string truncate_middle(std::string_view text, std::size_t limit) {
  const std::size_t n = text.size();
  if (n <= limit) return std::string(text);
  const std::size_t half = limit / 2;
  std::size_t head = half;
  while (head > 0 && is_utf8_continuation(text[head])) --head;
  std::size_t tail = n - half;
  while (tail > 0 && is_utf8_continuation(text[tail])) --tail;
  return valid_utf8(text.substr(0, head)) + fmt::format("\n...（已省略 {} 字符）...\n", n - limit) +
         valid_utf8(text.substr(tail));
}

std::string build_ai_context(const EditorContextInput& editor, const std::vector<ContextItem>& items) {
  std::string out;
  bool first = true;
  for (const auto& item : items) {
    auto p = piece(editor, item);
    if (!p) continue;
    // Each piece already ends in a newline, so this one leaves a blank line between pieces.
    if (!first) out += '\n';
    out += *p;
    first = false;
  }
  return out;
}

}  // namespace kelvra
