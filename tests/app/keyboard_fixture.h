#pragma once
// A main window on a fake window with one document, recording slots for the
// fields and operations other parts own, a fake clipboard and a terminal
// whose shell records what it is sent.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../app_terminal/terminal_fixture.h"
#include "app/editor/clipboard.h"
#include "app/editor/editing.h"
#include "app/terminal/terminal_session.h"
#include "app/window/deferred_commands.h"
#include "app/window/input_hooks.h"
#include "app/window/keyboard/char_input.h"
#include "base/text.h"
#include "shell_fixture.h"
#include "support/recording_clipboard.h"

namespace kelvra::test {

// A field that records what reaches it; `takes_every_key` makes it a modal one.
struct FakeField {
  bool focused = false;
  bool takes_every_key = false;
  std::string typed;
  std::vector<std::uint32_t> keys;

  TextFieldHooks hooks() {
    TextFieldHooks h;
    h.focused = [this](const EditorState&) { return focused; };
    h.insert_char = [this](EditorState&, char32_t c) { append_utf8(typed, c); };
    h.key = [this](EditorState&, std::uint32_t vk, bool, bool) {
      keys.push_back(vk);
      if (vk == win::VK_RETURN) focused = false;
      return takes_every_key || vk == win::VK_RETURN || vk == win::VK_ESCAPE;
    };
    return h;
  }
};

class KeyboardTest : public ShellTest {
 public:
  KeyboardTest() {
    reset_input_hooks();
    reset_char_join();
    set_clipboard_backend_for_tests(&clipboard);
    InputHooks& h = input_hooks();
    h.settings_form = form.hooks();
    h.eval_config = eval.hooks();
    h.clone_dialog = clone.hooks();
    h.palette = palette.hooks();
    h.terminal = [this](EditorState&) { return &terminal; };
    h.activate_tab = [this](EditorState&, std::size_t i) {
      calls.push_back("activate " + std::to_string(i));
      return true;
    };
    h.save_document = [this](EditorState&) { calls.push_back("save"); };
    h.toggle_markdown_preview = [this](EditorState&) { calls.push_back("preview"); };
    h.undo_tree_delete = [this](EditorState&) { calls.push_back("undo tree delete"); };
    h.set_terminal_input_mode = [this](EditorState&, bool on) { calls.push_back(on ? "input on" : "input off"); };
    h.ensure_terminal_shell = [this](EditorState&) { calls.push_back("shell"); };
    hwnd = open();
    // The window's one document is shown in its tab: keys reach it.
    s().tabs.emplace_back();
    s().active_tab = 0;
  }
  ~KeyboardTest() override {
    reset_input_hooks();
    reset_deferred_dialogs();
    set_clipboard_backend_for_tests(nullptr);
    for (int vk : {win::VK_CONTROL, win::VK_SHIFT, win::VK_MENU}) win::fake_set_key_state(vk, false);
  }

  EditorState& s() { return state_of(hwnd); }

  void load(std::string text, TextPosition caret = {}) {
    s().document = new_document_state();
    s().document.buffer = piece_table_from_text(std::move(text));
    set_caret(s(), caret);
  }
  std::string text() {
    const PieceTable& b = s().document.buffer;
    return piece_table_bytes_range(b, 0, piece_table_text_length(b));
  }

  // A key press with the given modifiers held (released afterwards).
  win::LRESULT press(std::uint32_t vk, bool ctrl = false, bool shift = false, bool alt = false) {
    win::fake_set_key_state(win::VK_CONTROL, ctrl);
    win::fake_set_key_state(win::VK_SHIFT, shift);
    win::fake_set_key_state(win::VK_MENU, alt);
    const win::LRESULT r = win::send_message(hwnd, win::WM_KEYDOWN, vk, 0);
    for (int k : {win::VK_CONTROL, win::VK_SHIFT, win::VK_MENU}) win::fake_set_key_state(k, false);
    return r;
  }
  void type_units(std::u16string_view units) {
    for (char16_t u : units) win::send_message(hwnd, win::WM_CHAR, u, 0);
  }
  void type(std::string_view utf8) { type_units(utf8_to_utf16(utf8)); }
  void compose(std::string composition, std::string result = {}) {
    win::fake_set_ime_strings(hwnd, composition, {});
    win::send_message(hwnd, win::WM_IME_STARTCOMPOSITION, 0, 0);
    win::send_message(hwnd, win::WM_IME_COMPOSITION, 0, win::GCS_COMPSTR);
    if (result.empty()) return;
    win::fake_set_ime_strings(hwnd, {}, result);
    win::send_message(hwnd, win::WM_IME_COMPOSITION, 0, win::GCS_RESULTSTR);
    win::send_message(hwnd, win::WM_IME_ENDCOMPOSITION, 0, 0);
  }

  void reset_terminal() {
    std::destroy_at(&terminal);
    std::construct_at(&terminal, new_terminal_session());
  }
  // A running shell of `kind` behind the terminal, with the keyboard.
  std::shared_ptr<FakeShellState> shell(PtyKind kind = PtyKind::PseudoTerminal) {
    auto state = std::make_shared<FakeShellState>();
    state->kind = kind;
    terminal.conpty.emplace(std::make_unique<FakeShell>(state), std::jthread{});
    terminal.running = true;
    terminal.focused = true;
    return state;
  }

  win::Hwnd hwnd;
  RecordingClipboard clipboard;
  FakeField form, eval, clone, palette;
  TerminalSession terminal = new_terminal_session();
  std::vector<std::string> calls;
};

}  // namespace kelvra::test
