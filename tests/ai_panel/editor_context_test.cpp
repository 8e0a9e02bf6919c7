/*
 * Checks the text that build_ai_context makes from an editor state and a list of context items,
 * mostly by exact comparison. Each test takes a fresh state from one helper, changes its own copy
 * and builds again, so no test depends on another. Pieces follow the order of the items, and a
 * piece with no text adds no separator either.
 */
#include <gtest/gtest.h>

#include "ai_panel/editor_context.h"

using namespace kelvra;
using Kind = ContextItem::Kind;

namespace {

// The active document has two lines but its tab only the first, so the output shows which of them
// a piece was read from. The selection, diagnostics and tree are left for the tests to fill.
EditorContextInput editor() {
  EditorContextInput e;
  e.active = ContextDocument{std::string("src/main.rs"), "fn main() {}\nlet x = 1;", 1};
  e.document_tabs = {{0, {std::string("src/main.rs"), "fn main() {}", 1}}, {2, {std::nullopt, "draft", 12}}};
  return e;
}

}  // namespace

TEST(EditorContext, PiecesInTheirFixedForms) {
  EditorContextInput e = editor();
  EXPECT_EQ(build_ai_context(e, {}), "");
  EXPECT_EQ(build_ai_context(e, {{Kind::CurrentFile, {}}, {Kind::Text, "看这里"}}),
            "```\n// file: src/main.rs (language: rust)\nfn main() {}\nlet x = 1;\n```\n"
            "\n用户附加文本：\n看这里\n");
  // A tab without a path is named by its index plus one, so index 2 gives 未命名-3.
  EXPECT_EQ(build_ai_context(e, {{Kind::OpenFiles, {}}}),
            "打开的文件列表：\n```\n// file: src/main.rs (language: rust)\nfn main() {}\n```\n"
            "```\n// file: 未命名-3 (language: text)\ndraft\n```\n");
  // The language stays rust without a path, so it comes from the document's language number and
  // not from the file extension.
  e.active->path.reset();
  EXPECT_TRUE(build_ai_context(e, {{Kind::CurrentFile, {}}}).starts_with("```\n// file: 当前文件 (language: rust)\n"));
}

TEST(EditorContext, SelectionIsOrderedAndEmptyGivesNothing) {
  EditorContextInput e = editor();
  EXPECT_EQ(build_ai_context(e, {{Kind::Selection, {}}, {Kind::Text, "t"}}), "用户附加文本：\nt\n");  // no separator
  // Both ends are now set but equal, unlike the unset selection above; neither gives any text.
  e.selection_anchor = 3;
  e.selection_caret = 3;
  EXPECT_EQ(build_ai_context(e, {{Kind::Selection, {}}}), "");
  // Offsets 3 to 7, end excluded, cover "main" in "fn main() {}".
  e.selection_caret = 7;
  const std::string forwards = build_ai_context(e, {{Kind::Selection, {}}});
  EXPECT_EQ(forwards, "```\n// file: src/main.rs (选区) (language: rust)\nmain\n```\n");
  std::swap(*e.selection_anchor, *e.selection_caret);
  EXPECT_EQ(build_ai_context(e, {{Kind::Selection, {}}}), forwards);
}

TEST(EditorContext, DiagnosticsSortedBySeverityAndCappedAt20) {
  EditorContextInput e = editor();
  EXPECT_EQ(build_ai_context(e, {{Kind::Diagnostics, {}}}), "当前文件暂无 LSP 诊断信息。\n");
  // Odd i gives 12 errors and even i 13 warnings, so the cap of 20 keeps all the errors and the
  // first 8 warnings.
  for (std::uint32_t i = 0; i < 25; ++i)
    e.diagnostics.push_back({"m" + std::to_string(i), i, 4, static_cast<std::uint8_t>(i % 2 == 0 ? 2 : 1)});
  e.diagnostics.push_back({"odd", 99, 0, 7});
  const std::string text = build_ai_context(e, {{Kind::Diagnostics, {}}});
  std::vector<std::string> lines;
  for (std::size_t p = 0, q; (q = text.find('\n', p)) != std::string::npos; p = q + 1) lines.push_back(text.substr(p, q - p));
  // One heading plus 20 entries.
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_EQ(lines[0], "当前 LSP 诊断：");
  // 12 errors first in store order, then warnings.
  EXPECT_EQ(lines[1], "[Error] 1:4 m1");
  EXPECT_EQ(lines[12], "[Error] 23:4 m23");
  EXPECT_EQ(lines[13], "[Warning] 0:4 m0");
  EXPECT_EQ(text.find("odd"), std::string::npos);
}

TEST(EditorContext, WorkspaceTreeListsFilesOfTheFirst200Nodes) {
  EditorContextInput e = editor();
  EXPECT_EQ(build_ai_context(e, {{Kind::WorkspaceTree, {}}}), "未加载工作区文件树。\n");
  // An empty tree is not a missing one: each has its own message.
  e.tree.emplace();
  EXPECT_EQ(build_ai_context(e, {{Kind::WorkspaceTree, {}}}), "工作区文件树：\n(空)\n");
  // Every tenth node is a folder. Folders are not listed but use up the allowance, so the first
  // 200 nodes yield 180 files, ending at f199.
  for (int i = 0; i < 250; ++i) e.tree->push_back({"f" + std::to_string(i), i % 10 == 0});
  const std::string text = build_ai_context(e, {{Kind::WorkspaceTree, {}}});
  EXPECT_TRUE(text.starts_with("工作区文件树：\nf1\nf2\n"));
  EXPECT_TRUE(text.ends_with("\nf199\n...\n"));
  EXPECT_EQ(text.find("f200"), std::string::npos);
  EXPECT_EQ(text.find("f10\n"), std::string::npos);  // folders are not listed
}
