#pragma once
// A main window on a fake window whose chat requests go to the local fake
// provider through the program's own worker, and finished replies run
// through the program's own executor.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string_view>
#include <thread>
#include <vector>

#include "ai/chat_worker.h"
#include "ai/client.h"
#include "ai_panel/chat_send.h"
#include "app/editor/ai_window_hooks.h"
#include "app/shell_fixture.h"
#include "app/window_timers.h"
#include "fake_provider.h"
#include "provider_redirect.h"

namespace kelvra::test {

inline constexpr const char* kChatTarget = "/v1/chat/completions";

// A reply block that needs a folder: these windows have none, so running the
// reply puts the program's notice into its conversation.
inline constexpr std::string_view kRunBlock = "\n<<<<<<< KELVRA_RUN\nls\n>>>>>>> KELVRA_END_RUN\n";
inline constexpr std::string_view kNoFolderNotice =
    "提示：尚未打开工作区文件夹，无法直接创建/修改文件。请先通过“文件 → 打开文件夹”打开一个项目再试。";

// How often `what` occurs in `text` (a request body, say).
inline std::size_t count_of(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// "provider.test" passes the address guard and lands on the fake.
inline ClientTestSettings redirect_to(const FakeProvider& server) {
  ClientTestSettings t;
  t.extra_ca_file = server.ca_file();
  t.resolver = [](const std::string& name, std::uint16_t) -> std::expected<std::vector<IpAddress>, std::string> {
    if (name == "provider.test") return std::vector<IpAddress>{*IpAddress::parse("93.184.216.34")};
    return std::unexpected(std::string("Name or service not known"));
  };
  t.connect_to = {"provider.test:443:127.0.0.1:" + std::to_string(server.port())};
  return t;
}

// A window's chat with one model profile "本地模型" in use, at "provider.test"
// (which a ProviderRedirect sends to the fake), which is returned.
inline AiModelProfile chat_with_fake_provider(EditorState& s) {
  use_local_model(s.settings);
  return local_model_profile();
}

class ChatWindowTest : public ShellTest {
 protected:
  FakeProvider server;
  ProviderRedirect redirect{server};
  win::Hwnd h = win::Hwnd::None;
  EditorState* s = nullptr;
  AiModelProfile profile;

  ChatWindowTest() {
    reset_chat_window_hooks();
    h = open();
    s = &state_of(h);
    profile.id = "p1";
    profile.settings.provider = "custom";
    profile.settings.api_key = "sk-test-0123456789abcdef";
    profile.settings.base_url = "https://provider.test/v1";
    profile.settings.model = "m1";
  }
  ~ChatWindowTest() override { reset_chat_window_hooks(); }

  ClientTestSettings provider_redirect() const { return redirect_to(server); }

  void send(std::string text, ConversationMode mode = ConversationMode::Agent) {
    ASSERT_EQ(send_chat_message(s->ai, profile, std::move(text), mode, std::nullopt).value(), "请求已提交");
  }

  void tick() { win::send_message(h, win::WM_TIMER, TIMER_ANIMATION, 0); }

  // Ticks (with real pauses for the worker) until `done` holds, at most 20 s.
  bool tick_until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      tick();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // Runs the window's own timers in 16-ms steps of its clock (real pauses
  // for the worker) until `done` holds, at most 20 s. The clock waits while
  // a request has no data yet, so the reply's first-data limit stays far.
  bool timers_until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (!awaiting_provider()) timers.advance(std::chrono::milliseconds(16));
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // A second conversation, made active; the first keeps its request.
  void open_second_conversation() {
    sync_active_conversation(s->ai);
    s->ai.tabs.push_back(new_conversation_tab(new_conversation_id(), "新对话"));
    load_tab_into_panel(s->ai, s->ai.tabs.size() - 1);
  }

  const ChatMessage& last() const { return s->ai.messages->back(); }
  bool has_message(std::string_view text) const {
    return std::ranges::any_of(*s->ai.messages, [&](const ChatMessage& m) { return m.content == text; });
  }

  // The window's tick with its clock moving, so a shell's start window ends
  // (held while the provider is awaited), at most 60 s; `each` runs before
  // every tick.
  bool run_until(const std::function<bool()>& done, const std::function<void()>& each = {}) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      if (each) each();
      tick();
      if (done()) return true;
      if (!awaiting_provider()) clock.advance(std::chrono::milliseconds(20));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // How many times a reply of conversation `i` ran, as its notices show.
  std::size_t runs(std::size_t i) const {
    const MessageList& msgs = i == s->ai.active ? *s->ai.messages : *s->ai.tabs[i].messages;
    return std::ranges::count(msgs, kNoFolderNotice, &ChatMessage::content);
  }

  // A conversation's request that has no data from the provider yet. Tests
  // that move the window's clock hold it meanwhile: moved on every tick it
  // would pass the reply's 30-s first-data limit within a few seconds of a
  // loaded machine's real time.
  bool awaiting_provider() const {
    const auto waiting = [](const ReplySlotHandle& slot) {
      auto r = slot->lock();
      return !r.poisoned() && r->sent_at && !r->first_data && !r->done;
    };
    if (s->ai.busy && waiting(s->ai.reply)) return true;
    for (std::size_t i = 0; i < s->ai.tabs.size(); ++i)
      if (i != s->ai.active && s->ai.tabs[i].busy && waiting(s->ai.tabs[i].reply)) return true;
    return false;
  }
};

}  // namespace kelvra::test
