// One Agent reply that asks for several results, end to end in a main window
// (fake window, the local fake provider, real bash in the terminal, the
// headless browser engine): every command's, file read's and browser
// action's result reaches the model once, in the reply's order, in the one
// request that continues the round; each reply stays its own message.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "app/browser/browser_tabs.h"
#include "app/window/input_hooks.h"
#include "app/window/input_wiring.h"
#include "app_chat/chat_fixture.h"
#include "platform/os/fake_webview.h"
#include "support/test_support.h"

namespace kelvra::test {
namespace {

namespace os = platform::os;

constexpr const char* kFinalReply = "全部结果已收到。";

class AgentRoundTest : public ChatWindowTest {
 protected:
  AgentRoundTest() {
    install_window_input_hooks();  // as the program does: the engine's events reach the window
    server.route(kChatTarget, [this](const CapturedRequest&, Responder& out) {
      // Each case asks twice: the user's request, then the round's continuation.
      const bool second = ++calls % 2 == 0;
      out.write(http_head(200, "text/event-stream", std::nullopt));
      out.write(sse_data(delta_json(second ? kFinalReply : first_reply)));
      out.write("data: [DONE]\n\n");
    });
    write_file(workspace / "notes.txt", "第一行\n");
    s->workspace.root = workspace.path();
    s->settings.ai_models = {profile};
    s->settings.active_model_id = profile.id;
    control = std::make_shared<os::FakeWebViewBackend::Control>();
    s->browser.registry.make_backend = [c = control] { return std::make_unique<os::FakeWebViewBackend>(c); };
    control->answer = [](const std::string& script) -> Result<std::string> {
      if (script.find("nope()") != std::string::npos) return fail("ReferenceError: nope is not defined");
      if (script.find("#go") != std::string::npos) return std::string("\"OK: 已点击 \\\"#go\\\"\"");
      if (script.find("scrollBy") != std::string::npos) return std::string("\"OK: scrollY=600\"");
      return std::string("\"页面标题\"");
    };
  }
  ~AgentRoundTest() override {
    server.stop();
    reset_input_hooks();
  }

  // The engine's completions and the window's posted messages come in
  // before every tick.
  bool run_until(const std::function<bool()>& done) {
    return ChatWindowTest::run_until(done, [this] {
      control->run_pending();
      win::pump_messages();
    });
  }

  // A browser tab whose view is there and has loaded its page.
  void open_page() {
    ASSERT_FALSE(open_browser_tab(*s, "http://127.0.0.1:9/"));
    ASSERT_TRUE(run_until([&] {
      const BrowserInstance* i = active_browser_instance(*s);
      return i && i->controller && !control->views.empty();
    }));
    control->views.back()->handlers.navigation_completed();
    ASSERT_TRUE(run_until([&] { return !active_browser_instance(*s)->loading; }));
  }

  TempDir workspace;
  ScopedEnv shell_env{"SHELL", "/bin/bash"};
  std::shared_ptr<os::FakeWebViewBackend::Control> control;
  std::string first_reply;
  std::atomic<int> calls{0};
};

TEST_F(AgentRoundTest, EveryResultOfOneReplyReachesTheModelOnceInOrder) {
  struct Case {
    const char* name;
    std::string reply;
    bool browser;
    std::vector<std::string> in_order;  // each exactly once in the continuing request
  };
  const std::vector<Case> cases = {
      {"two commands",
       "先看看。\n<<<<<<< KELVRA_RUN\necho one-$((40+2))\necho two-$((50+5))\n>>>>>>> KELVRA_END_RUN\n",
       false,
       {"命令: echo one-$((40+2))\\n输出:\\none-42", "命令: echo two-$((50+5))\\n输出:\\ntwo-55"}},
      {"read then run",
       "<<<<<<< KELVRA_READ notes.txt\n<<<<<<< KELVRA_RUN\necho ran-$((1+1))\n>>>>>>> KELVRA_END_RUN\n",
       false,
       {"[文件内容] notes.txt", "命令: echo ran-$((1+1))\\n输出:\\nran-2"}},
      {"three browser actions",
       "<<<<<<< KELVRA_BROWSER_ACT click #go\n<<<<<<< KELVRA_BROWSER_ACT scroll\n"
       "<<<<<<< KELVRA_BROWSER_ACT eval document.title\n",
       true,
       {"[浏览器交互结果] \\\"OK: 已点击", "[浏览器交互结果] \\\"OK: scrollY=600", "[浏览器交互结果] \\\"页面标题"}},
      {"a failing action among them",
       "<<<<<<< KELVRA_BROWSER_ACT eval nope()\n<<<<<<< KELVRA_READ nothing-here.txt\n"
       "<<<<<<< KELVRA_RUN\nfalse; echo after-$((3*3))\n>>>>>>> KELVRA_END_RUN\n<<<<<<< KELVRA_BROWSER_ACT scroll\n",
       true,
       {"[浏览器交互失败] ReferenceError: nope", "[文件读取失败] nothing-here.txt", "输出:\\nafter-9",
        "[浏览器交互结果] \\\"OK: scrollY=600"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    first_reply = c.reply;
    if (c.browser) open_page();
    const std::size_t before = server.requests().size();
    send("开始");
    ASSERT_TRUE(run_until([&] { return !s->ai.busy && has_message(kFinalReply) && s->agent_rounds.open.empty(); }))
        << "the round never continued";
    // Nothing else asks the model afterwards: no second continuation.
    for (int i = 0; i < 50; ++i) run_until([] { return true; });
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 2);
    const std::string& body = requests.back().body;
    std::size_t at = 0;
    for (const std::string& part : c.in_order) {
      EXPECT_EQ(count_of(body, part), 1u) << part;
      const std::size_t found = body.find(part);
      ASSERT_NE(found, std::string::npos) << part;
      EXPECT_GE(found, at) << part << " out of order";
      at = found;
    }
    EXPECT_EQ(count_of(body, "网页加载超时"), 0u) << "no false time-out";
    // Each assistant reply is a message of its own; no notice is glued to one.
    EXPECT_TRUE(has_message(kFinalReply));
    EXPECT_TRUE(has_message(c.reply));
    for (const ChatMessage& m : *s->ai.messages) EXPECT_EQ(m.content.find("如需继续请手动发消息"), std::string::npos);
    s->ai.messages->clear();
  }
}

}  // namespace
}  // namespace kelvra::test
