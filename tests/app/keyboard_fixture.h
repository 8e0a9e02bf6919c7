#pragma once
// A main window on a fake window with the wiring the program installs and
// one untitled document in its tab; the terminal's shell is a stand-in that
// records what it is sent.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../app_terminal/terminal_fixture.h"
#include "app/editor/editing.h"
#include "app/terminal/terminal_session.h"
#include "input_wiring_fixture.h"

namespace kelvra::test {

class KeyboardTest : public WiringTest {
 public:
  KeyboardTest() {
    // The window's one document is shown in its tab: keys reach it.
    s().tabs.emplace_back();
    s().active_tab = 0;
  }

  void load(std::string text, TextPosition caret = {}) {
    s().document = new_document_state();
    s().document.buffer = piece_table_from_text(std::move(text));
    set_caret(s(), caret);
  }

  // A key press with the given modifiers held (released afterwards); posted
  // work waits for the next pump.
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
  void compose(std::string composition, std::string result = {}) {
    win::fake_set_ime_strings(hwnd, composition, {});
    win::send_message(hwnd, win::WM_IME_STARTCOMPOSITION, 0, 0);
    win::send_message(hwnd, win::WM_IME_COMPOSITION, 0, win::GCS_COMPSTR);
    if (result.empty()) return;
    win::fake_set_ime_strings(hwnd, {}, result);
    win::send_message(hwnd, win::WM_IME_COMPOSITION, 0, win::GCS_RESULTSTR);
    win::send_message(hwnd, win::WM_IME_ENDCOMPOSITION, 0, 0);
  }

  TerminalSession& terminal() { return s().terminal; }
  void reset_terminal() {
    std::destroy_at(&s().terminal);
    std::construct_at(&s().terminal, new_terminal_session());
  }
  // A running shell of `kind` behind the terminal, with the keyboard.
  std::shared_ptr<FakeShellState> shell(PtyKind kind = PtyKind::PseudoTerminal) {
    auto state = std::make_shared<FakeShellState>();
    state->kind = kind;
    terminal().conpty.emplace(std::make_unique<FakeShell>(state), std::jthread{});
    terminal().running = true;
    terminal().focused = true;
    s().layout.bottom_panel_shown = true;  // where it takes the keys
    s().layout.bottom_panel_height = 200;
    return state;
  }

  // The sandbox evaluation's page, its topic box focused.
  void focus_eval_topic() {
    open_sandbox_eval_tab(s());
    s().sandbox_eval.focused_input = 0;
  }
};

}  // namespace kelvra::test
