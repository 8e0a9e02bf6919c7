// The editor's part of a request's context, taken from the window's state.
#include "app/editor/ai_context.h"
#include "app/editor/lsp.h"
#include "chat_fixture.h"
#include "core/buffer/piece_table.h"

namespace kelvra::test {
namespace {

using ContextTest = ChatWindowTest;

TEST_F(ContextTest, ActiveDocumentSelectionOtherTabsDiagnosticsAndTree) {
  // Tab 0: a saved document; tab 1: settings; tab 2 (active): the live document.
  s->tabs.clear();
  s->tabs.resize(3);
  s->tabs[0].document.path = "/w/other.py";
  s->tabs[0].document.buffer = piece_table_from_text("print('other')\n");
  s->tabs[0].document.language = LanguageId::Python;
  s->tabs[1].kind = TabKind::Settings;
  s->active_tab = 2;
  s->document.path = "/w/main.rs";
  s->document.language = LanguageId::Rust;
  s->document.buffer = piece_table_from_text("fn main() {}\nlet x = 1;\n");
  // Made backwards, across a line break.
  s->document.selection = {true, {1, 3}, true, {0, 3}};

  EditorContextInput in = editor_context_input(*s);
  ASSERT_TRUE(in.active);
  EXPECT_EQ(in.active->path, "/w/main.rs");
  EXPECT_EQ(in.selection_anchor, 16u);
  EXPECT_EQ(in.selection_caret, 3u);
  ASSERT_EQ(in.document_tabs.size(), 2u);
  EXPECT_EQ(in.document_tabs[0].position, 0u);
  EXPECT_EQ(in.document_tabs[0].document.text, "print('other')\n");
  EXPECT_EQ(in.document_tabs[1].position, 2u);
  EXPECT_EQ(in.document_tabs[1].document.text, "fn main() {}\nlet x = 1;\n");
  EXPECT_TRUE(in.diagnostics.empty());
  EXPECT_FALSE(in.tree);

  // The window's problems of the active file, in the order the server sent them.
  lsp::Diagnostic unused, missing;
  unused.range = {{2, 5}, {2, 6}};
  unused.severity = 2;
  unused.message = "unused";
  missing.range = {{1, 1}, {1, 2}};
  missing.severity = 1;
  missing.message = "missing ;";
  store_problems(s->lsp_editor, "file:///w/main.rs", {unused, missing});
  s->ai.context_items = {{ContextItem::Kind::Selection, {}}, {ContextItem::Kind::Diagnostics, {}},
                         {ContextItem::Kind::WorkspaceTree, {}}};
  const std::string text = window_ai_context(*s);
  EXPECT_NE(text.find("main() {}\nlet"), std::string::npos) << text;
  EXPECT_NE(text.find("当前 LSP 诊断：\n[Error] 1:1 missing ;\n[Warning] 2:5 unused\n"), std::string::npos) << text;
  EXPECT_NE(text.find("未加载工作区文件树。\n"), std::string::npos);

  // The settings tab active: no current document.
  s->active_tab = 1;
  EXPECT_FALSE(editor_context_input(*s).active);
}

}  // namespace
}  // namespace kelvra::test
