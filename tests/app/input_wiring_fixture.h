#pragma once
// A main window on a fake window with the input wiring the program installs
// at start (no recording slots): keys, characters, presses and timers reach
// the real handlers and the real tab, file and page operations. Files live in
// a temporary folder; the clipboard, the save picker and the chat provider
// (a local fake the program's own request worker reaches through the test
// build's network hook) stand in for the outside world.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/editor/editing.h"
#include "app/editor/files.h"
#include "app/editor/tabs.h"
#include "app/editor/tree_view.h"
#include "app/editor/trust.h"
#include "app/editor/workspace_open.h"
#include "app/window/deferred_commands.h"
#include "app/window/input_hooks.h"
#include "app/window/input_wiring.h"
#include "app/window/keyboard/char_input.h"
#include "base/text.h"
#include "core/buffer/piece_table.h"
#include "provider_redirect.h"
#include "shell_fixture.h"
#include "support/recording_clipboard.h"

namespace kelvra::test {

class WiringTest : public ShellTest {
 public:
  WiringTest() {
    reset_input_hooks();
    install_window_input_hooks();
    reset_char_join();
    reset_dialog_hooks();
    set_clipboard_backend_for_tests(&clipboard);
    deferred_dialogs().pick_save_path = [this](win::Hwnd, const std::string& title, const std::string&) {
      save_pickers.push_back(title);
      return std::optional<std::filesystem::path>{};
    };
    provider.route(kChatPath, stream_with(sse_data(delta_json("好的")) + "data: [DONE]\n\n"));
    hwnd = open();
    use_local_model(s().settings);  // the one model in use answers at the fake
  }
  ~WiringTest() override {
    trust_question() = saved_trust;
    reset_input_hooks();
    reset_deferred_dialogs();
    reset_dialog_hooks();
    set_clipboard_backend_for_tests(nullptr);
    for (int vk : {win::VK_CONTROL, win::VK_SHIFT, win::VK_MENU}) win::fake_set_key_state(vk, false);
  }

  EditorState& s() { return state_of(hwnd); }

  // The chat requests that reached the provider, in order.
  std::vector<CapturedRequest> chat_requests() const {
    std::vector<CapturedRequest> out;
    for (CapturedRequest& r : provider.requests())
      if (r.target == kChatPath) out.push_back(std::move(r));
    return out;
  }
  // Waits (at most 20 s) until `n` chat requests have arrived; their bodies.
  std::vector<nlohmann::json> wait_for_chat_requests(std::size_t n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (chat_requests().size() < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::vector<nlohmann::json> bodies;
    for (const CapturedRequest& r : chat_requests()) bodies.push_back(nlohmann::json::parse(r.body, nullptr, false));
    return bodies;
  }

  // A file of the temporary folder opened in a tab the way the program opens one.
  std::filesystem::path open_file(const std::string& name, const std::string& text) {
    const std::filesystem::path p = files / name;
    write_file(p, text);
    EXPECT_TRUE(open_file_by_kind(s(), p)) << s().status_text;
    return p;
  }
  // The temporary folder opened as the workspace the way the program opens
  // one (trusted with a Yes), its root listing in the tree.
  void open_workspace() {
    trust_question() = [](win::Hwnd, const std::string&) { return true; };
    auto trusted = confirm_workspace_trust(hwnd, files.path());
    ASSERT_TRUE(trusted);
    open_folder(s(), std::move(*trusted));
    wait_for_listing();
  }
  // The memory store the window opens on a worker as it starts is ready,
  // taken in on the window's own timers: until then the tick runs for it.
  void wait_for_memory_store() {
    for (int i = 0; i < 5000 && !(s().ai.warm_data && s().ai.warm_data->ready); ++i) {
      advance(std::chrono::milliseconds(16), std::chrono::milliseconds(16));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(s().ai.warm_data && s().ai.warm_data->ready);
  }
  // An opened folder's first listing is in (its message also sets the status line).
  void wait_for_listing() {
    for (int i = 0; i < 2000 && s().workspace.root_listing; ++i) {
      win::pump_messages();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(s().workspace.root_listing);
  }
  // The middle of the files view's row `i`, in window DIPs.
  std::pair<float, float> tree_row_point(std::size_t i) {
    const LayoutRect p = tree_panel_rect(s());
    return {p.x + 60, p.y + tree_first_row_top(s()) + tree_row_height(s()) * (static_cast<float>(i) + 0.5f)};
  }
  std::string text() {
    const PieceTable& b = s().document.buffer;
    return piece_table_bytes_range(b, 0, piece_table_text_length(b));
  }

  // A key press with the modifiers held (released afterwards); posted work
  // (the deferred dialogs) runs before it returns.
  void press(std::uint32_t vk, bool ctrl = false, bool shift = false, bool alt = false) {
    win::fake_set_key_state(win::VK_CONTROL, ctrl);
    win::fake_set_key_state(win::VK_SHIFT, shift);
    win::fake_set_key_state(win::VK_MENU, alt);
    win::send_message(hwnd, win::WM_KEYDOWN, vk, 0);
    for (int k : {win::VK_CONTROL, win::VK_SHIFT, win::VK_MENU}) win::fake_set_key_state(k, false);
    win::pump_messages();
  }
  void type(std::string_view utf8) {
    for (char16_t u : utf8_to_utf16(utf8)) win::send_message(hwnd, win::WM_CHAR, u, 0);
  }

  // The pointer, in client pixels (96 DPI: DIPs).
  void mouse(win::UINT msg, float x, float y, win::WPARAM w = 0) {
    win::send_message(hwnd, msg, w, win::make_lparam(static_cast<int>(x), static_cast<int>(y)));
  }
  void click(float x, float y) {
    mouse(win::WM_LBUTTONDOWN, x, y, win::MK_LBUTTON);
    mouse(win::WM_LBUTTONUP, x, y);
  }
  // Draws the pending frame, so the rectangles the drawing records are there.
  void frame() {
    win::invalidate_rect(hwnd);
    win::pump_messages();
  }

  win::Hwnd hwnd;
  TrustQuestion saved_trust = trust_question();
  TempDir files;
  RecordingClipboard clipboard;
  std::vector<std::string> save_pickers;  // titles of the save pickers shown

  static constexpr const char* kChatPath = "/v1/chat/completions";
  FakeProvider provider;
  ProviderRedirect redirect{provider};
};

}  // namespace kelvra::test
