// The keyboard focus through the wiring the program installs: edit keys act
// on the one field that has the focus and never on the document behind it
// (its text and its file on disk stay as they were, autosave on); a box takes
// keys only while it is on screen; pressing one field takes the focus from
// the other; the completion list takes the presses and the wheel over it.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "app/commands.h"
#include "app/editor/lsp.h"
#include "app/editor/tabs.h"
#include "app/editor/tree_view.h"
#include "app/editor/viewport.h"
#include "app/render/completion_popup.h"
#include "app/render/damage.h"
#include "app/render/find_bar.h"
#include "app/window/chat_input.h"
#include "app/window/focus.h"
#include "app/window/mouse/content_actions.h"
#include "app/window/mouse/regions.h"
#include "input_wiring_fixture.h"

namespace kelvra::test {
namespace {

using std::chrono::milliseconds;

class FocusWiring : public WiringTest {
 public:
  // A file with a word typed at its end and saved by the autosave.
  std::filesystem::path open_typed_file() {
    const auto file = open_file("doc.txt", "alpha\nbeta\n");
    click_in_document(0);
    press(win::VK_END);
    type("word");
    autosave();
    EXPECT_EQ(read_file(file), "alphaword\nbeta\n");
    return file;
  }
  void autosave() { advance(milliseconds(s().auto_save.debounce_ms), milliseconds(s().auto_save.debounce_ms)); }
  // A press on line `line` of the shown document.
  void click_in_document(std::uint64_t line) {
    frame();
    const auto view = active_editor_viewport_rect(s());
    ASSERT_TRUE(view);
    click(view->x + 40, view->y + (static_cast<float>(line) + 0.5f) * s().editor_font.line_height);
  }
  void click_chat_input() {
    frame();
    const auto box = ai_input_box_rect(s());
    ASSERT_TRUE(box);
    click(box->x + box->width / 2, box->y + box->height / 2);
  }
  void click_new_tab_box() {
    frame();
    const auto& r = s().browser.new_tab.rect;
    ASSERT_TRUE(r);
    click((r->left + r->right) / 2, (r->top + r->bottom) / 2);
  }
  void click_tab(std::size_t i) {
    frame();
    const auto strip = tab_strip_area(s());
    ASSERT_TRUE(strip);
    for (const TabStripRecord& rec : s().frame.tab_records)
      if (rec.index == i) return click(strip->x + rec.x - s().frame.tab_scroll.current + 8, strip->y + 15);
    ADD_FAILURE() << "no tab " << i << " drawn";
  }
  // The document's text whether its tab is active or not.
  std::string document_text() {
    for (std::size_t i = 0; i < s().tabs.size(); ++i) {
      if (s().tabs[i].kind != TabKind::Document) continue;
      const PieceTable& b = i == s().active_tab ? s().document.buffer : s().tabs[i].document.buffer;
      return piece_table_bytes_range(b, 0, piece_table_text_length(b));
    }
    return {};
  }
  // Every field's text, by name.
  std::map<std::string, std::string> field_texts() {
    EditorState& e = s();
    return {
        {"chat input", e.ai.input},
        {"find field", e.find.query},
        {"replace field", e.find.replacement},
        {"command palette", e.palette.query},
        {"workspace search box", e.search_panel.query},
        {"files view name box", e.tree_inline_edit ? e.tree_inline_edit->name : ""},
        {"new-tab address box", e.browser.new_tab.text},
        {"new-project name", e.new_project.name},
        {"settings field", e.settings_pages.form.display_name},
        {"evaluation field", e.sandbox_eval.topic},
        {"history field", e.ai.history_search},
    };
  }
  std::string field_text(FocusField f) { return field_texts()[std::string(focus_field_name(f))]; }
};

// ---- every focusable field x every edit key

struct FieldRow {
  FocusField field;
  std::function<void(FocusWiring&)> focus;
  bool takes_paste;  // Ctrl+V puts the clipboard's text into it
};

void PrintTo(const FieldRow& row, std::ostream* os) { *os << focus_field_name(row.field); }

struct EditKey {
  const char* name;
  std::uint32_t vk;
  bool ctrl = false, shift = false;
};

const EditKey kEditKeys[] = {
    {"Ctrl+Z", 'Z', true},          {"Ctrl+Y", 'Y', true},        {"Ctrl+Shift+Z", 'Z', true, true},
    {"Ctrl+X", 'X', true},          {"Ctrl+C", 'C', true},        {"Ctrl+V", 'V', true},
    {"Ctrl+Shift+V", 'V', true, true}, {"Ctrl+A", 'A', true},     {"Ctrl+D", 'D', true},
    {"Ctrl+/", win::VK_OEM_2, true}, {"Ctrl+Home", win::VK_HOME, true}, {"Ctrl+End", win::VK_END, true},
    {"Ctrl+Left", win::VK_LEFT, true}, {"Backspace", win::VK_BACK}, {"Delete", win::VK_DELETE},
    {"Home", win::VK_HOME},         {"End", win::VK_END},         {"Left", win::VK_LEFT},
    {"Right", win::VK_RIGHT},       {"Up", win::VK_UP},           {"Down", win::VK_DOWN},
    {"Tab", win::VK_TAB},
};

class EditKeysByFocus : public FocusWiring, public ::testing::WithParamInterface<FieldRow> {};

TEST_P(EditKeysByFocus, ChangeOnlyTheFocusedField) {
  const FieldRow& row = GetParam();
  const auto file = open_typed_file();
  clipboard.text = "clip";
  row.focus(*this);
  ASSERT_EQ(focused_fields(s()), std::vector{row.field});
  const std::string before_doc = document_text();
  const TextPosition caret = s().document.caret;
  for (const EditKey& k : kEditKeys) {
    SCOPED_TRACE(k.name);
    auto others = field_texts();
    others.erase(std::string(focus_field_name(row.field)));
    const std::string own = field_text(row.field);
    press(k.vk, k.ctrl, k.shift);
    EXPECT_EQ(document_text(), before_doc);
    if (s().tabs[s().active_tab].kind == TabKind::Document) {
      EXPECT_EQ(s().document.caret, caret);
      EXPECT_FALSE(selection_counts(s().document.selection));
    }
    EXPECT_EQ(clipboard.text, "clip");
    auto after = field_texts();
    after.erase(std::string(focus_field_name(row.field)));
    EXPECT_EQ(after, others);
    if (k.vk == 'V' && !k.shift && row.takes_paste) EXPECT_EQ(field_text(row.field), own + "clip");
  }
  autosave();
  EXPECT_EQ(read_file(file), "alphaword\nbeta\n");
}

const FieldRow kFieldRows[] = {
    {FocusField::ChatInput, [](FocusWiring& t) { t.click_chat_input(); }, true},
    {FocusField::FindField, [](FocusWiring& t) { t.press('F', true); }, true},
    {FocusField::ReplaceField,
     [](FocusWiring& t) {
       t.press('H', true);
       t.press(win::VK_TAB);
     },
     true},
    {FocusField::Palette, [](FocusWiring& t) { t.press('P', true); }, true},
    {FocusField::WorkspaceSearch,
     [](FocusWiring& t) {
       t.press('P', true);
       t.type("全局搜索");
       t.press(win::VK_RETURN);
     },
     true},
    {FocusField::NewTabBox,
     [](FocusWiring& t) {
       open_new_tab_page(t.s());
       t.click_new_tab_box();
     },
     false},
    {FocusField::TreeNameBox,
     [](FocusWiring& t) {
       write_file(t.files / "other.txt", "other\n");
       t.open_workspace();
       open_new_tab_page(t.s());
       t.s().workspace.tree_focused = true;
       t.s().workspace.selection = find_node_by_path(t.s(), t.files / "other.txt");
       t.press(win::VK_F2);
     },
     false},  // Ctrl keys do nothing while a name is typed
    {FocusField::NewProjectName, [](FocusWiring& t) { t.press('N', true); }, true},
    {FocusField::SettingsField,
     [](FocusWiring& t) {
       open_settings_tab(t.s());
       SettingsPages& p = t.s().settings_pages;
       p.active = SettingsTab::Models;
       p.editing_model = true;
       p.form.display_name = "name";
       p.form.focused_field = 4;
     },
     true},
    {FocusField::EvalField,
     [](FocusWiring& t) {
       open_sandbox_eval_tab(t.s());
       t.s().sandbox_eval.focused_input = 0;
     },
     true},
    {FocusField::HistoryField,
     [](FocusWiring& t) {
       t.s().ai.history_open = true;
       t.s().ai.history_search_focused = true;
     },
     true},
};

INSTANTIATE_TEST_SUITE_P(Fields, EditKeysByFocus, ::testing::ValuesIn(kFieldRows),
                         [](const ::testing::TestParamInfo<FieldRow>& i) {
                           std::string name;
                           for (char c : focus_field_name(i.param.field))
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           return name;
                         });

// ---- a box takes keys only while it is on screen

// Rename box open, a document tab pressed: the files view and its box are
// gone; "zz" and Return go to the document, and no file is renamed. A press
// elsewhere in the files view ends the box too.
TEST_F(FocusWiring, ARenameBoxEndsWithAPressOutsideIt) {
  write_file(files / "other.txt", "other\n");
  open_workspace();
  const auto file = open_file("doc.txt", "alpha\n");
  const auto rename = [&] {
    open_new_tab_page(s());
    s().workspace.tree_focused = true;
    s().workspace.selection = find_node_by_path(s(), files / "other.txt");
    press(win::VK_F2);
    ASSERT_TRUE(s().tree_inline_edit);
    type("x");
  };
  rename();
  click_tab(0);
  ASSERT_EQ(s().active_tab, 0u);
  EXPECT_FALSE(s().tree_inline_edit);
  type("zz");
  press(win::VK_RETURN);
  EXPECT_TRUE(std::filesystem::exists(files / "other.txt"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files.path()), {}), 2);
  EXPECT_NE(document_text().find("zz"), std::string::npos);

  rename();
  frame();
  const LayoutRect tree = tree_panel_rect(s());
  click(tree.x + 20, tree.y + tree.height - 5);  // below the rows
  EXPECT_FALSE(s().tree_inline_edit);
  press(win::VK_RETURN);
  EXPECT_TRUE(std::filesystem::exists(files / "other.txt"));
  (void)file;
}

// 全局搜索 from the palette with the bottom panel hidden shows the panel with
// the search view and gives its box the keys, the shell's included.
TEST_F(FocusWiring, WorkspaceSearchFromThePaletteShowsItsViewAndTakesTheKeys) {
  open_file("doc.txt", "alpha\n");
  ASSERT_FALSE(s().layout.bottom_panel_shown);
  press('P', true);
  type("全局搜索");
  press(win::VK_RETURN);
  EXPECT_TRUE(s().layout.bottom_panel_shown);
  EXPECT_TRUE(s().search_panel.shown);
  EXPECT_EQ(focused_fields(s()), std::vector{FocusField::WorkspaceSearch});
  type("abc");
  press(win::VK_BACK);
  for (std::uint32_t vk : {win::VK_LEFT, win::VK_RIGHT, win::VK_HOME, win::VK_DELETE}) press(vk);
  EXPECT_EQ(s().search_panel.query, "ab");
  EXPECT_EQ(s().terminal.queued_input, "");
  EXPECT_EQ(document_text(), "alpha\n");

  // Hiding the panel takes the box away with it: the keys are the document's again.
  press(win::VK_OEM_3, true);
  press(win::VK_OEM_3, true);
  press(win::VK_OEM_3, true);
  EXPECT_FALSE(s().layout.bottom_panel_shown);
  EXPECT_FALSE(s().search_panel.shown);
}

// The chat input squeezed to nothing loses the focus: Return sends no
// request. The splitters leave the chat its toolbar's width; a window made
// narrower than the panels beside it takes the rest.
TEST_F(FocusWiring, AChatInputSqueezedToNothingLosesTheFocus) {
  open_file("doc.txt", "alpha\n");
  click_chat_input();
  type("hello");
  ASSERT_TRUE(s().ai.input_focused);
  frame();
  const Regions r = regions_of(s().layout);
  const float edge = r.W - r.R;
  // The editor's edge fully left, then the sidebar's fully right.
  const auto drag = [&](float from, float to) {
    mouse(win::WM_LBUTTONDOWN, from, r.Y0 + 100, win::MK_LBUTTON);
    mouse(win::WM_MOUSEMOVE, to, r.Y0 + 100, win::MK_LBUTTON);
    mouse(win::WM_LBUTTONUP, to, r.Y0 + 100);
  };
  drag(edge, 0);
  drag(regions_of(s().layout).L, r.W);
  win::fake_resize(hwnd, 420, 800);
  ASSERT_LT(regions_of(s().layout).centre_w, 20.0f);
  EXPECT_FALSE(s().ai.input_focused);
  press(win::VK_RETURN);
  EXPECT_EQ(s().ai.input, "hello");
  EXPECT_TRUE(chat_requests().empty());
}

// ---- one focus owner

// Fields pressed in turn: each press takes the focus from the one before and
// draws that one again, without its outline and caret.
TEST_F(FocusWiring, PressingOneFieldTakesTheFocusFromTheOther) {
  click_chat_input();
  ASSERT_TRUE(s().ai.input_focused);
  frame();
  click_new_tab_box();
  EXPECT_TRUE(s().browser.new_tab.focused);
  EXPECT_FALSE(s().ai.input_focused);
  EXPECT_TRUE(s().dirty_rects.full_repaint);

  open_file("doc.txt", "alpha\n");
  click_chat_input();
  ASSERT_TRUE(s().ai.input_focused);
  frame();
  click_in_document(0);
  EXPECT_FALSE(s().ai.input_focused);
  EXPECT_TRUE(s().dirty_rects.full_repaint);
  type("x");
  EXPECT_EQ(s().ai.input, "");
  EXPECT_EQ(document_text(), "xalpha\n");

  // The find field, drawn over the text, takes the press (not the text under it).
  press('F', true);
  click_chat_input();
  ASSERT_EQ(focused_fields(s()), std::vector{FocusField::ChatInput});
  const TextPosition caret = s().document.caret;
  frame();
  const LayoutRect text_view = frame_regions(s()).editor;
  const LayoutRect bar = find_bar_rect(text_view.x, text_view.y, text_view.width, false);  // as drawn
  click(bar.x + bar.width / 2, bar.y + 20);
  EXPECT_EQ(focused_fields(s()), std::vector{FocusField::FindField});
  EXPECT_EQ(s().document.caret, caret);
  type("y");
  EXPECT_EQ(s().find.query, "y");
  EXPECT_EQ(s().ai.input, "");
}

// ---- the completion list

TEST_F(FocusWiring, TheCompletionListTakesPressesAndTheWheel) {
  open_file("doc.c", "int va\nint x;\n");
  const auto show_list = [&] {
    set_caret(s(), {0, piece_table_line_length(s().document.buffer, 0).value()});
    CompletionPopup& c = s().lsp_editor.completion;  // the language server's answer
    c.items.clear();
    for (const char* label : {"value", "variant", "vector", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9"}) {
      lsp::CompletionItem item;
      item.label = label;
      c.items.push_back(item);
    }
    c.selected = 0;
    c.anchor_line = 0;
    c.anchor_column = 4;
    c.shown = true;
    frame();
    return completion_popup_geometry(s()).value();
  };
  // It opens under the caret's line, where the caret is drawn.
  CompletionPopupLayout l = show_list();
  ASSERT_FALSE(s().frame.blink.editor.empty());
  const LayoutRect caret = s().frame.blink.editor.back();
  EXPECT_NEAR(l.box.y, caret.y + caret.height, 1.0f);
  EXPECT_LE(l.box.x, caret.x + 1.0f) << "a narrow column moves the list left of the caret, never right";
  // A press on a row accepts that item.
  click(l.box.x + 20, l.box.y + kCompletionRowHeight * 1.5f);
  EXPECT_FALSE(s().lsp_editor.completion.shown);
  EXPECT_EQ(document_text(), "int variant\nint x;\n");

  // The wheel over it moves through the list, not the text under it.
  l = show_list();
  const float scroll = s().document.scroll_y;
  win::Point at{static_cast<std::int32_t>(l.box.x + 20), static_cast<std::int32_t>(l.box.y + 10)};
  win::client_to_screen(hwnd, at);
  win::send_message(hwnd, win::WM_MOUSEWHEEL, win::make_wparam(0, -120), win::make_lparam(at.x, at.y));
  EXPECT_EQ(s().lsp_editor.completion.selected, 3u);
  EXPECT_EQ(s().document.scroll_y, scroll);
  EXPECT_TRUE(s().lsp_editor.completion.shown);

  // A press elsewhere (below the list, past the text's last line) closes it
  // and then places the caret as usual.
  const std::string before = document_text();
  click(l.box.x + 20, l.box.y + l.box.height + 20);
  EXPECT_FALSE(s().lsp_editor.completion.shown);
  EXPECT_EQ(s().document.caret.line, 2u);  // the empty last line
  EXPECT_EQ(document_text(), before);
}

}  // namespace
}  // namespace kelvra::test
